// The virtual Xbox 360 pad (uinput device 045E:028E with the layout of Linux's own Xbox 360
// driver) and the input events that carry a report to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vantrel/platform/xinput_gamepad.h"

namespace vantrel::platform {

struct PadEvent {
  uint16_t type;
  uint16_t code;
  int32_t value;
  friend bool operator==(const PadEvent&, const PadEvent&) = default;
};

// The evdev values a game reads from the virtual pad, by axis and key.
struct X360EventState {
  int32_t x = 0, y = 0, rx = 0, ry = 0, z = 0, rz = 0, hat_x = 0, hat_y = 0;
  uint16_t buttons = 0;  // XInput bits of the keys (d-pad bits live in the hat)
};

X360EventState X360StateOf(const XINPUT_GAMEPAD& report);
// The events that take the device from `last` to `next`: changed values only, then one
// SYN_REPORT; empty when nothing changed.
std::vector<PadEvent> X360Events(const X360EventState& last, const X360EventState& next);

// A connection to the virtual-device bus (an open /dev/uinput).
class VirtualPadClient {
 public:
  virtual ~VirtualPadClient() = default;  // destroys the device if created
  // Declares the Xbox 360 pad's ids, keys and axes. False when refused.
  virtual bool Configure() = 0;
  // Creates the device games see. False when refused.
  virtual bool Create() = 0;
  // Writes events to the created device. False on a write failure.
  virtual bool Emit(const std::vector<PadEvent>& events) = 0;
};

class VirtualPadBus {
 public:
  virtual ~VirtualPadBus() = default;
  // Opens a client; nullptr when the bus cannot be opened for writing.
  virtual std::unique_ptr<VirtualPadClient> Connect() = 0;
};

// An open uinput device file, as the kernel offers it: the set-up requests and writes of
// input_event records. Closing it destroys a created device.
class UinputFile {
 public:
  virtual ~UinputFile() = default;
  // One request; `arg` is its value (UI_SET_*BIT) or the address of its record. 0 or -errno.
  virtual int Ioctl(unsigned long request, uintptr_t arg) = 0;
  // Bytes written, or -errno.
  virtual long Write(const void* data, size_t size) = 0;
};

// Opens the bus for writing; nullptr when it cannot be opened.
using UinputOpener = std::function<std::unique_ptr<UinputFile>()>;
std::unique_ptr<UinputFile> OpenUinputFile();  // /dev/uinput

// The virtual Xbox 360 pad on uinput files from `open`.
std::shared_ptr<VirtualPadBus> MakeUinputBus(UinputOpener open = OpenUinputFile);

}  // namespace vantrel::platform
