// The "VR Settings" tab.
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawVRSettingsTab(config::ConfigData&, app_state::AppState&) {}

}  // namespace vantrel::gui
