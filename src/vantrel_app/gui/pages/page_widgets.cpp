// Shared drawing helpers of the Sensor Settings pages.
#include "vantrel/gui/page_widgets.h"

#include <string>

#include "vantrel/gui/web_addresses.h"

namespace vantrel::gui::widgets {

// Each button passes openUrl and its own address constant to OpenSecureWebPage. The buttons are
// stacked with spacing between them.
void SupportLinkButtons(const std::function<bool(const std::string&)>& openUrl, const ImVec2& size) {
  if (ImGui::Button("Open Vantrel Discord", size)) OpenSecureWebPage(openUrl, kCommunityChatUrl);
  ImGui::Spacing();
  if (ImGui::Button("Contact Support Team", size)) OpenSecureWebPage(openUrl, kContactUrl);
}

// Weighs the background with the Rec. 709 luma coefficients. Example: (0.06, 0.06, 0.06) gives
// 0.06, so the result is white; above 0.5 the theme's text colour is used.
ImVec4 WhiteOn(ImGuiCol background) {
  const ImVec4& bg = ImGui::GetStyleColorVec4(background);
  const float luminance = 0.2126f * bg.x + 0.7152f * bg.y + 0.0722f * bg.z;
  return luminance > 0.5f ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
}

// Draws a rule from the end of the text to the right edge of the content region, at mid-text
// height.
void TextSeparator(const char* text) {
  ImGui::TextUnformatted(text);
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float y = at.y + ImGui::GetTextLineHeight() * 0.5f;
  const float right = at.x + ImGui::GetContentRegionAvail().x;
  // When no width is left, no line is drawn.
  if (right > at.x) {
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(right, y), ImGui::GetColorU32(ImGuiCol_Separator));
  }
  // Ends the SameLine above, so the next widget starts on a new line under the heading.
  ImGui::NewLine();
}

bool RedButton(const char* label, const ImVec2& size) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.0f, 0.0f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1.0f, 0.1f, 0.1f, 1.0f));
  const bool pressed = ImGui::Button(label, size);
  // All three colours are popped whether or not the button was pressed, keeping the style stack
  // balanced.
  ImGui::PopStyleColor(3);
  return pressed;
}

// Adds one item spacing for the gap between two buttons. Example: 600 available, spacing 8 and
// total 300 give x = (600 - 308) / 2 = 146. Nothing moves when the buttons do not fit.
void CenterButtons(float total_width) {
  const float x = (ImGui::GetContentRegionAvail().x - (ImGui::GetStyle().ItemSpacing.x + total_width)) * 0.5f;
  if (x > 0.0f) ImGui::SetCursorPosX(x);
}

// Returns 0 for no press, 1 for yes and 2 for no. Any press closes the popup, so the row must be
// drawn inside an open popup.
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
  // Subtracting the spacing cancels the one CenterButtons adds, so a single button is centred as
  // (available - width) / 2.
  CenterButtons(width - ImGui::GetStyle().ItemSpacing.x);
  const bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
  if (pressed) ImGui::CloseCurrentPopup();
  return pressed;
}

// Centred on the main viewport only when the popup appears. Height 0 lets ImGui fit the content.
// Callers must call EndPopup only when this returns true.
bool BeginFixedModal(const char* name, float width) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
  return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoResize);
}

void CenteredLine(const char* text) {
  // Offset from the current cursor X. When the text is wider than the region, it starts at the
  // cursor.
  const float offset = (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(text).x) * 0.5f;
  if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  ImGui::TextUnformatted(text);
}

// Prints one line per state. Synced still advances a line, so the rows below stay in place.
void SyncStatusLine(data_manager::SyncState state, const char* what, const char* save_label) {
  using data_manager::SyncState;
  switch (state) {
    case SyncState::None: ImGui::TextUnformatted("Waiting for connection to Vantrel device."); break;
    case SyncState::Reading: ImGui::Text("Loading %s data from Vantrel device...", what); break;
    case SyncState::Refreshing:
    case SyncState::Writing: ImGui::Text("Updating %s...", what); break;
    case SyncState::Modified: ImGui::Text("You have Unsaved %s changes. Click %s to store them.", what, save_label); break;
    case SyncState::Synced: ImGui::NewLine(); break;
    default:
      ImGui::TextColored(ImVec4(1.0f, 0.1f, 0.1f, 1.0f), "Invalid %s state, please submit a bug report", what);
      break;
  }
}

// When the entry is the only one, or a refusal is given, this shows that message with an OK button
// and returns false. It returns true only when Yes is pressed. The tag makes the button IDs differ
// between callers.
bool DeletePopupBody(const char* what, const char* tag, const std::string& name, bool more_than_one, float s,
                     const char* refusal) {
  const std::string suffix = std::string("##del") + tag;
  if (!more_than_one || refusal != nullptr) {
    if (refusal != nullptr) {
      ImGui::TextWrapped("%s", refusal);
    } else {
      ImGui::Text("You cannot delete the only %s!", what);
    }
    ImGui::Separator();
    CloseButton(("OK" + suffix).c_str(), 150.0f * s);
    return false;
  }
  ImGui::Text("You are about to DELETE the following %s:", what);
  ImGui::Spacing();
  // The name is drawn in a colour chosen to stand out against the popup background.
  ImGui::TextColored(WhiteOn(ImGuiCol_PopupBg), "%s", name.c_str());
  ImGui::Spacing();
  ImGui::Text("If you continue, this %s will be immediately deleted.", what);
  ImGui::TextUnformatted("This action CANNOT be undone.");
  ImGui::Separator();
  return ConfirmRow(("Yes" + suffix).c_str(), ("No" + suffix).c_str(), 150.0f * s) == 1;
}

// `question` is a format string that receives the name through its one %s.
void UnsavedChangesText(const std::string& name, const char* line, const char* question) {
  ImGui::Text("%s has unsaved changes", name.c_str());
  ImGui::Spacing();
  ImGui::Spacing();
  ImGui::TextUnformatted(line);
  ImGui::Spacing();
  ImGui::Spacing();
  ImGui::Text(question, name.c_str());
  ImGui::Separator();
}

// Returns true only for Yes. No, or no press, leaves the profile untouched.
bool ResetPopupBody(const char* tag, const std::string& name, float s) {
  UnsavedChangesText(name, "If you continue, it will be reset to the last saved state.", "Reset %s?");
  const std::string suffix = std::string("##res") + tag;
  return ConfirmRow(("Yes" + suffix).c_str(), ("No" + suffix).c_str(), 150.0f * s) == 1;
}

// Some problem kinds have fixed wording. The others pass on the manager's `why` text. kNone, and
// any value outside the switch, give an empty string.
std::string FileProblemText(data_manager::DeviceDataManager::FileProblem problem, const char* file,
                            const std::string& why) {
  using Problem = data_manager::DeviceDataManager::FileProblem;
  const std::string name = file;
  switch (problem) {
    case Problem::kDamaged:
      return name + " on the sensor is damaged; it is kept as it is and nothing is saved to it. "
                    "Reconnect the sensor to read it again.";
    case Problem::kUnreadable:
      return name + " could not be read from the sensor; nothing is saved to it. Reconnect the sensor to try again.";
    case Problem::kSaveFailed:
      return "Saving " + name + " failed; the sensor keeps its previous copy. Try again, or delete entries to make room.";
    case Problem::kHeld:
      return "A change to " + name + " was neither finished nor undone: the sensor refused both. It is kept on this "
                    "computer and undone when the sensor connects again; until then " + name + " is not loaded.";
    case Problem::kChangedElsewhere:
      return name + " was changed on the sensor while a change from this program was unfinished; the sensor's copy "
                    "is kept and that change was dropped.";
    case Problem::kNotRecorded:
    case Problem::kDropped:
    case Problem::kUnsettled:
      return why;
    case Problem::kNone: break;
  }
  return {};
}

void FileProblemLine(data_manager::DeviceDataManager& dm, const char* file) {
  std::string why;
  const data_manager::DeviceDataManager::FileProblem problem = dm.GetFileProblem(file, &why);
  const std::string text = FileProblemText(problem, file, why);
  // No problem means nothing is drawn, so no line space is taken.
  if (text.empty()) return;
  // Wrapped within the window: a long text is never cut off at its right edge.
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.1f, 0.1f, 1.0f));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// The hint passes through "%s" and is never read as a format string.
void RefusedTextHint(const char* hint) { ImGui::TextColored(ImVec4(1.0f, 0.1f, 0.1f, 1.0f), "%s", hint); }

}  // namespace vantrel::gui::widgets
