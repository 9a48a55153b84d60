// The "Advanced" section of "Sensor Settings".
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawAdvancedSection(bool, config::ConfigData&) {}

}  // namespace vantrel::gui
