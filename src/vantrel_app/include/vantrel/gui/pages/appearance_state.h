// State the appearance page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct AppearancePageState {};

}  // namespace vantrel::gui
