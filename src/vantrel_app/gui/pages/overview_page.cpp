// The "Overview" tab: status rows and the joystick gauge.
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawOverviewTab(config::ConfigData&, app_state::AppState&, data_frame::JoystickFrame&,
                                 data_frame::DataFrame&) {}

void GUIContext::DrawStatusRow(ImDrawList*, ImVec2, const char*, int32_t,
                               const std::function<std::string(int32_t)>&, float, float, float) {}

void GUIContext::DrawJoystickGauge(ImDrawList*, ImVec2, bool, float, float, bool, bool, float, float,
                                   float, float, float, float, float, float, float) {}

}  // namespace vantrel::gui
