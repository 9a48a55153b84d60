// Stands in for the program: `log_probe_app <count> <size>` logs <count> messages of <size>
// bytes each. Exits 0 when it saw itself as the executable module.
#include <cstdlib>
#include <string>

#include "vantrel/common/logger.h"

int main(int argc, char** argv) {
  if (argc != 3) return 3;
  const long count = std::strtol(argv[1], nullptr, 10);
  const std::string text(static_cast<size_t>(std::strtol(argv[2], nullptr, 10)), 'x');
  auto logger = vantrel::GetLogger();
  for (long i = 0; i < count; ++i) logger->info("{} {}", i, text);
  return vantrel::IsExecutableModule() ? 0 : 2;
}
