// HIDDeviceMonitor: the registry of the physical Xbox and PlayStation pads plugged in, kept by a
// thread that re-enumerates on every arrival, change or removal notice, and their hiding while
// "Hide Gamepad Devices" is on (new pads hidden at once, the ids of unplugged ones dropped again;
// pads whose hidden state changed while connected raise the re-plug flag). Lock order: monitor,
// pad, blacklist.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vantrel/common/logger.h"
#include "vantrel/gamepad/hid_hide_blacklist.h"
#include "vantrel/platform/hid_report_reader.h"
#include "vantrel/platform/pad_devices.h"

namespace vantrel::hid_monitor {

// One pad; shared by the maps, the monitor thread and the client thread.
struct HIDDeviceHandle {
  std::mutex lock;  // guards the record
  bool present = false;
  std::string devicePath;
  std::u16string instanceId;  // empty when unavailable
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  bool hidden = false;
  bool changedWhileConnected = false;
  int type = 0;  // 1 Xbox, 2 PlayStation
  // PlayStation pads only: the raw-report reader and its buffer, and the limiter that keeps a
  // pad sending short reports from logging every cycle.
  std::unique_ptr<platform::HidReportReader> reader;
  std::vector<uint8_t> reportBuffer;
  LogRateLimiter shortReportLog;

  // Clears present and releases the reader; the record lives on while someone holds it.
  void Close();
};

using PadMap = std::unordered_map<std::string, std::shared_ptr<HIDDeviceHandle>>;

// Bytes kept of a PlayStation input report (the longest of the listed pads is 78).
inline constexpr size_t kPlayStationReportBufferSize = 128;
// Longest wait for a device notice before the thread looks at its run flag again.
inline constexpr int kDeviceWaitMs = 500;

class HIDDeviceMonitor {
 public:
  HIDDeviceMonitor(platform::PadDeviceSource& devices, HidHideDriver& hider, platform::HidReportOpener open_reports);
  ~HIDDeviceMonitor();  // Stop
  HIDDeviceMonitor(const HIDDeviceMonitor&) = delete;
  HIDDeviceMonitor& operator=(const HIDDeviceMonitor&) = delete;

  void Start();
  // Unhides every pad and restores the user's hiding state, ends the thread, closes the pads.
  void Stop();
  // Returns whether pads must be re-plugged.
  bool SetHiding(bool on);
  bool NeedsDeviceReconnect();
  PadMap GetPlayStationPads();
  bool IsHidHideRunning() { return blacklist_.IsServiceRunning(); }

  // Runs one enumeration on the calling thread (what the thread does on every notice).
  void UpdateDeviceList();
  PadMap GetAllPads();

 private:
  void MessageThread();
  std::shared_ptr<HIDDeviceHandle> OpenDevice(const platform::PadDeviceInfo& info);
  void OnDeviceFound(HIDDeviceHandle& pad);    // monitor and pad locks held
  void OnDeviceRemoved(HIDDeviceHandle& pad);  // likewise
  void UnhideAll();                            // monitor lock held
  bool ComputeNeedsReconnect();                // likewise

  platform::PadDeviceSource& devices_;
  const platform::HidReportOpener open_reports_;
  std::mutex mutex_;  // guards the fields below and both maps
  std::atomic<bool> running_{false};
  bool hiding_ = false;
  bool replug_ = false;
  HidHideBlacklist blacklist_;
  PadMap all_pads_;
  PadMap playstation_pads_;
  std::thread thread_;
};

}  // namespace vantrel::hid_monitor
