// The firmware update banner on "Sensor Settings" and the update screen drawn instead of the tabs.
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawUpdateBanner(app_state::AppState&) {}

void GUIContext::DrawDeviceUpdateScreen(app_state::AppState&) {}

}  // namespace vantrel::gui
