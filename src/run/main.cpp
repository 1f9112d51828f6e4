#include <memory>
#include <new>

#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  std::unique_ptr<dovrane::Platform> os;
  try {
    os = dovrane::make_system_platform(argc, argv);
  } catch (const std::bad_alloc&) {
    // The command tail did not fit in memory: a platform without it can still report that.
    dovrane::stop_out_of_memory(*dovrane::make_system_platform(0, nullptr));
  }
  return dovrane::run_dovrane(*os);
}
