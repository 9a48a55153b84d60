// CenteredText and CenteredTextEllipsis: text centred in the current column (or the available
// width outside columns); the ellipsis form shortens a text that does not fit.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "vantrel/gui/widgets.h"

namespace vantrel::gui {
namespace {

// With more than one column the current column's width is used. Otherwise the remaining content
// width from the cursor is used.
float ColumnWidth() {
  return ImGui::GetColumnsCount() > 1 ? ImGui::GetColumnWidth() : ImGui::GetContentRegionAvail().x;
}

void MoveRightToCentre(float available, float textWidth) {
  // The offset is half the spare width, so available 200 and text 120 shift the cursor by 40. A
  // text wider than the space gets no shift and starts at the cursor.
  const float offset = (available - textWidth) * 0.5f;
  if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
}

// Drops the last UTF-8 character of text.
void PopCharacter(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    // UTF-8 continuation bytes have the form 10xxxxxx. Popping stops right after the first byte
    // that is not one, the lead byte, so no partial character remains.
    if ((byte & 0xC0) != 0x80) break;
  }
}

}  // namespace

void CenteredText(const char* text, bool dimmed, bool pulsing) {
  if (text == nullptr) return;
  MoveRightToCentre(ColumnWidth(), ImGui::CalcTextSize(text).x);
  const ImGuiStyle& style = ImGui::GetStyle();
  if (pulsing) {
    ImVec4 colour = style.Colors[ImGuiCol_Text];
    // Alpha follows 3·sin(6·time) clamped to [0, 1]. The cycle lasts about 1.05 s: full while the
    // sine exceeds 1/3, fading at the edges, and invisible for the half where the sine is
    // negative.
    colour.w *= std::clamp(3.0f * std::sin(6.0f * static_cast<float>(ImGui::GetTime())), 0.0f, 1.0f);
    ImGui::TextColored(colour, "%s", text);
  } else if (dimmed) {
    ImGui::TextColored(style.Colors[ImGuiCol_TextDisabled], "%s", text);
  } else {
    ImGui::TextUnformatted(text);
  }
}

void CenteredTextEllipsis(const char* text) {
  if (text == nullptr || *text == '\0') return;
  const float available = ColumnWidth();
  const float width = ImGui::CalcTextSize(text).x;
  if (width <= available) {
    MoveRightToCentre(available, width);
    ImGui::TextUnformatted(text);
    return;
  }
  std::string prefix(text);
  std::string shown = prefix + "...";
  // Removes one character at a time until prefix plus "..." fits. If nothing fits the loop ends
  // with "..." alone, which is drawn even if it is still too wide.
  while (!prefix.empty() && ImGui::CalcTextSize(shown.c_str()).x > available) {
    PopCharacter(prefix);
    shown = prefix + "...";
  }
  MoveRightToCentre(available, ImGui::CalcTextSize(shown.c_str()).x);
  ImGui::TextUnformatted(shown.c_str());
  // The full text is offered as a tooltip only on this shortened path.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace vantrel::gui
