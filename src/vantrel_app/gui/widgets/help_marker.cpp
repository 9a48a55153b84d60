// GUIContext::HelpMarker: the help icon (or "(?)" without it) with a wrapped tooltip.
#include <cmath>

#include <imgui.h>

#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::HelpMarker(std::string_view text, ImVec2 position, float wrapFactor, float gapFactor) {
  const float s = dpiScale;
  const ImVec2 saved = ImGui::GetCursorPos();
  const bool placed = position.x > 0.0f && position.y > 0.0f;
  const float w = static_cast<float>(questionIcon.width);
  const float h = static_cast<float>(questionIcon.height);
  if (placed) {
    ImGui::SetCursorPos(position);
  } else {
    const ImVec2 itemMin = ImGui::GetItemRectMin();
    const ImVec2 itemMax = ImGui::GetItemRectMax();
    const float x = std::floor(itemMax.x + gapFactor * s);
    const float y = std::floor((itemMin.y + itemMax.y) * 0.5f - h * 0.5f);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(x, y));
  }
  if (textureLoader && questionIcon.handle != nullptr) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    textureLoader->DrawImage(questionIcon.handle, at, ImVec2(at.x + w, at.y + h));
    ImGui::Dummy(ImVec2(w + gapFactor * s, h));
  } else {
    ImGui::TextUnformatted("(?)");
  }
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    // The font is built at its scaled size (Dear ImGui 1.86), so its size already carries s.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * wrapFactor);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  if (placed) ImGui::SetCursorPos(saved);
}

}  // namespace vantrel::gui
