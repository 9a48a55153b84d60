// State the overview page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct OverviewPageState {};

}  // namespace vantrel::gui
