// Colour themes: the accent colour and the Dear ImGui style colours of a colour theme with the
// resolved seasonal theme.
#pragma once

#include <imgui.h>

namespace vantrel::gui {

// The process-wide accent colour that ApplyColorTheme sets.
ImVec4 AccentColor();
// ColorTheme as int, resolved SeasonalTheme as int.
void ApplyColorTheme(int colorTheme, int seasonalTheme);

}  // namespace vantrel::gui
