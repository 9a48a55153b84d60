// The "Curves" section of "Sensor Settings".
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawCurvesSection(bool, data_frame::JoystickFrame&) {}

}  // namespace vantrel::gui
