// The inline-hook kit on real compiled code: C++ built at -O0 and -O2 and hand-written entries.
#include "vantrel/platform/hook_kit.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hook_targets/hook_targets.h"
#include "unit/hook_kit/kit_test_support.h"

namespace hk = vantrel::hook_kit;
using hk::Status;

using namespace hook_kit_test;

namespace {

// Returns its argument unchanged. That lets a target hooked with it be told apart from Detour's
// +1000, and it serves as a second detour to test kAlreadyCreated.
int64_t OtherDetour(int64_t x) { return x; }

class HookKitTest : public KitFixture {
 protected:
  // Hooks `target`, checks detour and trampoline, unhooks, checks the original is back.
  void ExpectHooks(HookTarget target, int64_t input, int64_t expected) {
    SCOPED_TRACE(::testing::Message() << "input " << input);
    ASSERT_EQ(Call(target, input), expected);
    void* original = nullptr;
    ASSERT_EQ(hk::CreateHook(Ptr(target), Ptr(&Detour), &original), Status::kOk);
    ASSERT_NE(original, nullptr);
    g_original = reinterpret_cast<HookTarget>(original);
    // CreateHook alone writes no jump; only EnableHook patches the entry.
    EXPECT_EQ(Call(target, input), expected) << "a created hook stays disabled";
    ASSERT_EQ(hk::EnableHook(Ptr(target)), Status::kOk);
    EXPECT_EQ(Call(target, input), expected + 1000);
    EXPECT_EQ(Call(g_original.load(), input), expected) << "the trampoline runs the unpatched function";
    ASSERT_EQ(hk::DisableHook(Ptr(target)), Status::kOk);
    EXPECT_EQ(Call(target, input), expected);
    // After DisableHook the trampoline can still be called; it stays valid until RemoveHook.
    EXPECT_EQ(Call(g_original.load(), input), expected) << "the trampoline outlives the patch";
    ASSERT_EQ(hk::RemoveHook(Ptr(target)), Status::kOk);
  }
};

struct Case {
  const char* name;
  HookTarget target;
  int64_t input;
  int64_t expected;
};

class CompiledFunctions : public HookKitTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CompiledFunctions, DetourRunsAndTrampolineRunsTheOriginal) {
  const Case& c = GetParam();
  ExpectHooks(c.target, c.input, c.expected);
}

// Expands to six cases for one build namespace, with #ns giving names such as O0_SumTo. As a
// worked example, SumTo(10) is 1+2+…+10 = 55.
#define COMPILED_CASES(ns)                                        \
  Case{#ns "_AddOne", &hook_targets::ns::AddOne, 4, 5},           \
      Case{#ns "_AddGlobal", &hook_targets::ns::AddGlobal, 1, 42}, \
      Case{#ns "_SumTo", &hook_targets::ns::SumTo, 10, 55},       \
      Case{#ns "_CallsOther", &hook_targets::ns::CallsOther, 5, 16}, \
      Case{#ns "_Pick", &hook_targets::ns::Pick, 3, 43},          \
      Case{#ns "_LiteralLength", &hook_targets::ns::LiteralLength, 2, 9}

// The same six functions built at -O0 and at -O2 give twelve cases, so the kit sees both prologue
// styles.
INSTANTIATE_TEST_SUITE_P(BothLevels, CompiledFunctions, ::testing::Values(COMPILED_CASES(O0), COMPILED_CASES(O2)),
                         [](const auto& p) { return std::string(p.param.name); });

// Hand-written entries, one instruction form each. The conditional entry runs both ways: input 0
// takes the branch and returns 2, while input 7 falls through and returns 1.
INSTANTIATE_TEST_SUITE_P(
    EntryForms, CompiledFunctions,
    ::testing::Values(Case{"RipRelativeLoad", &hk_rip_load, 2, 42}, Case{"JccTaken", &hk_jcc_entry, 0, 2},
                      Case{"JccNotTaken", &hk_jcc_entry, 7, 1}, Case{"CallAtEntry", &hk_call_entry, 21, 42},
                      Case{"JumpThunk", &hk_jump_thunk, 1, 41}, Case{"Endbr64", &hk_endbr, 1, 6},
                      Case{"SanitizerSignature", &hk_signature, 1, 7}, Case{"ShortWithPadding", &hk_short_padded, 3, 3},
                      Case{"StraddlesPages", &hk_straddle, 1, 10}),
    [](const auto& p) { return std::string(p.param.name); });

// The endbr64 (4 bytes) and signature (8 bytes) prefixes must stay byte-for-byte in place, with
// the 0xE9 jump written right after them.
TEST_F(HookKitTest, PrefixesStayInPlaceAndThePatchFollowsThem) {
  struct Prefix {
    HookTarget target;
    size_t kept;
  };
  for (const Prefix& p : {Prefix{&hk_endbr, 4}, Prefix{&hk_signature, 8}}) {
    const auto* entry = reinterpret_cast<const uint8_t*>(p.target);
    std::vector<uint8_t> before(entry, entry + p.kept);
    void* original = nullptr;
    ASSERT_EQ(hk::CreateHook(Ptr(p.target), Ptr(&Detour), &original), Status::kOk);
    ASSERT_EQ(hk::EnableHook(Ptr(p.target)), Status::kOk);
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + p.kept), before);
    EXPECT_EQ(entry[p.kept], 0xE9);
    ASSERT_EQ(hk::RemoveHook(Ptr(p.target)), Status::kOk);
  }
}

// For each refusal, CreateHook returns the specific status, EnableHook then reports kNotCreated,
// and the first 8 bytes are untouched. `original` starts non-null only so a stray write to it
// would not pass unnoticed as null.
TEST_F(HookKitTest, RefusesWhatCannotBeMoved) {
  struct Refusal {
    const char* name;
    void* target;
    Status status;
  };
  static int64_t not_code = 0;
  const Refusal refusals[] = {
      {"loop back into the entry", Ptr(&hk_loop_entry), Status::kBranchIntoPatch},
      {"later branch into entry+3", Ptr(&hk_branch_into_entry), Status::kBranchIntoPatch},
      {"call returning into the patched bytes", Ptr(&hk_call_reg_entry), Status::kBranchIntoPatch},
      {"ret with code right after", Ptr(&hk_too_short), Status::kTooShort},
      {"undecodable", Ptr(&hk_undecodable), Status::kUndecodable},
      {"data, not code", &not_code, Status::kNotExecutable},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const auto* entry = static_cast<const uint8_t*>(r.target);
    std::vector<uint8_t> before(entry, entry + 8);
    void* original = reinterpret_cast<void*>(1);
    EXPECT_EQ(hk::CreateHook(r.target, Ptr(&Detour), &original), r.status);
    EXPECT_EQ(hk::EnableHook(r.target), Status::kNotCreated);
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + 8), before);
  }
  // The refused functions still run as they did before.
  EXPECT_EQ(Call(&hk_loop_entry, 3), 0);
  EXPECT_EQ(Call(&hk_branch_into_entry, 1), 100);
}

// A null target or null out-pointer gives kInvalidArgument, and a detour pointing at data gives
// kNotExecutable. Enable or Remove before Create gives kNotCreated.
TEST_F(HookKitTest, StatusesOfMisuse) {
  void* original = nullptr;
  EXPECT_EQ(hk::CreateHook(nullptr, Ptr(&Detour), &original), Status::kInvalidArgument);
  EXPECT_EQ(hk::CreateHook(Ptr(&hk_rip_load), Ptr(&Detour), nullptr), Status::kInvalidArgument);
  EXPECT_EQ(hk::CreateHook(Ptr(&hk_rip_load), reinterpret_cast<void*>(&g_detour_calls), &original),
            Status::kNotExecutable);
  EXPECT_EQ(hk::EnableHook(Ptr(&hk_rip_load)), Status::kNotCreated);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_rip_load)), Status::kNotCreated);

  ASSERT_EQ(hk::CreateHook(Ptr(&hk_rip_load), Ptr(&Detour), &original), Status::kOk);
  g_original = reinterpret_cast<HookTarget>(original);
  void* other = nullptr;
  // A different detour on an existing hook is refused. Disabling a hook that was created but never
  // enabled reports kAlreadyDisabled.
  EXPECT_EQ(hk::CreateHook(Ptr(&hk_rip_load), Ptr(&OtherDetour), &other), Status::kAlreadyCreated);
  EXPECT_EQ(hk::DisableHook(Ptr(&hk_rip_load)), Status::kAlreadyDisabled);
  EXPECT_EQ(hk::EnableHook(Ptr(&hk_rip_load)), Status::kOk);
  EXPECT_EQ(hk::EnableHook(Ptr(&hk_rip_load)), Status::kAlreadyEnabled);

  // The same detour again shares the hook; it goes only with the last RemoveHook.
  void* shared = nullptr;
  // Each create of the same detour needs its own remove. After the first remove the target still
  // returns 40 + 1000 = 1040; after the second it is back to 40.
  ASSERT_EQ(hk::CreateHook(Ptr(&hk_rip_load), Ptr(&Detour), &shared), Status::kOk);
  EXPECT_EQ(shared, original);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_rip_load)), Status::kOk);
  EXPECT_EQ(Call(&hk_rip_load, 0), 1040);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_rip_load)), Status::kOk);
  EXPECT_EQ(Call(&hk_rip_load, 0), 40);

  EXPECT_STREQ(hk::StatusToString(Status::kOk), "OK");
  EXPECT_STREQ(hk::StatusToString(Status::kTooShort), "function too short to patch");
  // Any value outside the enum maps to "unknown status" rather than failing.
  EXPECT_STREQ(hk::StatusToString(static_cast<Status>(99)), "unknown status");
}

// The kit is uninitialized here, as the first two statuses show. Initialize nests: each
// Uninitialize drops one owner, and only the last one removes every hook and restores the first 16
// bytes of each entry.
TEST(HookKitLifecycle, NeedsInitializeAndTheLastUninitializeRestoresEveryEntry) {
  void* original = nullptr;
  EXPECT_EQ(hk::CreateHook(Ptr(&hk_rip_load), Ptr(&Detour), &original), Status::kNotInitialized);
  EXPECT_EQ(hk::Uninitialize(), Status::kNotInitialized);

  const HookTarget targets[] = {&hook_targets::O2::AddOne, &hook_targets::O0::SumTo, &hk_endbr};
  std::vector<std::vector<uint8_t>> before;
  for (HookTarget t : targets) before.emplace_back(reinterpret_cast<const uint8_t*>(t), reinterpret_cast<const uint8_t*>(t) + 16);

  ASSERT_EQ(hk::Initialize(), Status::kOk);
  ASSERT_EQ(hk::Initialize(), Status::kOk);  // nested, as a second owner would
  for (HookTarget t : targets) {
    ASSERT_EQ(hk::CreateHook(Ptr(t), Ptr(&OtherDetour), &original), Status::kOk);
    ASSERT_EQ(hk::EnableHook(Ptr(t)), Status::kOk);
  }
  EXPECT_EQ(Call(&hook_targets::O0::SumTo, 4), 4) << "OtherDetour returns its argument";
  EXPECT_EQ(hk::Uninitialize(), Status::kOk);
  EXPECT_EQ(Call(&hook_targets::O0::SumTo, 4), 4) << "one owner left: hooks stay";
  EXPECT_EQ(hk::Uninitialize(), Status::kOk);
  // Unhooked again, SumTo(4) is 1+2+3+4 = 10.
  EXPECT_EQ(Call(&hook_targets::O0::SumTo, 4), 10);
  for (size_t i = 0; i < std::size(targets); ++i) {
    const auto* entry = reinterpret_cast<const uint8_t*>(targets[i]);
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + 16), before[i]) << i;
  }
  // Once the last owner is gone, hooks from before cannot be enabled.
  EXPECT_EQ(hk::EnableHook(Ptr(&hk_endbr)), Status::kNotInitialized);
}

// Three threads call AddOne(1) while the hook is toggled 20 times. Only 2 (unhooked) or 1002
// (hooked) are valid results; anything else counts as wrong. At least one call must reach the
// detour.
TEST_F(HookKitTest, PatchingWhileOtherThreadsCallTheFunction) {
  const HookTarget target = &hook_targets::O2::AddOne;
  void* original = nullptr;
  ASSERT_EQ(hk::CreateHook(Ptr(target), Ptr(&Detour), &original), Status::kOk);
  g_original = reinterpret_cast<HookTarget>(original);

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        int64_t r = Call(target, 1);
        if (r != 2 && r != 1002) wrong.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(hk::EnableHook(Ptr(target)), Status::kOk);
    std::this_thread::yield();
    ASSERT_EQ(hk::DisableHook(Ptr(target)), Status::kOk);
  }
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(g_detour_calls.load(), 0);
  EXPECT_EQ(hk::RemoveHook(Ptr(target)), Status::kOk);
}

TEST_F(HookKitTest, ThreadStoppedInsideThePatchedBytesResumesInTheTrampoline) {
  // The thread waits in pause(), whose syscall sits at entry+1: it resumes at entry+3, which the
  // jump overwrites. The kit must move it into the trampoline.
  std::atomic<long> tid{0};
  std::atomic<int64_t> result{1};
  std::thread waiter([&] {
    tid = syscall(SYS_gettid);
    result = Call(&hk_syscall_entry, SYS_pause);
  });
  while (tid.load() == 0) std::this_thread::yield();
  // Waits up to about a second for /proc to report the thread as sleeping ('S') in pause().
  for (int i = 0; i < 1000 && ThreadState(tid.load()) != 'S'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ThreadState(tid.load()), 'S');

  void* original = nullptr;
  ASSERT_EQ(hk::CreateHook(Ptr(&hk_syscall_entry), Ptr(&Detour), &original), Status::kOk);
  g_original = reinterpret_cast<HookTarget>(original);
  ASSERT_EQ(hk::EnableHook(Ptr(&hk_syscall_entry)), Status::kOk);  // the park signal ends pause()
  waiter.join();
  // The park signal interrupts pause(), so the moved thread's call returns -EINTR instead of
  // hanging.
  EXPECT_EQ(result.load(), -EINTR);
  // A fresh call goes through the detour, giving getpid() + 1000, which shows the patch took
  // effect after the thread was moved.
  EXPECT_EQ(Call(&hk_syscall_entry, SYS_getpid), getpid() + 1000);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_syscall_entry)), Status::kOk);
}

}  // namespace
