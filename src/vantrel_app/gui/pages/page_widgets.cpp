// Shared drawing helpers of the Sensor Settings pages.
#include "vantrel/gui/page_widgets.h"

namespace vantrel::gui::widgets {

void TextSeparator(const char* text) {
  ImGui::TextUnformatted(text);
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float y = at.y + ImGui::GetTextLineHeight() * 0.5f;
  const float right = at.x + ImGui::GetContentRegionAvail().x;
  if (right > at.x) {
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(right, y), ImGui::GetColorU32(ImGuiCol_Separator));
  }
  ImGui::NewLine();
}

bool RedButton(const char* label, const ImVec2& size) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.0f, 0.0f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1.0f, 0.1f, 0.1f, 1.0f));
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleColor(3);
  return pressed;
}

void CenterButtons(float total_width) {
  const float x = (ImGui::GetContentRegionAvail().x - (ImGui::GetStyle().ItemSpacing.x + total_width)) * 0.5f;
  if (x > 0.0f) ImGui::SetCursorPosX(x);
}

int ConfirmRow(const char* yes, const char* no, float width) {
  int pressed = 0;
  CenterButtons(2.0f * width);
  if (RedButton(yes, ImVec2(width, 0.0f))) pressed = 1;
  ImGui::SameLine();
  if (ImGui::Button(no, ImVec2(width, 0.0f))) pressed = 2;
  if (pressed != 0) ImGui::CloseCurrentPopup();
  return pressed;
}

bool CloseButton(const char* label, float width) {
  CenterButtons(width - ImGui::GetStyle().ItemSpacing.x);
  const bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
  if (pressed) ImGui::CloseCurrentPopup();
  return pressed;
}

bool BeginFixedModal(const char* name, float width) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
  return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoResize);
}

void CenteredLine(const char* text) {
  const float offset = (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(text).x) * 0.5f;
  if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  ImGui::TextUnformatted(text);
}

void RefusedTextHint(const char* hint) { ImGui::TextColored(ImVec4(1.0f, 0.1f, 0.1f, 1.0f), "%s", hint); }

}  // namespace vantrel::gui::widgets
