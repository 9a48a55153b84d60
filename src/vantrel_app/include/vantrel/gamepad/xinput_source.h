// XInput's role: the states of up to four Xbox-family pads in user slots 0 to 3.
#pragma once

#include "vantrel/platform/xinput_gamepad.h"

namespace vantrel::virtual_gamepad_interface {

using platform::XINPUT_GAMEPAD;

class XInputSource {
 public:
  virtual ~XInputSource() = default;
  // The state of the pad in user slot `user` (0..3); false when no pad answers there.
  virtual bool GetState(int user, XINPUT_GAMEPAD& out) = 0;
};

}  // namespace vantrel::virtual_gamepad_interface
