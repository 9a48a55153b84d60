// A shared library standing in for the driver: its own copy of the foundation, hidden from the
// loading program, logging through its own process-wide logger.
#include "vantrel/common/logger.h"

extern "C" __attribute__((visibility("default"))) int vantrel_probe_log(const char* message) {
  vantrel::GetLogger()->info("{}", message);
  return vantrel::IsExecutableModule() ? 1 : 0;
}
