// A host function the kit can decode and relocate but not patch (its page can never be made
// writable, or a thread cannot be parked): the installation says why once, never claims the
// connection, and is tried again (bounded) when the refusal may go another way later.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support/signal_blocking_thread.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel_driver/openvr_hooks.h"

namespace vantrel::openvr_hooks {
namespace {

// Four functions (`mov eax, 0; ret`, then int3 padding) in one page. Read-only: mapped
// executable and shared from a descriptor opened read-only, so no mprotect can ever make them
// writable, for root too. Else an ordinary private page.
class HostCode {
 public:
  static constexpr size_t kSize = 4096;
  explicit HostCode(bool read_only) {
    std::vector<uint8_t> code(kSize, 0xCC);
    for (size_t f = 0; f < 4; ++f) {
      const uint8_t body[] = {0xB8, 0, 0, 0, 0, 0xC3};
      std::copy(std::begin(body), std::end(body), code.begin() + static_cast<long>(f * 64));
    }
    base_ = read_only ? MapReadOnly(code) : MapPrivate(code);
    for (size_t f = 0; f < 4; ++f) vtable_[f] = base_ + f * 64;
  }
  ~HostCode() {
    if (base_) munmap(base_, kSize);
  }
  bool Ready() const { return base_ != nullptr; }
  // An interface object whose four slots are these functions.
  void* Object() { return &object_; }

 private:
  static uint8_t* MapReadOnly(const std::vector<uint8_t>& code) {
    const int fd = memfd_create("unpatchable", 0);
    if (fd < 0 || write(fd, code.data(), code.size()) != static_cast<ssize_t>(code.size())) return nullptr;
    const int read_only = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
    close(fd);
    if (read_only < 0) return nullptr;
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_EXEC, MAP_SHARED, read_only, 0);
    close(read_only);
    return mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
  }
  static uint8_t* MapPrivate(const std::vector<uint8_t>& code) {
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    std::memcpy(mapped, code.data(), code.size());
    mprotect(mapped, kSize, PROT_READ | PROT_EXEC);
    return static_cast<uint8_t*>(mapped);
  }

  uint8_t* base_ = nullptr;
  void* vtable_[4] = {};
  struct {
    void* const* vtable;
  } object_{vtable_};
};

// The hook kit can neither park it nor know where it is.
struct UnparkableThread : test_support::SignalBlockingThread {
  UnparkableThread() : SignalBlockingThread(Mode::kRuns) {}
};

size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

constexpr const char* kInputHooks[] = {"Boolean Initialization at offset 0", "Scalar Initialization at offset 2",
                                       "Boolean Update at offset 1", "Scalar Update at offset 3"};

// Each case reads the log its own hooks wrote.
class Unpatchable : public ::testing::Test {
 protected:
  std::string NewLog() const { return test_support::TempAppData::ReadAppLog().substr(log_start_); }

 private:
  test_support::TempAppData app_data_;
  const size_t log_start_ = test_support::TempAppData::ReadAppLog().size();
};

// Later tries come by themselves, a few milliseconds apart.
HookRetryOptions QuickRetries(int max_attempts = 1000) {
  HookRetryOptions retry;
  retry.first_delay = std::chrono::milliseconds(5);
  retry.longest_delay = std::chrono::milliseconds(10);
  retry.max_attempts = max_attempts;
  return retry;
}

// Generous: returns as soon as `pred` holds.
template <class Pred>
bool WaitFor(Pred pred) {
  return test_support::WaitUntil(pred, std::chrono::seconds(20));
}

TEST_F(Unpatchable, CodeThatCanNeverBePatchedIsRefusedOnceAndNotTriedAgain) {
  HostCode code(true);
  if (!code.Ready()) GTEST_SKIP() << "no executable mapping here";
  {
    OpenVRHooks hooks(QuickRetries());
    hooks.OnInterfaceFound(code.Object(), nullptr, vr::IVRDriverInput_Version, nullptr, false);
    EXPECT_FALSE(hooks.RetriesPending());
    EXPECT_FALSE(hooks.InputHooksInstalled());
    EXPECT_EQ(hooks.InputHookAttempts(), 1);
  }
  const std::string log = NewLog();
  for (const char* name : kInputHooks) {
    EXPECT_EQ(Count(log, std::string("Failed to connect to ") + name + " (page protection could not be changed)"), 1u)
        << name << "\n" << log;
  }
  EXPECT_EQ(Count(log, "Gave up connecting to Input System: its functions cannot be hooked"), 1u) << log;
  EXPECT_EQ(log.find("Connected to Input System"), std::string::npos) << log;
}

TEST_F(Unpatchable, HooksRefusedWhileAThreadRunsAreTriedAgainByThemselvesAndConnectOnceItStops) {
  HostCode code(false);
  if (!code.Ready()) GTEST_SKIP() << "no executable mapping here";
  {
    UnparkableThread running;
    OpenVRHooks hooks(QuickRetries());
    hooks.OnInterfaceFound(code.Object(), nullptr, vr::IVRDriverInput_Version, nullptr, false);
    EXPECT_FALSE(hooks.InputHooksInstalled()) << "not claimed while refused";
    // Nobody calls in: the hooks' own thread tries again.
    EXPECT_TRUE(WaitFor([&] { return hooks.InputHookAttempts() >= 3; }));
    EXPECT_FALSE(hooks.InputHooksInstalled());
    running.Stop();
    EXPECT_TRUE(WaitFor([&] { return hooks.InputHooksInstalled(); }));
    EXPECT_FALSE(hooks.RetriesPending());
  }
  // A try ends at its first such refusal: the first hook is refused, and logged, once; a later
  // one only if a later try met a thread it could not park (a busy machine), once at most.
  const std::string log = NewLog();
  for (const char* name : kInputHooks) {
    const size_t refused = Count(log, std::string("Failed to connect to ") + name +
                                          " (a thread could not be parked while the entry is patched)");
    if (name == kInputHooks[0]) {
      EXPECT_EQ(refused, 1u) << name << "\n" << log;
    } else {
      EXPECT_LE(refused, 1u) << name << "\n" << log;
    }
  }
  EXPECT_EQ(Count(log, "Input System not connected yet: trying again shortly"), 1u) << log;
  EXPECT_EQ(Count(log, "Connected to Input System"), 1u) << log;
  EXPECT_EQ(Count(log, "Connected to Input System after "), 1u) << log;
}

TEST_F(Unpatchable, TriesAreBoundedAndTheGivingUpIsLoggedOnce) {
  HostCode code(false);
  if (!code.Ready()) GTEST_SKIP() << "no executable mapping here";
  {
    UnparkableThread running;
    OpenVRHooks hooks(QuickRetries(3));
    hooks.OnInterfaceFound(code.Object(), nullptr, vr::IVRDriverInput_Version, nullptr, false);
    EXPECT_TRUE(WaitFor([&] { return !hooks.RetriesPending(); }));
    EXPECT_EQ(hooks.InputHookAttempts(), 3);
    running.Stop();
    EXPECT_FALSE(hooks.RetriesPending()) << "given up";
    EXPECT_FALSE(hooks.InputHooksInstalled());
  }
  const std::string log = NewLog();
  EXPECT_EQ(Count(log, "Gave up connecting to Input System after 3 attempts"), 1u) << log;
}

}  // namespace
}  // namespace vantrel::openvr_hooks
