// Separator with a title, red buttons, centred button rows, https-only web pages.
#include "vantrel/gui/page_widgets.h"

#include "vantrel/common/logger.h"

namespace vantrel::gui {

// Draws the label, then a line from just past it to the right edge of the content region at the
// middle of the text line. A label reaching the edge gets no line.
void SeparatorText(const char* label) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  ImGui::TextUnformatted(label);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Passing true hides text after "##" from the measurement, matching what TextUnformatted shows
  // only if the label has no "##".
  const float textWidth = ImGui::CalcTextSize(label, nullptr, true).x;
  const float lineStart = start.x + textWidth + style.ItemSpacing.x;
  if (lineStart < right) {
    const float y = start.y + ImGui::GetTextLineHeight() * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lineStart, y), ImVec2(right, y),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
  }
}

bool RedButton(const char* label, ImVec2 size) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.0f, 0.0f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1.0f, 0.1f, 0.1f, 1.0f));
  const bool pressed = ImGui::Button(label, size);
  // Pops exactly the three colours pushed above, keeping the style stack balanced.
  ImGui::PopStyleColor(3);
  return pressed;
}

void CenterButtonRow(float totalWidth) {
  // Centres a row of totalWidth plus one item spacing. For example, available 400, spacing 8 and
  // totalWidth 200 give x = 96. When the row does not fit the cursor stays put.
  const float x = (ImGui::GetContentRegionAvail().x - (ImGui::GetStyle().ItemSpacing.x + totalWidth)) * 0.5f;
  if (x > 0.0f) ImGui::SetCursorPosX(x);
}

bool OpenSecureWebPage(const std::function<bool(const std::string&)>& open, const std::string& url) {
  if (url.rfind("https://", 0) != 0) {
    GetLogger()->error("Refusing to open a web page that is not https: {}", url);
    return false;
  }
  return open ? open(url) : false;
}

}  // namespace vantrel::gui
