// The "Appearance" tab, the colour themes and the seasonal title image.
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
int GUIContext::LoadSeasonalTitleImage(std::shared_ptr<TextureLoader>, void*&, int&, int&, int) {
  return seasonalTheme;
}

void GUIContext::DrawAppearanceTab(config::ConfigData&, app_state::AppState&) {}

}  // namespace vantrel::gui
