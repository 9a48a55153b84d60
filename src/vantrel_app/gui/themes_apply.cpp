// ApplyColorTheme: writes a colour theme and a holiday into the current Dear ImGui style and
// keeps the accent colour the pages read. Main thread only.
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
namespace {

ImVec4 g_accent(0.2f, 0.4f, 0.85f, 1.0f);  // written and read on the main thread

}  // namespace

ImVec4 AccentColor() { return g_accent; }

void ApplyColorTheme(int colorTheme, int resolvedSeasonal) {
  const ThemeColors colors = ThemeColorsFor(colorTheme, resolvedSeasonal);
  ImGuiStyle& style = ImGui::GetStyle();
  if (colors.light) ImGui::StyleColorsLight(&style);
  else ImGui::StyleColorsDark(&style);
  for (const auto& [col, value] : colors.overrides) style.Colors[col] = value;
  g_accent = colors.accent;
}

}  // namespace vantrel::gui
