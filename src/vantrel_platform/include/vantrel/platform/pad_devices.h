// Game pads present on this machine and notice of their arrival and removal (HID enumeration
// and device notifications). Linux: libudev enumeration of input and hidraw devices, a udev
// monitor on netlink and an eventfd to interrupt the wait.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::platform {

// One physical pad: the HID device (or, for pads without one, the USB interface or input device)
// with the event nodes and the hidraw node beneath it.
struct PadDeviceInfo {
  std::string path;         // unique key while present (the device's sysfs path)
  std::string instance_id;  // "HID\VID_054C&PID_09CC\<kernel name of the device>"
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::vector<std::string> event_nodes;  // "/dev/input/eventN", sorted
  std::string hidraw_node;               // "/dev/hidrawN"; empty when none

  friend bool operator==(const PadDeviceInfo&, const PadDeviceInfo&) = default;
};

// The phys text of the program's own virtual pads; devices carrying it are never listed.
inline constexpr const char* kOwnVirtualPadPhys = "vantrel-virtual-pad";

enum class PadWatchResult {
  kChanged,      // a device was added, changed (for instance its node's access rights) or removed
  kTimeout,      // nothing within the wait
  kInterrupted,  // Interrupt() was called
  kFailed,       // no notifications can be had (the wait returns at once)
};

class PadDeviceSource {
 public:
  virtual ~PadDeviceSource() = default;
  // Every input device with vendor and product ids, except the program's own virtual pads.
  // Callers filter by ids. nullopt when the device list cannot be read at all.
  virtual std::optional<std::vector<PadDeviceInfo>> Enumerate() = 0;
  // Whether this machine lets the program open (and so grab) every event node of `pads`, the
  // caller's pick of the devices Enumerate gave. With none, whether the user has the access the
  // program's device rules grant even with no pad plugged: the input folder and the virtual-pad
  // bus. Other devices' nodes (keyboards, mice) play no part.
  virtual bool CanOpenPadNodes(const std::vector<PadDeviceInfo>& pads) = 0;
  // Starts listening for device changes and clears an earlier Interrupt; false when no
  // notifications can be had. EndWatching stops listening.
  virtual bool BeginWatching() = 0;
  virtual void EndWatching() = 0;
  // Waits at most timeout_ms for a device change.
  virtual PadWatchResult WaitForChange(int timeout_ms) = 0;
  // From any thread: the current and every later wait returns kInterrupted until BeginWatching.
  virtual void Interrupt() = 0;
};

std::unique_ptr<PadDeviceSource> MakeUdevPadDeviceSource();

}  // namespace vantrel::platform
