// Linked into every test program that binds the fixed channel ports (RESOURCE_LOCK
// vantrel_ports). ctest's resource lock only orders the tests of one ctest run; this lock also
// orders test programs of other build folders and users on the same machine. Taken before the
// first test runs, held until the process exits; listing the tests does not take it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "test_support/port_lock.h"

namespace {

// Shorter than a test's time-out, so a wait that runs out says who holds the lock.
constexpr std::chrono::seconds kWaitLimit{90};

class PortLockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string error =
        lock_.Take(std::filesystem::temp_directory_path() / "vantrel-ports.lock", kWaitLimit, std::cout);
    ASSERT_TRUE(error.empty()) << error;
  }

 private:
  vantrel::test_support::PortLock lock_;
};

[[maybe_unused]] ::testing::Environment* const kPortLock =
    ::testing::AddGlobalTestEnvironment(new PortLockEnvironment);

}  // namespace
