// Stands in for the driver's side of the configuration sync:
//   config_sync_peer <config file> <version> <run ms>
// Publishes its record every 21 ms with is_active set for <run ms>, then prints one JSON line
// {"mismatch": bool, "silent": bool, "config": record with runtime keys} and exits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "vantrel/common/config_manager.h"

int main(int argc, char** argv) {
  if (argc != 4) return 3;
  using namespace std::chrono;
  vantrel::config::ConfigManagerOptions options;
  options.file_path = argv[1];
  vantrel::config::ServerConfigManager driver(options);
  vantrel::config::ConfigData record = driver.GetConfig();
  record.version = argv[2];
  driver.SetConfig(record, true);
  driver.Connect();
  const auto end = steady_clock::now() + milliseconds(std::atol(argv[3]));
  while (steady_clock::now() < end) {
    driver.SetIsActive(true);
    driver.PublishConfig();
    std::this_thread::sleep_for(milliseconds(21));
  }
  nlohmann::json report;
  report["config"] = driver.GetConfig().ToJson(true);
  report["mismatch"] = driver.HasVersionMismatch();
  report["silent"] = driver.CheckPeerTimeout();
  driver.Disconnect();
  std::printf("%s\n", report.dump().c_str());
  return 0;
}
