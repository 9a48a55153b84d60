// The Shim of a hook class: an exception in the handler never reaches the caller, who gets the
// unpatched function's answer to its own arguments unless the handler had already called it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/temp_app_data.h"
#include "vantrel/platform/hook_kit.h"
#include "vantrel_driver/hook_base.h"

namespace vantrel::openvr_hooks {
namespace {

class Doubler {
 public:
  virtual int64_t Twice(int64_t x);
  int calls = 0;

 protected:
  ~Doubler() = default;
};

__attribute__((noinline, noipa)) int64_t Doubler::Twice(int64_t x) {
  ++calls;
  return 2 * x;
}

class ConcreteDoubler final : public Doubler {};

using TwiceFn = int64_t (*)(Doubler*, int64_t);

// Throws before the unpatched call for negative x, after it for x == 1000.
class TwiceHook final : public HookBase<TwiceHook, TwiceFn, int> {
 public:
  static constexpr int kSlot = 0;
  static constexpr const char* kDisplayName = "Twice";
  using HookBase::HookBase;
  int64_t Invoke(Doubler* self, int64_t x) override {
    std::lock_guard lock(mutex_);
    if (!trampoline_) return 0;
    if (x < 0) throw std::invalid_argument("negative");
    const int64_t result = CallTrampoline(self, x);
    if (x == 1000) throw std::runtime_error("after the call");
    return result + 1;
  }
};

int64_t CallTwice(Doubler* d, int64_t x) {
  Doubler* volatile target = d;
  return target->Twice(x);
}

TEST(Shim, HandlerExceptionsFallBackToTheUnpatchedFunction) {
  test_support::TempAppData app_data;
  hook_kit::Initialize();
  int back = 0;
  ConcreteDoubler doubler;
  {
    TwiceHook hook(&back);
    ASSERT_TRUE(hook.Install(&doubler));
    EXPECT_EQ(CallTwice(&doubler, 5), 11) << "through the handler";

    doubler.calls = 0;
    EXPECT_EQ(CallTwice(&doubler, -4), -8) << "the caller's own arguments, unpatched";
    EXPECT_EQ(doubler.calls, 1);

    doubler.calls = 0;
    EXPECT_EQ(CallTwice(&doubler, 1000), 0) << "already called: the neutral result";
    EXPECT_EQ(doubler.calls, 1);

    hook.Detach();
    EXPECT_EQ(CallTwice(&doubler, 5), 0) << "detached: nothing is called";
    hook.Release();
  }
  EXPECT_EQ(CallTwice(&doubler, 5), 10) << "released: the function is restored";
  hook_kit::Uninitialize();
  const std::string log = test_support::TempAppData::ReadAppLog();
  EXPECT_NE(log.find("negative"), std::string::npos);
  EXPECT_NE(log.find("Shim"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::openvr_hooks
