// Cost of one WindowsVirtualGamepadInterface::Update, as the client thread calls it every 10 ms,
// with four Xbox pads and two PlayStation pads present (on the platform fakes), merging and
// hiding on; and the virtual pad's share of it (the same cycles with the pad removed).
// Prints p50 and p99 beside the target (p99 under 50 us).
#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "fakes/fake_pads.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/gamepad/windows_virtual_gamepad_interface.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::test_fakes::FakePads;
using vantrel::virtual_gamepad_interface::WindowsVirtualGamepadInterface;

constexpr int kWarmup = 500;
constexpr int kSamples = 20000;
constexpr double kTargetP99Us = 50.0;

struct Figures {
  double p50, p99;
};

Figures Percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Moves every pad a little each cycle, so every cycle reads and sends something new.
void MovePads(FakePads& fakes, int cycle) {
  for (int n = 1; n <= 4; ++n) {
    auto node = fakes.Node("/dev/input/event" + std::to_string(n));
    std::lock_guard lock(node->mutex);
    node->state.axes[ABS_RX] = {true, (cycle * 37 + n) % 65536 - 32768, -32768, 32767};
    node->state.keys[BTN_A] = (cycle + n) % 2 == 0;
  }
  for (int n = 5; n <= 6; ++n) {
    auto hid = fakes.Hidraw("/dev/hidraw" + std::to_string(n));
    std::vector<uint8_t> report(64, 128);
    report[0] = 0x01;
    report[5] = static_cast<uint8_t>(0x08 | ((cycle % 2) << 5));
    report[3] = static_cast<uint8_t>(cycle);
    std::lock_guard lock(hid->mutex);
    hid->queued.push_back(report);
    hid->queued.push_back(report);  // the pad sends faster than one report per cycle
  }
}

Figures Run(WindowsVirtualGamepadInterface& pad, FakePads& fakes) {
  vantrel::data_frame::JoystickFrame frame;
  std::vector<double> us;
  us.reserve(kSamples);
  for (int i = 0; i < kWarmup + kSamples; ++i) {
    MovePads(fakes, i);
    frame.y = static_cast<float>(i % 100) / 100.0f;
    const auto start = Clock::now();
    pad.Update(frame, 0, 1, false);
    const auto end = Clock::now();
    if (i >= kWarmup) us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return Percentiles(std::move(us));
}

}  // namespace

int main() {
  FakePads fakes;
  for (int n = 1; n <= 4; ++n) fakes.source->Plug(FakePads::Pad(n, 0x045E, n % 2 ? 0x028E : 0x0B13));
  for (int n = 5; n <= 6; ++n) fakes.source->Plug(FakePads::Pad(n, 0x054C, n % 2 ? 0x09CC : 0x0CE6));
  WindowsVirtualGamepadInterface pad(fakes.Platform());
  pad.Start();
  for (int i = 0; i < 2000 && pad.Monitor().GetAllPads().size() < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (pad.Monitor().GetAllPads().size() != 6) {
    std::fprintf(stderr, "pads not found\n");
    return 1;
  }
  pad.SetHideDevices(true);
  pad.SetMergeDevices(true);

  const Figures with = Run(pad, fakes);
  pad.Merger().Disconnect();  // merging stays on, sending does nothing
  const Figures without = Run(pad, fakes);
  pad.Stop();

  std::printf("gamepad Update, 4 Xbox + 2 PlayStation pads, %d cycles\n", kSamples);
  std::printf("  p50 %.2f us, p99 %.2f us (target p99 < %.0f us: %s)\n", with.p50, with.p99, kTargetP99Us,
              with.p99 < kTargetP99Us ? "met" : "MISSED");
  std::printf("  without the virtual pad: p50 %.2f us, p99 %.2f us\n", without.p50, without.p99);
  std::printf("  virtual pad's added cost per 10 ms cycle: p50 %.2f us, p99 %.2f us\n", with.p50 - without.p50,
              with.p99 - without.p99);
  std::printf("  (platform fakes: a real uinput write adds one write() per changed report)\n");
  return 0;
}
