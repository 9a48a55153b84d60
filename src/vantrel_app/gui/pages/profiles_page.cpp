// The Profiles section of the Sensor Settings tab: switching and loading the profiles kept on
// the sensor, editing the local profile in metric or imperial units, and the save, reset, delete
// and switch confirmations. Every change goes through the data manager.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "vantrel/common/constants.h"

#include "vantrel/data_manager/record_fields.h"
#include "vantrel/data_manager/share_text.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/page_widgets.h"
#include "vantrel/gui/web_addresses.h"
#include "vantrel/gui/widgets.h"

namespace vantrel::gui {
namespace {

using data_manager::SyncState;

// Help for the profile name field.
constexpr const char* kNameHelp = "Edit this field to create new profiles, or switch profiles in the dropdown above.";

// Delete refusal shown while a fitness session is active.
constexpr const char* kSessionRunningRefusal =
    "A fitness session is running. End it on the Fitness page (saved or discarded) before deleting a profile: "
    "deleting makes another profile the sensor's, and the session would be saved under it.";

// Comparisons with NaN are all false, so std::clamp would pass NaN through. NaN is therefore
// mapped to lo. Example: Clamp(NaN, 0.1, 1000) = 0.1, and Clamp(1500, 0.1, 1000) = 1000.
float Clamp(float value, float lo, float hi) { return std::isnan(value) ? lo : std::clamp(value, lo, hi); }

// The host name of the sensor's local web interface, named by the help texts.
std::string SensorWebHost() {
  std::string host = kSensorWebUiUrl;
  if (const size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  if (const size_t slash = host.find('/'); slash != std::string::npos) host.erase(slash);
  return host;
}

// Built once on first use and returned by reference, so the string stays valid for HelpMarker.
const std::string& InclineHelp() {
  static const std::string text =
      "Treadmill Incline is used to estimate calories burned in the Session Tracker.\n"
      "It is NOT used for in-game movement.\n\nYou can find an incline calculator at " +
      SensorWebHost();
  return text;
}

const std::string& ShaftDiameterHelp() {
  static const std::string text =
      "Shaft Diameter is used for accurate distance and speed calculations in the Session Tracker.\n"
      "It is NOT used for in-game movement.\n\nYou can find a measurement diagram at " +
      SensorWebHost();
  return text;
}

// Draws the three modals every frame. Each modal opens only after DrawProfilesSection calls
// OpenPopup with its name, and EndPopup runs only when its Begin succeeded.
void DrawProfilePopups(data_manager::DeviceDataManager& dm, ProfilesPageState& st, float s, const std::string& name) {
  if (widgets::BeginFixedModal("Delete Profile?", 600.0f * s)) {
    // Deleting makes another profile the sensor's: a running session would be saved under it.
    const char* refusal = dm.IsFitnessSessionActive() ? kSessionRunningRefusal : nullptr;
    // Deletes only on Yes, with more than one profile and no refusal.
    if (widgets::DeletePopupBody("profile", "prf", name, dm.GetProfileCount() > 1, s, refusal)) dm.DeleteProfile();
    ImGui::EndPopup();
  }
  if (widgets::BeginFixedModal("Reset Profile?", 600.0f * s)) {
    if (widgets::ResetPopupBody("prf", name, s)) dm.ResetLocalProfile();
    ImGui::EndPopup();
  }
  if (widgets::BeginFixedModal("Switch Profile?", 600.0f * s)) {
    // No pending index means nothing to confirm, so the popup closes at once.
    if (st.pendingIndex < 0) {
      ImGui::CloseCurrentPopup();
    } else {
      widgets::UnsavedChangesText(name, "If you continue, these changes will be overwritten.", "Overwrite %s?");
      const int pressed = widgets::ConfirmRow("Yes", "No", 150.0f * s);
      if (pressed == 1) {
        // The chosen profile replaces the unsaved edits. Clearing nameRefused lets the name field
        // resync from it.
        dm.UpdateLocalProfileSelection(static_cast<size_t>(st.pendingIndex));
        st.nameRefused = false;
      }
      // Either button ends the pending switch. No press keeps it for the next frame.
      if (pressed != 0) st.pendingIndex = -1;
    }
    ImGui::EndPopup();
  }
}

}  // namespace

void GUIContext::DrawProfilesSection() {
  const float s = dpiScale;
  ProfilesPageState& st = profilesPage;
  data_manager::DeviceDataManager& dm = dataManager;

  const SyncState state = dm.GetProfileState();
  // While nothing has been read yet, a placeholder named "Loading..." is shown in place of a
  // profile.
  const bool loading = state == SyncState::None || state == SyncState::Reading;
  QV_API::ProfileData profile{};
  if (loading) {
    data_manager::SetName(profile, "Loading...");
  } else {
    profile = dm.GetLocalProfile();
  }
  const std::string name = data_manager::NameOf(profile);
  // A name not among the saved profiles makes Save create a new one. It also disables Delete and
  // Reset.
  const bool newName = !loading && dm.IsNewProfileName(name);
  const char* saveLabel = loading ? "Save" : newName ? "Save New" : "Overwrite";

  // Switch Profiles.
  widgets::FileProblemLine(dm, PROFILES_FILE);
  ImGui::BeginDisabled(dm.IsProfileSetBusy());
  widgets::TextSeparator("Switch Profiles");
  {
    const auto names = dm.GetProfileNames();
    int current = static_cast<int>(dm.GetCurrentProfileIndex());
    ImGui::SetNextItemWidth(200 * s);
    // While the local profile is Synced, nothing is lost and the switch happens at once. Otherwise
    // the index is kept in pendingIndex and confirmed in the Switch Profile popup.
    if (ImGui::Combo("##switchprofile", &current, names->data(), names->size())) {
      if (state == SyncState::Synced) {
        dm.UpdateLocalProfileSelection(static_cast<size_t>(current));
        st.nameRefused = false;
      } else {
        st.pendingIndex = current;
        ImGui::OpenPopup("Switch Profile?");
      }
    }
  }
  ImGui::SameLine();
  // Load depends on the profile set's state, which is separate from the local profile's state used
  // above.
  ImGui::BeginDisabled(dm.GetProfileSetState() != SyncState::Modified);
  if (ImGui::Button("Load##profile", ImVec2(150 * s, 0))) dm.UpdateRemoteProfileSelection();
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(newName);
  if (widgets::RedButton("Delete##profile", ImVec2(150 * s, 0))) ImGui::OpenPopup("Delete Profile?");
  ImGui::EndDisabled();
  // Closes the outer busy block opened before the heading.
  ImGui::EndDisabled();

  // Edit Profile.
  ImGui::BeginDisabled(dm.IsProfileEditLocked());
  widgets::TextSeparator("Edit Profile");
  // The buffer follows the profile's name each frame until a refused name is typed. Then the
  // user's text is kept so it can be corrected. snprintf truncates to the buffer size.
  if (!st.nameRefused) std::snprintf(st.nameEdit, sizeof st.nameEdit, "%s", name.c_str());
  ImGui::SetNextItemWidth(200 * s);
  bool modified = false;
  if (ImGui::InputText("Profile Name", st.nameEdit, sizeof st.nameEdit)) {
    // A name that is unsafe or already taken is not written into the profile, so the last accepted
    // name stays.
    st.nameRefused = !data_manager::IsCommandSafeText(st.nameEdit) || dm.IsProfileNameTaken(st.nameEdit);
    if (!st.nameRefused) {
      data_manager::SetName(profile, st.nameEdit);
      modified = true;
    }
  }
  HelpMarker(kNameHelp);
  ImGui::SameLine();
  ImGui::TextUnformatted("Metric Units");
  ImGui::SameLine();
  bool metric = profile.metric;
  if (StyledToggle("##metricunits", &metric)) {
    // The whole profile is converted to the new units, and the metric flag is then set explicitly.
    profile = metric ? data_manager::ProfileToMetric(profile) : data_manager::ProfileToImperial(profile);
    profile.metric = metric;
    modified = true;
  }
  if (st.nameRefused) {
    // Chooses the hint: a safe text must have been refused for being taken.
    widgets::RefusedTextHint(data_manager::IsCommandSafeText(st.nameEdit) ? widgets::kTakenNameHint
                                                                          : widgets::kNameHint);
  }

  // Second-column fields start 300 * s from this X, so the two rows line up.
  const float lineStart = ImGui::GetCursorPosX();
  float weight = profile.weight;
  ImGui::SetNextItemWidth(150 * s);
  if (ImGui::InputFloat(profile.metric ? "Weight (kg)##profile" : "Weight (lbs)##profile", &weight, 0.1f, 1.0f,
                        "%.2f")) {
    // Entered values are clamped: weight to 0.1–1000, incline to 0–100, magnets to 0–100, shaft
    // diameter to 0.1–100.
    profile.weight = Clamp(weight, 0.1f, 1000.0f);
    modified = true;
  }
  ImGui::SameLine(lineStart + 300 * s);
  float incline = profile.incline;
  ImGui::SetNextItemWidth(150 * s);
  if (ImGui::InputFloat("Incline (%)##profile", &incline, 0.1f, 1.0f, "%.1f")) {
    profile.incline = Clamp(incline, 0.0f, 100.0f);
    modified = true;
  }
  HelpMarker(InclineHelp());
  int magnets = profile.nummagnets;
  ImGui::SetNextItemWidth(150 * s);
  if (ImGui::InputInt("# of Magnets##profile", &magnets, 1, 5)) {
    profile.nummagnets = std::clamp(magnets, 0, 100);
    modified = true;
  }
  ImGui::SameLine(lineStart + 300 * s);
  float diameter = profile.shaftdiameter;
  ImGui::SetNextItemWidth(150 * s);
  if (ImGui::InputFloat(profile.metric ? "Shaft Diameter (cm)##profile" : "Shaft Diameter (in)##profile", &diameter,
                        0.1f, 1.0f, "%.2f")) {
    profile.shaftdiameter = Clamp(diameter, 0.1f, 100.0f);
    modified = true;
  }
  HelpMarker(ShaftDiameterHelp());

  widgets::SyncStatusLine(state, "profile", saveLabel);
  // The ID suffix stays fixed while the visible text switches between Save, Save New and
  // Overwrite.
  if (ImGui::Button((std::string(saveLabel) + "##profile").c_str(), ImVec2(150 * s, 0))) dm.SaveProfile();
  ImGui::SameLine();
  // Reset is available only for a saved profile with local changes.
  ImGui::BeginDisabled(newName || state == SyncState::Synced);
  if (widgets::RedButton("Reset##profile", ImVec2(150 * s, 0))) ImGui::OpenPopup("Reset Profile?");
  ImGui::EndDisabled();
  ImGui::EndDisabled();
  ImGui::Spacing();
  // All edits of this frame are sent once, as a single profile, after every field has been read.
  if (modified && !dm.IsProfileEditLocked()) dm.UpdateLocalProfile(profile);

  // Drawn after the OpenPopup calls, in the same window ID scope, so the popup names match.
  DrawProfilePopups(dm, st, s, name);
}

}  // namespace vantrel::gui
