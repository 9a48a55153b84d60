/*
 * Keeps the recognised Xbox and PlayStation pads that a device source reports, keyed by device
 * path, with PlayStation pads also held in their own map. The thread started by Start
 * re-enumerates on each change notice and reconciles the maps. It calls OnDeviceFound and
 * OnDeviceRemoved, which add or drop blacklist entries while hiding is on. mutex_ guards the maps
 * and the hiding state, and each pad's lock is taken only after it. Stop unhides, ends the thread
 * and closes every pad.
 */
#include "vantrel/gamepad/hid_device_monitor.h"

#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel/gamepad/multi_string.h"
#include "vantrel/gamepad/pad_ids.h"

namespace vantrel::hid_monitor {
namespace {

// Longer ids are not copied; the pad is still returned, with instanceId left as built.
constexpr size_t kInstanceIdChars = 200;

}  // namespace

// Callers hold pad->lock; dropping the reader closes a PlayStation pad's report stream.
void HIDDeviceHandle::Close() {
  present = false;
  reader.reset();
}

HIDDeviceMonitor::HIDDeviceMonitor(platform::PadDeviceSource& devices, HidHideDriver& hider,
                                   platform::HidReportOpener open_reports)
    : devices_(devices), open_reports_(std::move(open_reports)), blacklist_(hider) {}

HIDDeviceMonitor::~HIDDeviceMonitor() { Stop(); }

// A Start while running is ignored, so only one thread runs at a time.
void HIDDeviceMonitor::Start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { MessageThread(); });
}

void HIDDeviceMonitor::MessageThread() {
  // An error is logged through both ladders and ends the thread; the registry stays as it was.
  RunLogged(__FILE__, 70, "MessageThread", [this] {
    devices_.BeginWatching();  // without notices the thread still ends on Stop
    UpdateDeviceList();
    while (running_) {
      const auto result = devices_.WaitForChange(kDeviceWaitMs);
      if (result == platform::PadWatchResult::kChanged) UpdateDeviceList();
      if (result == platform::PadWatchResult::kFailed) break;
    }
    devices_.EndWatching();
  });
}

// Enumerating and opening run without mutex_, which is taken only to reconcile. Known pads keep
// their existing handle, and the freshly opened duplicate is released when found goes out of
// scope.
void HIDDeviceMonitor::UpdateDeviceList() {
  try {
    const auto interfaces = devices_.Enumerate();
    if (!interfaces) {
      GetLogger()->error("Invalid device info set");
      return;
    }
    PadMap found;
    for (const auto& info : *interfaces) {
      if (auto pad = OpenDevice(info)) found.emplace(pad->devicePath, std::move(pad));
    }
    std::lock_guard lock(mutex_);
    for (auto it = all_pads_.begin(); it != all_pads_.end();) {
      if (found.count(it->first) != 0) {
        ++it;
        continue;
      }
      // This copy keeps the handle alive after both maps drop it.
      auto pad = it->second;
      it = all_pads_.erase(it);
      playstation_pads_.erase(pad->devicePath);
      std::lock_guard pad_lock(pad->lock);
      OnDeviceRemoved(*pad);
    }
    for (auto& [path, pad] : found) {
      if (all_pads_.count(path) != 0) continue;
      if (pad->type == kPlayStationPad) playstation_pads_[path] = pad;
      all_pads_[path] = pad;
      std::lock_guard pad_lock(pad->lock);
      OnDeviceFound(*pad);
    }
  } catch (...) {
    CatchLadder(__FILE__, 105, "UpdateDeviceList");
  }
}

// Returns null for unknown IDs, for a PlayStation pad with no hidraw node or reader, and for an
// Xbox pad with no event nodes.
std::shared_ptr<HIDDeviceHandle> HIDDeviceMonitor::OpenDevice(const platform::PadDeviceInfo& info) {
  const PadType type = PadTypeOf(info.vendor_id, info.product_id);
  if (type == kNotAPad) {
    if (info.vendor_id == kXboxVendorId) GetLogger()->warn("Found Xbox device with unknown PID {}", info.product_id);
    return nullptr;
  }
  // Xbox pads are read through XInput's event nodes; a PlayStation pad through its hidraw node.
  std::unique_ptr<platform::HidReportReader> reader;
  if (type == kPlayStationPad) {
    if (info.hidraw_node.empty() || !(reader = open_reports_(info.hidraw_node))) return nullptr;
  } else if (info.event_nodes.empty()) {
    return nullptr;
  }
  auto pad = std::make_shared<HIDDeviceHandle>();
  pad->present = true;
  pad->type = type;
  pad->devicePath = info.path;
  pad->vendorId = info.vendor_id;
  pad->productId = info.product_id;
  if (info.instance_id.size() < kInstanceIdChars) pad->instanceId = Utf8ToWide(info.instance_id);
  if (reader) {
    pad->reader = std::move(reader);
    pad->reportBuffer.resize(kPlayStationReportBufferSize);
  }
  return pad;
}

void HIDDeviceMonitor::OnDeviceFound(HIDDeviceHandle& pad) {
  GetLogger()->info("Found Device: {}", WideToUtf8(pad.instanceId));
  // While hiding is off, a found pad stays visible.
  if (hiding_ && !pad.hidden) pad.hidden = blacklist_.AddToHIDBlacklist(pad.instanceId);
}

void HIDDeviceMonitor::OnDeviceRemoved(HIDDeviceHandle& pad) {
  GetLogger()->info("Removed Device: {}", WideToUtf8(pad.instanceId));
  // With hiding off, any entry for the id goes, whether the user listed it or not; hidden clears
  // only when the removal succeeds.
  if (!hiding_ && pad.hidden) pad.hidden = !blacklist_.RemoveFromHIDBlacklist(pad.instanceId);
  // While hiding, the id goes too: it is new on every connection, so a returning pad is found,
  // and hidden, under a new one. An id the user listed stays.
  if (hiding_ && pad.hidden) pad.hidden = !blacklist_.RemoveAddedFromHIDBlacklist(pad.instanceId);
  pad.Close();
}

// Turning hiding on saves the user's list and active flag before any id is added, so UnhideAll can
// restore them; turning it on again is a no-op. The result says whether a pad marked
// changedWhileConnected is still present.
bool HIDDeviceMonitor::SetHiding(bool on) {
  std::lock_guard lock(mutex_);
  if (!on) {
    UnhideAll();
  } else if (!hiding_) {
    hiding_ = true;
    blacklist_.SaveBlacklistState();
    if (!all_pads_.empty()) replug_ = true;
    for (auto& [path, pad] : all_pads_) {
      std::lock_guard pad_lock(pad->lock);
      if (!pad->hidden) pad->hidden = blacklist_.AddToHIDBlacklist(pad->instanceId);
      pad->changedWhileConnected = true;
    }
    blacklist_.EnableBlacklist();
  }
  return ComputeNeedsReconnect();
}

// Runs under mutex_, from SetHiding or Stop. After the entries are removed one by one,
// LoadBlacklistState writes back the list and flag saved when hiding began.
void HIDDeviceMonitor::UnhideAll() {
  if (!hiding_) return;
  hiding_ = false;
  if (!all_pads_.empty()) replug_ = true;
  for (auto& [path, pad] : all_pads_) {
    std::lock_guard pad_lock(pad->lock);
    if (pad->hidden) pad->hidden = !blacklist_.RemoveFromHIDBlacklist(pad->instanceId);
    pad->changedWhileConnected = true;
  }
  blacklist_.LoadBlacklistState();
}

// replug_ is cleared once no pad still in the map carries changedWhileConnected, a flag set only
// by SetHiding and UnhideAll.
bool HIDDeviceMonitor::ComputeNeedsReconnect() {
  if (!replug_) return false;
  bool any = false;
  for (auto& [path, pad] : all_pads_) {
    std::lock_guard pad_lock(pad->lock);
    any = any || pad->changedWhileConnected;
  }
  replug_ = any;
  return replug_;
}

bool HIDDeviceMonitor::NeedsDeviceReconnect() {
  std::lock_guard lock(mutex_);
  return ComputeNeedsReconnect();
}

// Returns a copy, so callers can walk it without mutex_ while sharing the handles.
PadMap HIDDeviceMonitor::GetPlayStationPads() {
  std::lock_guard lock(mutex_);
  return playstation_pads_;
}

PadMap HIDDeviceMonitor::GetAllPads() {
  std::lock_guard lock(mutex_);
  return all_pads_;
}

// The lock is dropped before Interrupt and join because the thread's UpdateDeviceList takes
// mutex_; holding it while joining could deadlock.
void HIDDeviceMonitor::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    UnhideAll();
  }
  devices_.Interrupt();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (auto& [path, pad] : all_pads_) {
    std::lock_guard pad_lock(pad->lock);
    pad->Close();
  }
  all_pads_.clear();
}

}  // namespace vantrel::hid_monitor
