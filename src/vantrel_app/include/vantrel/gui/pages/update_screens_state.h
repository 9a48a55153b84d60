// State the firmware update screens and banner keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct UpdateScreensPageState {};

}  // namespace vantrel::gui
