// An input event node of a physical pad (evdev): its state, read without blocking, and an
// exclusive grab that hides its events from every other reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vantrel/platform/xinput_gamepad.h"

namespace vantrel::platform {

// The state of one node as the kernel reports it: key states by code, absolute axes with the
// range the device gives.
struct EvdevPadState {
  static constexpr int kKeyCount = 0x300;  // KEY_CNT
  static constexpr int kAbsCount = 0x40;   // ABS_CNT
  struct Axis {
    bool present = false;
    int32_t value = 0, minimum = 0, maximum = 0;
  };
  std::array<bool, kKeyCount> keys{};
  std::array<Axis, kAbsCount> axes{};
};

class EventNode {
 public:
  virtual ~EventNode() = default;
  virtual const std::string& Path() const = 0;
  // Takes every queued event into the node's state (a dropped-events notice re-reads the whole
  // state from the kernel). False when the node fails (for instance the pad was pulled out).
  virtual bool Read() = 0;
  virtual const EvdevPadState& State() const = 0;
  // Exclusive grab on (true) or off. False when the kernel refuses.
  virtual bool Grab(bool on) = 0;
};

// Opens a node non-blocking; nullptr when it cannot be opened.
using EventNodeOpener = std::function<std::unique_ptr<EventNode>(const std::string& path)>;
std::unique_ptr<EventNode> OpenEventNode(const std::string& path);

// XInput's view of the states of a pad's nodes: buttons, d-pad from the hat or d-pad keys,
// triggers scaled to 0..255 and sticks to signed 16-bit from the reported ranges, Y up.
XINPUT_GAMEPAD EvdevToXInput(const EvdevPadState* const* states, size_t count);

}  // namespace vantrel::platform
