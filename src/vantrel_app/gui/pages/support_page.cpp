// The "Support" tab.
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawSupportTab(config::ConfigData&, app_state::AppState&) {}

}  // namespace vantrel::gui
