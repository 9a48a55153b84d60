// State the VR Settings page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct VRSettingsPageState {};

}  // namespace vantrel::gui
