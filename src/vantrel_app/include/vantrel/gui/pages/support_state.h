// State the support page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct SupportPageState {};

}  // namespace vantrel::gui
