// State the curves page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct CurvesPageState {};

}  // namespace vantrel::gui
