// A ProcessSpawner that records every argument vector and answers with a settable errno.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vantrel/platform/process_spawner.h"

namespace vantrel::test_fakes {

class FakeProcessSpawner : public platform::ProcessSpawner {
 public:
  int result = 0;  // errno Spawn answers with
  std::vector<std::vector<std::string>> calls;

  int Spawn(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mutex_);
    calls.push_back(argv);
    return result;
  }

 private:
  std::mutex mutex_;
};

}  // namespace vantrel::test_fakes
