// A hook the kit keeps patched after its owner has gone (the entry could not be restored): the
// host's calls still reach the real function through the trampoline.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "test_support/signal_blocking_thread.h"
#include "test_support/temp_app_data.h"
#include "vantrel/platform/hook_kit.h"
#include "vantrel_driver/hook_base.h"

namespace vantrel::openvr_hooks {
namespace {

// `mov eax, 7; ret` whose first five bytes cross a cache line: restoring them is not one store,
// so the kit refuses it while a thread it cannot park runs.
class StraddlingCode {
 public:
  static constexpr size_t kSize = 4096;
  static constexpr size_t kEntry = 60;
  StraddlingCode() {
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(mapped);
    std::memset(base_, 0xCC, kSize);
    const uint8_t body[] = {0xB8, 7, 0, 0, 0, 0xC3};
    std::memcpy(base_ + kEntry, body, sizeof body);
    mprotect(base_, kSize, PROT_READ | PROT_EXEC);
    vtable_[0] = base_ + kEntry;
  }
  ~StraddlingCode() {
    if (base_) munmap(base_, kSize);
  }
  bool Ready() const { return base_ != nullptr; }
  void* Object() { return &object_; }
  void* Target() const { return base_ + kEntry; }
  int Call() {
    auto* volatile f = reinterpret_cast<int (*)(void*)>(base_ + kEntry);
    return f(&object_);
  }

 private:
  uint8_t* base_ = nullptr;
  void* vtable_[1] = {};
  struct {
    void* const* vtable;
  } object_{vtable_};
};

using SevenFn = int (*)(void*);

class SevenHook final : public HookBase<SevenHook, SevenFn, int> {
 public:
  static constexpr int kSlot = 0;
  static constexpr const char* kDisplayName = "Seven";
  using HookBase::HookBase;
  int Invoke(void* self) override {
    std::lock_guard lock(mutex_);
    if (!trampoline_) return 0;
    return CallTrampoline(self) + 100;
  }
};

TEST(KeptHook, AHookKeptAfterTheLastUninitializePassesCallsToTheRealFunction) {
  test_support::TempAppData app_data;
  StraddlingCode code;
  if (!code.Ready()) GTEST_SKIP() << "no executable mapping here";
  hook_kit::Initialize();
  {
    int back = 0;
    SevenHook hook(&back);
    ASSERT_TRUE(hook.Install(code.Object()));
    EXPECT_EQ(code.Call(), 107) << "through the handler";
    test_support::SignalBlockingThread running(test_support::SignalBlockingThread::Mode::kRuns);
    hook.Detach();
    hook.Release();
    ASSERT_EQ(hook_kit::Uninitialize(), hook_kit::Status::kThreadsRunning) << "the entry stays patched";
  }
  EXPECT_EQ(code.Call(), 7) << "the owner is gone: the real function answers";

  // Hooking the target again shares the kept hook; giving it back restores the entry.
  hook_kit::Initialize();
  void* original = nullptr;
  ASSERT_EQ(hook_kit::CreateHook(code.Target(), reinterpret_cast<void*>(&SevenHook::Shim), &original),
            hook_kit::Status::kOk);
  EXPECT_EQ(hook_kit::RemoveHook(code.Target()), hook_kit::Status::kOk);
  hook_kit::Uninitialize();
  EXPECT_EQ(*static_cast<const uint8_t*>(code.Target()), 0xB8);
  EXPECT_EQ(code.Call(), 7);
}

}  // namespace
}  // namespace vantrel::openvr_hooks
