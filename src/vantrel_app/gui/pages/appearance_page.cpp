// The "Appearance" tab, the colour themes and the seasonal title image.
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
namespace {

ImVec4 accentColor{0.2f, 0.4f, 0.85f, 1.0f};

}  // namespace

ImVec4 AccentColor() { return accentColor; }

void ApplyColorTheme(int colorTheme, int) {
  if (colorTheme == 1) {
    ImGui::StyleColorsLight();
  } else {
    ImGui::StyleColorsDark();
  }
}

int GUIContext::LoadSeasonalTitleImage(std::shared_ptr<TextureLoader>, void*&, int&, int&, int) {
  return seasonalTheme;
}

void GUIContext::DrawAppearanceTab(config::ConfigData&, app_state::AppState&) {}

}  // namespace vantrel::gui
