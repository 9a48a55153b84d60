// GUIContext::DrawFrame: one drawn frame. A blocking screen when one applies (another instance,
// version mismatch, old firmware, gathering debug logs), else the firmware update screen or the
// title image and the tab bar with the pages.
#include <string>

#include <imgui.h>

#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/web_addresses.h"

namespace vantrel::gui {

// With a positive holder ID, the process number appears twice. For 4321 the text reads
// "...(process "Vantrel", ID 4321) or in a terminal with "kill 4321"." An ID of zero or less gives
// the generic sentence instead.
std::string AnotherInstanceAdvice(long holder) {
  const std::string end =
      holder > 0 ? "If you don't see its window, end it in your desktop's system monitor (process \"Vantrel\", ID " +
                       std::to_string(holder) + ") or in a terminal with \"kill " + std::to_string(holder) + "\"."
                 : "If you don't see its window, end the process \"Vantrel\" in your desktop's system monitor.";
  return end + " This window starts Vantrel as soon as the other copy has closed.";
}

// The sequence runs NewFrame, main window, Render. The configuration text is captured before any
// page runs, so the end of the frame can tell whether a page edited the copy.
void GUIContext::DrawFrame(config::ConfigManager& configManager) {
  ImGui::NewFrame();
  config::ConfigData config = configManager.GetConfig();
  const std::string taken = config::ToFileText(config);

  // Zero rounding applies only to the full-viewport main window. It is popped after End so it does
  // not affect popups opened later in the frame.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  // The window is pinned to the viewport with no title bar. NoBringToFrontOnFocus keeps popups and
  // other windows drawn above it when it is clicked.
  ImGui::Begin(kMainWindowName, nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoNavFocus);

  app_state::AppState state;
  data_frame::JoystickFrame joystickCopy;
  data_frame::DataFrame frameCopy;
  ReadMirror(state, joystickCopy, frameCopy);

  // Pages receive mutable references. Edits to state go back through WriteBackAppState, and edits
  // to config are caught by the text comparison below.
  DrawContent(config, state, joystickCopy, frameCopy);

  WriteBackAppState(state);
  ImGui::End();
  ImGui::PopStyleVar();
  // The copy goes back only when a page edited it: handing back an unchanged record would
  // rewrite the settings file once per drawn frame.
  if (config::ToFileText(config) != taken) configManager.SetConfig(config, false);
  ImGui::Render();
}

// The screens are checked in priority order and the first match returns: another instance, start
// problem, version mismatch, old firmware, closing, gathering logs, sensor update, and finally the
// tabs. So, for example, the closing screen never hides a version mismatch.
void GUIContext::DrawContent(config::ConfigData& config, app_state::AppState& state,
                             data_frame::JoystickFrame& joystickCopy, data_frame::DataFrame& frameCopy) {
  if (anotherInstanceRunning.load()) {
    ImGui::TextUnformatted("Another instance of the Vantrel application is running.");
    ImGui::TextWrapped("%s", AnotherInstanceAdvice(anotherInstanceHolder.load()).c_str());
    return;
  }
  // The problem pair is copied under guiMutex, and an empty heading means no problem.
  const auto [problemHeading, problemDetail] = StartProblem();
  if (!problemHeading.empty()) {
    ImGui::TextWrapped("%s", problemHeading.c_str());
    ImGui::TextWrapped("%s", problemDetail.c_str());
    return;
  }
  if (config.version_mismatch) {
    ImGui::TextUnformatted("Your Vantrel App & SteamVR driver are on different versions.");
    ImGui::Text("Please go to %s to download the installer, and try a fresh install.\n",
                kDriverDownloadUrl);
    ImGui::TextUnformatted("Make sure to close the app and SteamVR before installing!");
    return;
  }
  if (state.firmwareTooOld) {
    ImGui::TextUnformatted(
        "Your Vantrel sensor is not on the correct firmware version for this software update.");
    ImGui::TextUnformatted("Please visit the Vantrel Web UI to install the firmware update.");
    ImGui::Spacing();
    if (ImGui::Button("Open Web UI", ImVec2(300.0f * dpiScale, 0.0f))) openUrl(kSensorWebUiUrl);
    return;
  }
  if (closing.load()) {
    DrawClosingScreen();
    return;
  }
  if (gatherRequested.load()) {
    DrawGatheringScreen();
    return;
  }
  // Relies on the order of the OTA states: Requested and every state after it show the update
  // screen.
  if (state.otaState >= app_state::OTAHandlerState::Requested) {
    DrawDeviceUpdateScreen(state);
    return;
  }
  DrawTabs(config, state, joystickCopy, frameCopy);
}

void GUIContext::DrawClosingScreen() {
  // The unsaved work is read once, so the notice and the progress text describe the same counts
  // within a frame.
  const data_manager::DeviceDataManager::UnsavedWork unsaved = dataManager.GetUnsavedWork();
  if (unsavedNotice.load()) {
    DrawUnsavedNotice(unsaved);
    return;
  }
  // The wait is shown in whole seconds, truncated: 4.9 s shows as 4.
  const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(exitSaveWait).count());
  // With no unsaved updates or no reason given, the wording is about writing to the sensor.
  // Otherwise the disk problem is named, together with its reason.
  if (unsaved.updates == 0 || unsaved.why.empty()) {
    ImGui::TextUnformatted("Saving to the Vantrel sensor before closing, please wait...");
    ImGui::TextWrapped("What is not written within %d seconds is kept on this computer and written the next time "
                       "the sensor connects.",
                       wait);
    return;
  }
  ImGui::TextUnformatted("Saving before closing, please wait...");
  ImGui::TextWrapped("This computer could not write to its disk what is not yet saved on the sensor (%s); it "
                     "tries again for up to %d seconds. If it still cannot, you are told what is lost before the "
                     "window closes.",
                     unsaved.why.c_str(), wait);
}

void GUIContext::DrawUnsavedNotice(const data_manager::DeviceDataManager::UnsavedWork& unsaved) {
  // An empty reason is replaced with a timeout sentence, so the parentheses below are never empty.
  const std::string why = unsaved.why.empty() ? "the disk did not answer in time" : unsaved.why;
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.1f, 0.1f, 1.0f));
  ImGui::TextUnformatted("Not everything could be saved before closing.");
  ImGui::PopStyleColor();
  ImGui::Spacing();
  // Wording follows the count. One session gives "1 finished session ... It is lost", and three
  // give "3 finished sessions ... They are lost".
  if (unsaved.sessions > 0) {
    const bool one = unsaved.sessions == 1;
    ImGui::TextWrapped("%zu finished session%s could not be written to this computer's disk (%s). %s lost when the "
                       "program closes.",
                       unsaved.sessions, one ? "" : "s", why.c_str(), one ? "It is" : "They are");
  }
  // Updates beyond the session count are other records. "either" is added only when the session
  // paragraph was shown above.
  if (unsaved.updates > unsaved.sessions) {
    ImGui::TextWrapped("Records of unfinished writes to the sensor could not be written%s (%s); the sensor's files "
                       "are checked again when it next connects.",
                       unsaved.sessions > 0 ? " either" : "", why.c_str());
  }
  ImGui::Spacing();
  // The remaining time to unsavedNoticeEnd can go negative once the deadline passes. It is clamped
  // to 0 before display.
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(unsavedNoticeEnd - std::chrono::steady_clock::now());
  ImGui::TextWrapped("If you can mend this now (free some disk space, or close the other copy of the program), it is "
                     "saved and the program closes by itself. Otherwise it closes in %d seconds.",
                     static_cast<int>(std::max<int64_t>(0, left.count())));
  ImGui::Spacing();
  // The button only sets unsavedAcknowledged. This screen closes nothing itself.
  if (ImGui::Button("Close Now##unsaved", ImVec2(200.0f * dpiScale, 0.0f))) unsavedAcknowledged.store(true);
}

// Polled every frame: while the generator runs, only the waiting line shows. On the first frame
// after it stops, the thread is joined and the request flag is cleared, so DrawContent stops
// calling this. Only then are the support folder and the bug-report page opened, once.
void GUIContext::DrawGatheringScreen() {
  ImGui::TextUnformatted("Gathering debug logs, please wait...");
  if (debugLogGenerator.IsRunning()) return;
  debugLogGenerator.Join();
  gatherRequested.store(false);
  logsGathered.store(true);
  openPath(GetSupportFolder());
  openUrl(kBugReportUrl);
}

// Worked through: the Dummy moves the cursor down by h − f plus the item spacing, and top then
// subtracts that spacing, 3·s, and h − f again. So the square image of side h starts 3·s pixels
// above where the Dummy began, at the content region's right edge.
void GUIContext::DrawTitleImage() {
  const float s = dpiScale;
  const float h = 60.0f * s;
  const float f = ImGui::GetFrameHeight();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The content region's right edge: inside the vertical scrollbar when a page has one.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  ImGui::Dummy(ImVec2(0.0f, h - f));
  const float top = ImGui::GetCursorScreenPos().y - style.ItemSpacing.y - 3.0f * s + f - h;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  // The clip's left side is titleClipLeft, which DrawTabs records after this call. It therefore
  // holds the previous frame's value, and before any frame has been drawn it is whatever the
  // member starts at.
  drawList->PushClipRect(ImVec2(titleClipLeft, top), ImVec2(right, top + h), true);
  textureLoader->DrawImage(titleImage.handle, ImVec2(right - h, top), ImVec2(right, top + h));
  drawList->PopClipRect();
}

void GUIContext::DrawTabs(config::ConfigData& config, app_state::AppState& state,
                          data_frame::JoystickFrame& joystickCopy, data_frame::DataFrame& frameCopy) {
  // The image is drawn only when one is loaded and a loader exists to draw it.
  if (titleImage.handle != nullptr && textureLoader) DrawTitleImage();
  if (ImGui::BeginTabBar(kTabBarName)) {
    if (ImGui::BeginTabItem("Overview")) {
      DrawOverviewTab(config, state, joystickCopy, frameCopy);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("VR Settings")) {
      DrawVRSettingsTab(config, state);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Sensor Settings")) {
      DrawUpdateBanner(state);
      // Reverse support is asked once per frame, and both the curve and advanced sections use that
      // answer.
      const bool reverse = dataManager.SupportsReverseMode();
      if (ImGui::CollapsingHeader("Curves", ImGuiTreeNodeFlags_DefaultOpen)) {
        DrawCurvesSection(reverse, joystickCopy);
      }
      if (ImGui::CollapsingHeader("Profiles", ImGuiTreeNodeFlags_DefaultOpen)) DrawProfilesSection();
      if (ImGui::CollapsingHeader("Fitness", ImGuiTreeNodeFlags_DefaultOpen)) {
        DrawFitnessSection(config, true);
      }
      if (ImGui::CollapsingHeader("Advanced")) DrawAdvancedSection(reverse, config);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Appearance")) {
      DrawAppearanceTab(config, state);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("Support")) {
      DrawSupportTab(config, state);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  // Kept for the next frame's DrawTitleImage as the left limit of the title image clip.
  titleClipLeft = ImGui::GetItemRectMax().x;
}

}  // namespace vantrel::gui
