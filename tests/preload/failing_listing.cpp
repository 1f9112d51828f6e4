// Preloaded into a run of the binary (LD_PRELOAD), makes the listings of one directory fail as the
// environment says: see support/listing_faults.h.
#include "support/listing_faults.h"

namespace {

[[gnu::constructor]] void start_from_environment() {
  dovrane::test::start_listing_fault_from_environment();
}

}  // namespace
