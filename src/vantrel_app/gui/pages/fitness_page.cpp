// The "Fitness" section of "Sensor Settings".
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::DrawFitnessSection(config::ConfigData&, bool) {}

void GUIContext::DrawSessionTracker(bool, data_manager::ActivityLogPtr, size_t, bool, config::ConfigData&) {}

void GUIContext::DrawAllTimeMetrics(bool, data_manager::ActivityLogPtr, size_t, bool) {}

void GUIContext::DrawActivityLogTable(bool, data_manager::ActivityLogPtr, size_t, bool) {}

std::string GUIContext::ExportActivityLogCsv(data_manager::ActivityLogPtr) { return {}; }

}  // namespace vantrel::gui
