// Cost of enabling an inline hook with the kit while the process holds threads of every kind the
// parking meets: napping ones (parked), ZeroMQ's (they block every signal), one in
// uninterruptible sleep (the parent of a vfork-style child) and busy ones. Prints the time of
// one EnableHook (p50, p99, max) and how long a napping thread was held: the gap between its
// wake-ups around the moment EnableHook returned, split into the part up to that moment (the
// parking, at most; beside the bound) and the part after it (waiting for a core once released),
// beside the longest gap the same threads show over as long a time with nothing hooked (the
// machine's own delays, large when every core is busy). A last case trades the busy threads for
// 200 that block every signal and wake every millisecond, which each round must judge.
//
// Usage: hook_install_bench [enables per case]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "percentile.h"
#include "test_support/parking_probes.h"
#include "test_support/signal_blocking_thread.h"
#include "vantrel/platform/hook_kit.h"

namespace {

namespace hk = vantrel::hook_kit;
using Clock = std::chrono::steady_clock;
using vantrel::test_support::BusyThread;
using vantrel::test_support::HoldMeter;
using vantrel::test_support::SignalBlockingThread;
using vantrel::test_support::UninterruptibleSleeper;

// The prototype measured 0.2-4 ms per enable; a parked thread is held no longer than the bound.
constexpr double kInstallGoalMs = 4.0;

__attribute__((noinline, noipa)) int64_t Target(int64_t x) { return x * 3 + 1; }
int64_t (*g_original)(int64_t) = nullptr;
int64_t Detour(int64_t x) { return g_original(x) + 1; }

struct Threads {
  std::vector<std::unique_ptr<HoldMeter>> meters;
  std::unique_ptr<zmq::context_t> context;
  std::unique_ptr<zmq::socket_t> socket;
  std::unique_ptr<SignalBlockingThread> blocked_sleeper;
  std::unique_ptr<UninterruptibleSleeper> uninterruptible;
  std::vector<std::unique_ptr<BusyThread>> busy;
  std::vector<std::unique_ptr<SignalBlockingThread>> waking_blockers;
};

// The longest gap of any meter over `span` with nothing hooked: how long the machine itself
// keeps a napping thread from running.
long long BaselineGapUs(Threads& threads, std::chrono::milliseconds span) {
  for (auto& meter : threads.meters) meter->Reset();
  std::this_thread::sleep_for(span);
  long long longest = 0;
  for (auto& meter : threads.meters) longest = std::max<long long>(longest, meter->Longest().count());
  return longest;
}

void RunCase(const char* name, Threads& threads, int enables) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every thread settled
  std::vector<double> install_ms;
  long long longest_hold_us = 0;   // up to the moment EnableHook returned
  long long longest_after_us = 0;  // from then until the thread ran again
  int refused = 0;
  const auto start_all = Clock::now();
  for (int i = 0; i < enables; ++i) {
    const auto start = Clock::now();
    const hk::Status status = hk::EnableHook(reinterpret_cast<void*>(&Target));
    const auto returned = Clock::now();
    install_ms.push_back(std::chrono::duration<double, std::milli>(returned - start).count());
    for (auto& meter : threads.meters) {
      std::chrono::microseconds before{0}, after{0};
      for (int wait = 0; wait < 1000 && !meter->GapAround(returned, &before, &after); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      longest_hold_us = std::max<long long>(longest_hold_us, before.count());
      longest_after_us = std::max<long long>(longest_after_us, after.count());
    }
    if (status != hk::Status::kOk) {
      ++refused;
      continue;
    }
    if (Target(2) != 8) std::printf("  the hooked function answered %lld\n", static_cast<long long>(Target(2)));
    hk::DisableHook(reinterpret_cast<void*>(&Target));
  }
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_all);
  const long long baseline_us = BaselineGapUs(threads, span);
  std::printf("%-46s install p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms (goal p50 <= %.1f)  refused %d/%d\n", name,
              vantrel::bench::Percentile(install_ms, 0.5), vantrel::bench::Percentile(install_ms, 0.99),
              *std::max_element(install_ms.begin(), install_ms.end()), kInstallGoalMs, refused, enables);
  std::printf("%-46s longest hold of a parked thread %7.2f ms (bound %d ms)%s, then %7.2f ms until it ran; longest gap"
              " unhooked %7.2f ms\n",
              "", longest_hold_us / 1000.0, hk::kParkBoundMs, longest_hold_us > hk::kParkBoundMs * 1000LL ? " MISSED" : "",
              longest_after_us / 1000.0, baseline_us / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int enables = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  hk::Initialize();
  void* original = nullptr;
  if (hk::CreateHook(reinterpret_cast<void*>(&Target), reinterpret_cast<void*>(&Detour), &original) != hk::Status::kOk) {
    std::fprintf(stderr, "the target cannot be hooked\n");
    return 1;
  }
  g_original = reinterpret_cast<int64_t (*)(int64_t)>(original);

  Threads threads;
  for (int i = 0; i < 8; ++i) threads.meters.push_back(std::make_unique<HoldMeter>());
  RunCase("8 napping threads", threads, enables);
  threads.context = std::make_unique<zmq::context_t>();
  threads.socket = std::make_unique<zmq::socket_t>(*threads.context, zmq::socket_type::pub);
  threads.blocked_sleeper = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kSleeps);
  RunCase("+ ZeroMQ context, a thread blocking signals", threads, enables);
  threads.uninterruptible = std::make_unique<UninterruptibleSleeper>(60000);
  RunCase("+ a thread in uninterruptible sleep", threads, enables);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i) threads.busy.push_back(std::make_unique<BusyThread>());
  RunCase(("+ " + std::to_string(cores) + " busy threads").c_str(), threads, enables);

  threads.busy.clear();
  for (int i = 0; i < 200; ++i) {
    threads.waking_blockers.push_back(std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kNaps));
  }
  RunCase("- busy threads, + 200 blocking signals, waking", threads, enables);

  threads.waking_blockers.clear();
  threads.uninterruptible.reset();
  hk::RemoveHook(reinterpret_cast<void*>(&Target));
  hk::Uninitialize();
  return 0;
}
