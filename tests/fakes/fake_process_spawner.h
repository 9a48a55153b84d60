// A ProcessSpawner that records every argument vector and answers with a settable result.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vantrel/platform/process_spawner.h"

namespace vantrel::test_fakes {

class FakeProcessSpawner : public platform::ProcessSpawner {
 public:
  int result = 0;                   // errno Run answers with
  std::optional<int> exitCode = 0;  // the program's exit status Run reports (empty: still running)
  std::vector<std::vector<std::string>> calls;

  platform::SpawnResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds,
                            std::stop_token) override {
    std::lock_guard lock(mutex_);
    calls.push_back(argv);
    return platform::SpawnResult{result, result == 0 ? exitCode : std::nullopt};
  }

 private:
  std::mutex mutex_;
};

}  // namespace vantrel::test_fakes
