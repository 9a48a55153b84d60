// The firmware update banner (top of "VR Settings", "Sensor Settings" and other pages) with its
// Bluetooth-off warning and confirmation popup, and the update screen drawn instead of the tabs
// while an update runs.
#include "vantrel/common/enums.h"
#include "vantrel/gui/changelog_lines.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/page_widgets.h"
#include "vantrel/gui/web_addresses.h"

namespace vantrel::gui {
namespace {

using app_state::OTAHandlerState;

// Draws n ImGui spacings in a row.
void Spacings(int n) {
  for (int i = 0; i < n; ++i) ImGui::Spacing();
}

// The progress bars sit on the screen's fixed dark frame colour: their figures stay white.
void Bar(float fraction, const ImVec2& size) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
  ImGui::ProgressBar(fraction, size);
  ImGui::PopStyleColor();
}

}  // namespace

// Drawn at the top of several tabs each frame: a Bluetooth warning when the device reports
// Bluetooth disabled, then either the in-app update offer (state Available) or a pointer to the
// web UI when the firmware version or SHA is not current, then the "Device Update" popup whenever
// it is open.
void GUIContext::DrawUpdateBanner(app_state::AppState& state) {
  const float s = dpiScale;
  if (device && device->IsBluetoothDisabled()) {
    ImGui::TextColored(widgets::kWarningRed,
                       "Device is in Bluetooth mode but Bluetooth is not enabled. Enable Bluetooth in your System "
                       "settings to continue.");
    Spacings(2);
  }

  if (state.otaState == OTAHandlerState::Available) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("A device update is available.");
    ImGui::SameLine();
    // "Update Now" can be pressed only while the device state is Connected.
    ImGui::BeginDisabled(state.deviceState != static_cast<int>(DeviceState::Connected));
    if (ImGui::Button("Update Now", ImVec2(150.0f * s, 0.0f))) ImGui::OpenPopup("Device Update");
    ImGui::EndDisabled();
    Spacings(2);
  } else if (!state.firmwareVersionCurrent || !state.firmwareShaCurrent) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("A firmware update is available. Visit the Vantrel Web UI to install.");
    ImGui::SameLine();
    if (ImGui::Button("Open Web UI", ImVec2(150.0f * s, 0.0f)) && openUrl) openUrl(kSensorWebUiUrl);
    Spacings(2);
  }

  // Everything below, including EndPopup, runs only while the modal is open; returning here keeps
  // EndPopup paired with an open popup.
  if (!widgets::BeginFixedModal("Device Update", 800.0f * s)) return;
  ImGui::TextUnformatted("Changelog:");
  ImGui::Spacing();
  ImGui::BeginChild("ChangelogScrollArea", ImVec2(0.0f, 435.0f * s), true);
  // Without a device the changelog is empty, so the popup shows the "No changelog entries" line.
  const std::vector<std::string> lines = ChangelogLines(device ? device->GetChangelog() : std::vector<std::string>{});
  if (lines.empty()) {
    ImGui::TextDisabled("No changelog entries available.");
  } else {
    for (const std::string& line : lines) ImGui::TextWrapped("%s", line.c_str());
  }
  ImGui::EndChild();
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  // Red "Cancel" first, then "Update"; either closes the popup.
  if (widgets::ConfirmRow("Cancel##delcrv", "Update##delcrv", 150.0f * s) == 2) {
    state.otaState = OTAHandlerState::Requested;
  }
  ImGui::EndPopup();
}

// Shows one message per otaState: Downloading shows one bar, Flashing shows the finished download
// bar plus the flash bar, and Failed offers support links and two buttons that both reset the
// state to None.
void GUIContext::DrawDeviceUpdateScreen(app_state::AppState& state) {
  const float s = dpiScale;
  Spacings(2);
  // Four colours are pushed here and popped together at the end; changing the number of pushes
  // needs a matching change to PopStyleColor(4).
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.25f, 0.25f, 0.25f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(0.09f, 0.27f, 0.49f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogramHovered, ImVec4(0.09f, 0.27f, 0.49f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::WhiteOn(ImGuiCol_WindowBg));
  const ImVec2 barSize(500.0f, 0.0f);  // pixels, not scaled
  switch (state.otaState) {
    case OTAHandlerState::Requested:
      ImGui::TextUnformatted("Device update requested, please wait...");
      break;
    case OTAHandlerState::Downloading:
      ImGui::TextUnformatted("Downloading Vantrel device update");
      ImGui::Spacing();
      Bar(state.downloadProgress, barSize);
      break;
    case OTAHandlerState::Flashing:
      ImGui::TextUnformatted("Device software download complete");
      ImGui::Spacing();
      Bar(state.downloadProgress, barSize);
      Spacings(2);
      ImGui::TextUnformatted("Updating Vantrel Device");
      ImGui::Spacing();
      Bar(state.flashProgress, barSize);
      break;
    case OTAHandlerState::Complete:
      ImGui::TextUnformatted("Vantrel Device update complete.");
      ImGui::TextUnformatted("Device is restarting, please wait...");
      break;
    case OTAHandlerState::Failed: {
      ImGui::TextUnformatted("OTA Update Failed. Do you have an active internet connection?");
      const ImVec2 size(300.0f * s, 0.0f);
      ImGui::Spacing();
      widgets::SupportLinkButtons(openUrl, size);
      ImGui::Spacing();
      // Opens the sensor web UI when a URL handler is set, and always resets the state to None so
      // the normal tabs come back.
      if (ImGui::Button("Install Manually", size)) {
        if (openUrl) openUrl(kSensorWebUiUrl);
        state.otaState = OTAHandlerState::None;
      }
      ImGui::Spacing();
      if (ImGui::Button("OK", size)) state.otaState = OTAHandlerState::None;
      break;
    }
    // Any other state value, including None, lands here.
    default:
      ImGui::TextUnformatted("Vantrel device update in invalid state. Please contact support");
      break;
  }
  ImGui::PopStyleColor(4);
}

}  // namespace vantrel::gui
