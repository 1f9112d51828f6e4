#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  auto os = dovrane::make_system_platform(argc, argv);
  return dovrane::run_dovrane(*os);
}
