/*
 * Assembles the gamepad pieces from a GamepadPlatform, which holds the device source, event-node
 * opener, HID report opener and virtual pad bus. The hider, monitor and merger all work on the one
 * table_, so table_ must be declared before them to be built first. Start probes once each for
 * hiding and merging support. The setters forward changes only when the value actually changes.
 * Update reads the PlayStation pads and feeds them with the frame into the merger.
 */
#include "vantrel/gamepad/windows_virtual_gamepad_interface.h"

#include "vantrel/common/logger.h"
#include "vantrel/gamepad/playstation_pad.h"

namespace vantrel::virtual_gamepad_interface {

GamepadPlatform LinuxGamepadPlatform() {
  // The default constructor uses this udev, event-node, HID report and uinput set. The other
  // constructor accepts any GamepadPlatform.
  return {platform::MakeUdevPadDeviceSource(), platform::OpenEventNode, platform::OpenHidReportReader,
          platform::MakeUinputBus()};
}

WindowsVirtualGamepadInterface::WindowsVirtualGamepadInterface()
    : WindowsVirtualGamepadInterface(LinuxGamepadPlatform()) {}

WindowsVirtualGamepadInterface::WindowsVirtualGamepadInterface(GamepadPlatform platform)
    : platform_(std::move(platform)),
      table_(platform_.devices, platform_.open_event_node),
      hider_(table_),
      monitor_(table_, hider_, platform_.open_hid_reports),
      merger_(table_, platform_.virtual_pads) {}

void WindowsVirtualGamepadInterface::Start() {
  const bool hiding = IsHidHideInstalled();
  if (!hiding) GetLogger()->info("HID Hide is not installed. Hiding XInput devices will not work.");
  const bool merging = IsViGEmBusInstalled();
  if (merging) {
    merger_.Connect();
  } else {
    GetLogger()->info("ViGEmBus is not installed. Merging XInput devices will not work.");
  }
  // The monitor keeps the pad registry that merging reads too, so it runs for either.
  if (hiding || merging) monitor_.Start();
}

void WindowsVirtualGamepadInterface::Stop() {
  // The monitor stops before the merger disconnects.
  monitor_.Stop();
  merger_.Disconnect();
}

bool WindowsVirtualGamepadInterface::SetHideDevices(bool hide) {
  if (!IsHidHideInstalled()) return false;
  std::lock_guard lock(mutex_);
  // Asking for the current setting again changes nothing and only reports whether a device
  // reconnect is needed.
  if (hide == hide_) return monitor_.NeedsDeviceReconnect();
  hide_ = hide;
  return monitor_.SetHiding(hide);
}

void WindowsVirtualGamepadInterface::SetMergeDevices(bool merge) {
  if (!IsViGEmBusInstalled()) return;
  std::lock_guard lock(mutex_);
  // Setting the same merge value again is ignored.
  if (merge == merge_) return;
  merge_ = merge;
  merger_.SetMergeAll(merge);
  merger_.SetEnabled(merge);
}

bool WindowsVirtualGamepadInterface::NeedsDeviceReconnect() {
  std::lock_guard lock(mutex_);
  return monitor_.NeedsDeviceReconnect();
}

template <class ProbeFn>
bool WindowsVirtualGamepadInterface::Probed(Probe& probe, ProbeFn&& ask) {
  std::lock_guard lock(mutex_);
  if (!probe.done) {
    probe.present = ask();
    probe.done = true;
  }
  return probe.present;
}

bool WindowsVirtualGamepadInterface::IsHidHideInstalled() {
  return Probed(hid_hide_, [this] { return monitor_.IsHidHideRunning(); });
}

bool WindowsVirtualGamepadInterface::IsViGEmBusInstalled() {
  return Probed(vigem_, [this] { return merger_.IsBusAvailable(); });
}

bool WindowsVirtualGamepadInterface::Update(const data_frame::JoystickFrame& frame, uint16_t buttons,
                                            int movementMode, bool suppressForward) {
  std::lock_guard lock(mutex_);
  // The PlayStation pads are read fresh on every update, and the movement mode is set before
  // merging.
  const auto playstation = hid_monitor::ReadPlayStationPadsAsXInput(monitor_.GetPlayStationPads());
  merger_.SetMovementMode(movementMode, suppressForward);
  return merger_.Update(frame, buttons, playstation);
}

}  // namespace vantrel::virtual_gamepad_interface
