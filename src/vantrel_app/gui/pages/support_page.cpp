// The "Support" tab: the program's and the sensor's versions, a direct start of an offered
// firmware update, the community and contact pages, and the bug report with its debug-log bundle.
#include <cstring>
#include <string>

#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/page_widgets.h"
#include "vantrel/gui/web_addresses.h"

namespace vantrel::gui {
namespace {

// A text centred within an area `width` wide starting at the cursor.
void TextCenteredIn(const std::string& text, float width) {
  const float offset = (width - ImGui::CalcTextSize(text.c_str()).x) * 0.5f;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  ImGui::TextUnformatted(text.c_str());
}

}  // namespace

void GUIContext::DrawSupportTab(config::ConfigData& config, app_state::AppState& state) {
  const float width = 300.0f * dpiScale;
  const ImVec2 size(width, 0.0f);
  DrawUpdateBanner(state);
  ImGui::Spacing();

  TextCenteredIn("Application Version " + config.version, width);
  const std::string firmware(state.firmwareVersion,
                             strnlen(state.firmwareVersion, app_state::kFirmwareVersionSize));
  if (!firmware.empty()) TextCenteredIn("Device Version " + firmware, width);

  ImGui::Spacing();
  ImGui::BeginDisabled(state.otaState != app_state::OTAHandlerState::Available);
  if (ImGui::Button("Update Device", size)) state.otaState = app_state::OTAHandlerState::Requested;
  ImGui::EndDisabled();

  ImGui::Spacing();
  widgets::SupportLinkButtons(openUrl, size);
  ImGui::Spacing();
  if (widgets::RedButton("Submit a Bug Report", size)) {
    gatherRequested.store(true);
    logsGathered.store(false);
    debugLogGenerator.Start();
  }

  if (logsGathered.load()) {
    ImGui::Spacing();
    if (ImGui::Button("Open Debug Log Folder", size) && openPath) openPath(GetSupportFolder());
    ImGui::Spacing();
    if (ImGui::Button("Open Bug Submission Form", size)) OpenSecureWebPage(openUrl, kBugReportUrl);
  }
}

}  // namespace vantrel::gui
