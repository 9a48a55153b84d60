// Linked into every test program that binds the fixed channel ports (RESOURCE_LOCK
// vantrel_ports). ctest's resource lock only orders the tests of one ctest run; this lock also
// orders test programs of other build folders and users on the same machine. Taken before the
// first test runs, held until the process exits; listing the tests does not take it.
// Each case starts once the fixed ports are free, and a failed case names what still holds them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "test_support/port_holders.h"
#include "test_support/port_lock.h"
#include "test_support/wait_until.h"
#include "vantrel/common/constants.h"

namespace {

using vantrel::test_support::DescribePortHolders;
using vantrel::test_support::PortBindable;

// Shorter than a test's time-out, so a wait that runs out says who holds the lock.
constexpr std::chrono::seconds kWaitLimit{90};
// Longer than the minute the kernel keeps a closed connection that used a fixed port as its
// source port (a connection to another port, or one to the same port that met itself).
constexpr std::chrono::seconds kPortWait{75};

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

std::vector<uint16_t> FixedPorts() {
  std::vector<uint16_t> ports;
  for (const char* port : {vantrel::ZMQ_DRIVER_TO_APP_PORT, vantrel::ZMQ_APP_TO_DRIVER_PORT,
                           vantrel::ZMQ_DRIVER_CONFIG_PORT, vantrel::ZMQ_APP_CONFIG_PORT}) {
    ports.push_back(static_cast<uint16_t>(std::strtoul(port, nullptr, 10)));
  }
  return ports;
}

// Whether every fixed port can be bound now.
bool FixedPortsFree() {
  for (const uint16_t port : FixedPorts()) {
    if (!PortBindable(port)) return false;
  }
  return true;
}

// Each fixed port that cannot be bound now, with what holds it; empty when all are free.
std::string HeldPorts() {
  std::string held;
  for (const uint16_t port : FixedPorts()) {
    if (!PortBindable(port)) held += "port " + std::to_string(port) + ":\n" + DescribePortHolders(port);
  }
  return held;
}

class FixedPortWatch : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    const std::string held = HeldPorts();
    if (held.empty()) return;
    std::cout << "Waiting for the fixed ports, held by\n" << held << std::flush;
    // The wait binds only; who holds a port (a walk of /proc) is looked up once it runs out.
    if (!vantrel::test_support::WaitUntil(FixedPortsFree, kPortWait)) FailStart(HeldPorts());
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!info.result()->Failed()) return;
    const std::string held = HeldPorts();
    if (!held.empty()) std::cout << "The fixed ports still held after the failed case:\n" << held << std::flush;
  }

 private:
  // A fatal failure here skips the case's body.
  static void FailStart(const std::string& held) {
    FAIL() << "the fixed ports were still held after " << kPortWait.count() << " s:\n" << held;
  }
};

[[maybe_unused]] ::testing::Environment* const kPortLock =
    ::testing::AddGlobalTestEnvironment(new PortLockEnvironment);

[[maybe_unused]] const bool kPortWatch = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FixedPortWatch);
  return true;
}();

}  // namespace
