// State the advanced page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct AdvancedPageState {};

}  // namespace vantrel::gui
