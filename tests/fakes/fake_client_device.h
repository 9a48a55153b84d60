// A ClientDevice answering from settable fields, counting the per-cycle calls. Thread-safe:
// the client thread calls it while the test changes answers.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/app/client_device.h"

namespace vantrel::test_fakes {

// Answers as a client device from atomic fields that a test may change while the client thread
// keeps calling it. Firmware checks follow tooOld and updateAvailable, and joystick frames follow
// joystickY and sprint. UpdateConnection, GetJoystickFrame and Stop count their calls, and
// statusDelayMs slows GetStatus. HandleOTAUpdate reports rising progress and finishes once
// pollsToFinishFlash polls have passed.
class FakeClientDevice : public client_thread::ClientDevice {
 public:
  std::atomic<int> status{4};
  std::atomic<bool> tooOld{false};
  std::atomic<bool> updateAvailable{false};
  std::atomic<float> joystickY{-0.5f};
  std::atomic<bool> sprint{false};
  std::atomic<int> sprintMask{0x0100};
  std::atomic<int> flashPolls{0};  // HandleOTAUpdate calls so far
  std::atomic<int> pollsToFinishFlash{20};
  std::atomic<int> statusDelayMs{0};  // makes a cycle slow

  std::atomic<int> updateConnectionCalls{0};
  std::atomic<int> joystickReads{0};
  std::atomic<int> stopCalls{0};

  bool CheckFirmwareVersion(bool* outTooOld, bool* outUpdateAvailable, bool* versionCurrent,
                            bool* shaCurrent, char* version, size_t size) override {
    *outTooOld = tooOld;
    *outUpdateAvailable = updateAvailable;
    *versionCurrent = !updateAvailable;
    *shaCurrent = true;
    std::strncpy(version, tooOld ? "2.9.9" : "3.2.0", size);
    // Reports current only when no update is offered, matching versionCurrent above.
    return !updateAvailable;
  }
  void RefreshDeviceInfo() override {}
  int GetStatus() override {
    // The sleep holds up the caller, so one cycle lasts at least this long.
    if (const int ms = statusDelayMs; ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return status;
  }
  void UpdateConnection() override { ++updateConnectionCalls; }
  data_frame::JoystickFrame GetJoystickFrame() override {
    ++joystickReads;
    data_frame::JoystickFrame f;
    f.y = joystickY;
    f.sprint = sprint;
    // Touch follows the stick: the default y of -0.5 gives true, and a y within 0.001 of zero
    // gives false.
    f.touch = f.y > 0.001f || f.y < -0.001f;
    f.value = 7.0f;
    return f;
  }
  int GetSprintButtonMask() override { return sprintMask; }
  void Stop() override { ++stopCalls; }

  std::string GetDeviceMac() override { return "AA:BB:CC:DD:EE:FF"; }
  std::string GetHardwareVersion() override { return "HW-2"; }
  std::string GetLatestFirmwareVersion() override { return "3.2.0"; }
  std::string GetLatestFirmwareSha() override { return "0123abcd"; }
  bool HandleOTAUpdate(const std::vector<uint8_t>*, float* progress, bool* success) override {
    const int n = ++flashPolls;
    // With the default 20, poll 1 reports 1/21 and poll 20 reports 20/21, both unfinished. Poll 21
    // reaches the branch below and succeeds.
    if (n <= pollsToFinishFlash) {
      *progress = static_cast<float>(n) / static_cast<float>(pollsToFinishFlash + 1);
      return false;
    }
    *progress = 1.0f;
    *success = true;
    return true;
  }
};

}  // namespace vantrel::test_fakes
