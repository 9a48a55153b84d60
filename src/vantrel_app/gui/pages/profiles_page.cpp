// The "Profiles" section of "Sensor Settings".
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawProfilesSection() {}

}  // namespace vantrel::gui
