// WindowsVirtualGamepadInterface: the gamepad emulation behind VirtualGamepadInterface. It
// composes the HID device monitor (with the pad hider) and the gamepad merger (with the virtual
// Xbox 360 pad), reads the PlayStation pads, and serialises every call with one lock. The name
// is the documented one: the logic is platform-neutral and the OS is reached through
// GamepadPlatform (Linux: udev, evdev, hidraw, uinput).
//
//   auto pad = std::make_shared<WindowsVirtualGamepadInterface>();  // this machine's devices
//
// Constructing touches no device; where the machine lacks /dev/input or /dev/uinput (or access
// to them) the presence probes answer false and the documented "not installed" lines are logged.
#pragma once

#include <memory>
#include <mutex>

#include "vantrel/app/virtual_gamepad_interface.h"
#include "vantrel/gamepad/gamepad_merger.h"
#include "vantrel/gamepad/hid_device_monitor.h"
#include "vantrel/gamepad/in_process_hider.h"
#include "vantrel/gamepad/pad_node_table.h"
#include "vantrel/platform/event_node.h"
#include "vantrel/platform/hid_report_reader.h"
#include "vantrel/platform/pad_devices.h"
#include "vantrel/platform/virtual_pad.h"

namespace vantrel::virtual_gamepad_interface {

// The OS pieces the gamepad emulation uses.
struct GamepadPlatform {
  std::shared_ptr<platform::PadDeviceSource> devices;
  platform::EventNodeOpener open_event_node;
  platform::HidReportOpener open_hid_reports;
  std::shared_ptr<platform::VirtualPadBus> virtual_pads;
};

// udev enumeration and monitor, evdev nodes, hidraw nodes, /dev/uinput.
GamepadPlatform LinuxGamepadPlatform();

class WindowsVirtualGamepadInterface final : public VirtualGamepadInterface {
 public:
  WindowsVirtualGamepadInterface();
  explicit WindowsVirtualGamepadInterface(GamepadPlatform platform);
  // Destroys the merger (virtual pad removed), then the monitor (thread stopped, pads unhidden).
  ~WindowsVirtualGamepadInterface() override = default;

  void Start() override;
  void Stop() override;
  bool SetHideDevices(bool hide) override;
  void SetMergeDevices(bool merge) override;
  bool NeedsDeviceReconnect() override;
  bool IsHidHideInstalled() override;
  bool IsViGEmBusInstalled() override;
  bool Update(const data_frame::JoystickFrame& frame, uint16_t buttons, int movementMode,
              bool suppressForward) override;

  // For status and tests.
  hid_monitor::HIDDeviceMonitor& Monitor() { return monitor_; }
  hid_monitor::PadNodeTable& Pads() { return table_; }
  GamepadMerger& Merger() { return merger_; }

 private:
  const GamepadPlatform platform_;
  hid_monitor::PadNodeTable table_;
  hid_monitor::InProcessHider hider_;
  hid_monitor::HIDDeviceMonitor monitor_;
  GamepadMerger merger_;
  std::mutex mutex_;  // taken by slots 2 to 7; outermost lock of the gamepad emulation
  bool hide_ = false;
  bool merge_ = false;
  // Presence of the two outside drivers, asked once per process.
  struct Probe {
    bool done = false, present = false;
  };
  template <class ProbeFn>
  bool Probed(Probe& probe, ProbeFn&& ask);
  Probe hid_hide_, vigem_;
};

}  // namespace vantrel::virtual_gamepad_interface
