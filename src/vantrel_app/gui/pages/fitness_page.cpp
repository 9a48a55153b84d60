// The "Fitness" section of "Sensor Settings".
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawFitnessSection(config::ConfigData&, bool) {}

}  // namespace vantrel::gui
