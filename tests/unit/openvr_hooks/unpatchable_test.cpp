// A host function the kit can decode and relocate but not patch (its page can never be made
// writable, or a thread cannot be parked): the installation says why and never claims the
// connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_app_data.h"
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

// A thread that blocks every signal until destroyed, so the hook kit cannot park it.
class UnparkableThread {
 public:
  UnparkableThread() : thread_([this] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    blocked_ = true;
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }) {
    while (!blocked_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UnparkableThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> blocked_{false}, stop_{false};
  std::thread thread_;
};

TEST(Unpatchable, InputHooksThatCannotBeEnabledAreRefusedAndNotClaimed) {
  test_support::TempAppData app_data;
  struct Case {
    bool read_only;
    const char* reason;
  };
  for (const Case& c : {Case{true, "(page protection could not be changed)"},
                        Case{false, "(a thread could not be parked while the entry is patched)"}}) {
    SCOPED_TRACE(c.reason);
    HostCode code(c.read_only);
    if (!code.Ready()) GTEST_SKIP() << "no executable mapping here";
    const size_t log_start = test_support::TempAppData::ReadAppLog().size();
    {
      std::optional<UnparkableThread> running;
      if (!c.read_only) running.emplace();
      OpenVRHooks hooks;
      hooks.OnInterfaceFound(code.Object(), nullptr, vr::IVRDriverInput_Version, nullptr, false);
      EXPECT_TRUE(hooks.InputHooksInstalled()) << "tried once, not again";
    }
    const std::string log = test_support::TempAppData::ReadAppLog().substr(log_start);
    for (const char* name : {"Boolean Initialization at offset 0", "Scalar Initialization at offset 2",
                             "Boolean Update at offset 1", "Scalar Update at offset 3"}) {
      EXPECT_NE(log.find(std::string("Failed to connect to ") + name + " " + c.reason), std::string::npos)
          << name << "\n" << log;
    }
    EXPECT_EQ(log.find("Connected to Input System"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vantrel::openvr_hooks
