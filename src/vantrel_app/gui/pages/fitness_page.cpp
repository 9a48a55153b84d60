// The fitness section: the running session with its controls and note, the all-time sums of
// the sensor's active profile, and (in the Sensor Settings tab) the paged activity log with its
// delete buttons and the CSV export into the user's Downloads folder.
#include <algorithm>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "vantrel/common/constants.h"

#include "vantrel/data_manager/record_fields.h"
#include "vantrel/gui/csv_export.h"
#include "vantrel/gui/fitness_format.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/page_widgets.h"
#include "vantrel/gui/sensor_settings_rules.h"
#include "vantrel/gui/shell_helpers.h"
#include "vantrel/gui/themes.h"
#include "vantrel/gui/widgets.h"

namespace vantrel::gui {
namespace {

using data_manager::ActivityLog;
using data_manager::ActivityLogPtr;

// Column labels shared by the log table and the delete preview; the preview uses only the first
// seven, so it has no Delete column. HeaderRow reads entries 0 to columns-1, so it must never be
// asked for more than eight.
constexpr const char* kLogColumns[] = {"Started At", "Duration", "Distance", "Calories",
                                       "Curve",      "Profile",  "Notes",    "Delete"};

// The cells of one activity row but its Delete button.
void ActivityCells(const QV_API::ActivityData& a, bool metric) {
  // Cells are placed by explicit column index, so the caller must already have started the row
  // with TableNextRow; column 7 is left for the caller's own button.
  ImGui::TableSetColumnIndex(0);
  CenteredText(FormatActivityTime(a.startedAt).c_str(), false, false);
  ImGui::TableSetColumnIndex(1);
  CenteredText(FormatDuration(a.durationSeconds).c_str(), false, false);
  ImGui::TableSetColumnIndex(2);
  CenteredText(FormatDistance(a.distanceMeters, metric).c_str(), false, false);
  ImGui::TableSetColumnIndex(3);
  CenteredText(FormatCalories(a.calories).c_str(), false, false);
  ImGui::TableSetColumnIndex(4);
  CenteredText(a.curve.c_str(), false, false);
  ImGui::TableSetColumnIndex(5);
  CenteredText(a.profile.c_str(), false, false);
  ImGui::TableSetColumnIndex(6);
  CenteredTextEllipsis(a.notes.c_str());
}

void HeaderRow(int columns) {
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
  for (int c = 0; c < columns; ++c) {
    ImGui::TableSetColumnIndex(c);
    CenteredText(kLogColumns[c], true, false);
  }
}

// Drawn on every frame, but BeginFixedModal returns false unless "End Session?" was opened in the
// same ID scope, which DrawSessionTracker does just before calling this. `index` is the profile
// the session is saved under, and `save` decides whether the save or the discard button is shown.
void DrawEndSessionPopup(GUIContext& ui, size_t index, bool save) {
  const float s = ui.dpiScale;
  FitnessPageState& st = ui.fitnessPage;
  data_manager::DeviceDataManager& dm = ui.dataManager;
  if (!widgets::BeginFixedModal("End Session?", 600.0f * s)) return;
  widgets::CenteredLine(save ? "This session will be saved to your Fitness Log."
                             : "This session will NOT be saved to your Fitness Log.");
  widgets::CenteredLine("Optional Note:");
  const float noteWidth = 400.0f;
  // Centres the fixed-width note field: with 600 available, the offset is (600 - 400) / 2 = 100.
  // When the region is narrower, the field starts at the left edge.
  const float offset = (ImGui::GetContentRegionAvail().x - noteWidth) * 0.5f;
  if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  ImGui::SetNextItemWidth(noteWidth);
  // Typing goes straight into the fixed char array st.note; sizeof caps the text, including its
  // terminator, at the array size.
  ImGui::InputText("##optional_note", st.note, sizeof st.note);
  // saveFailed stays set across frames until a later save succeeds, so the message remains while
  // the popup is open.
  if (st.saveFailed) widgets::CenteredLine("Session save failed, please try again.");
  ImGui::Spacing();
  ImGui::Separator();
  widgets::CenterButtons(400.0f * s);
  if (save) {
    if (widgets::RedButton("End Session & Save", ImVec2(200.0f * s, 0))) {
      // A retry after a failed save stores the session finished the first time: finishing
      // again would hand over the emptied tracker and lose the session.
      if (!st.finished) st.finished = dm.FinishFitnessSession();
      // The note is copied on every press, so text edited after a failed save is used on the
      // retry.
      st.finished->note = st.note;
      // On failure, the popup stays open and st.finished keeps the session for the next press.
      st.saveFailed = !dm.SaveFitnessSession(index, *st.finished);
      if (!st.saveFailed) {
        st.finished.reset();
        ImGui::CloseCurrentPopup();
      }
    }
  } else if (widgets::RedButton("End Session & Discard", ImVec2(200.0f * s, 0))) {
    // FinishFitnessSession empties the tracker, and its result is dropped. Resetting st.finished
    // also drops any session still held from an earlier failed save.
    dm.FinishFitnessSession();
    st.finished.reset();
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Continue Session", ImVec2(200.0f * s, 0))) {
    // Resumes the session that EndFitnessSession stopped when the popup was opened.
    dm.ContinueFitnessSession();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}



// Draws the log page's four modals. Each one shows only after DrawActivityLogTable has called
// OpenPopup with its title at this same ID level, which is why this runs at the end of that method
// and outside the table.
void DrawActivityLogPopups(data_manager::DeviceDataManager& dm, FitnessPageState& st, float s, const ActivityLogPtr& log,
                           size_t index, int count, const std::function<bool(const std::filesystem::path&)>& openPath) {
  if (widgets::BeginFixedModal("Delete Activity?", 800.0f * s)) {
    // The pending activity is looked up by id on every frame. If it no longer exists (for example,
    // it was removed by Delete All), the pending id is cleared and the modal closes itself.
    const data_manager::ActivityPtr activity = log->FindById(st.pendingDeleteId);
    if (!activity) {
      // -1 is the value used here for "no delete pending".
      st.pendingDeleteId = -1;
      ImGui::CloseCurrentPopup();
    } else {
      ImGui::TextUnformatted("Are you sure you want to delete this activity?");
      ImGui::Spacing();
      // Seven columns, because the preview has no Delete button. The Curve and Profile widths are
      // 90 instead of the log's 100 so that the row fits the 780-wide table.
      if (ImGui::BeginTable("DeleteActivityTable", 7,
                            ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                                ImGuiTableFlags_NoHostExtendX,
                            ImVec2(780.0f * s, 0.0f))) {
        ImGui::TableSetupColumn(kLogColumns[0], ImGuiTableColumnFlags_WidthStretch);
        for (int c = 1; c <= 3; ++c) ImGui::TableSetupColumn(kLogColumns[c], ImGuiTableColumnFlags_WidthFixed, 80.0f * s);
        ImGui::TableSetupColumn(kLogColumns[4], ImGuiTableColumnFlags_WidthFixed, 90.0f * s);
        ImGui::TableSetupColumn(kLogColumns[5], ImGuiTableColumnFlags_WidthFixed, 90.0f * s);
        ImGui::TableSetupColumn(kLogColumns[6], ImGuiTableColumnFlags_WidthFixed, 120.0f * s);
        HeaderRow(7);
        ImGui::TableNextRow(0, 30.0f);
        ActivityCells(*activity, st.metric);
        ImGui::EndTable();
      }
      ImGui::Spacing();
      ImGui::Separator();
      // Only a result of 1 deletes. Any other nonzero result still clears the pending id, while 0
      // means nothing was pressed this frame.
      const int pressed = widgets::ConfirmRow("Yes##delact", "No##delact", 150.0f * s);
      if (pressed == 1) dm.DeleteActivity(index, st.pendingDeleteId);
      if (pressed != 0) st.pendingDeleteId = -1;
    }
    ImGui::EndPopup();
  }
  if (widgets::BeginFixedModal("Delete All Activities?", 800.0f * s)) {
    ImGui::TextUnformatted("Are you sure you want to DELETE ALL ACTIVIES saved under this profile:");
    ImGui::Spacing();
    // count is the int taken from the log's size in DrawActivityLogTable; it is cast to size_t to
    // match %zu.
    ImGui::Text("%s: %zu Activites", dm.GetProfileName(index).c_str(), static_cast<size_t>(count));
    ImGui::Spacing();
    ImGui::TextUnformatted(
        "This Fitness Log will be cleared, and the All-Time Metrics for this profile will be reset to zero.");
    ImGui::TextUnformatted("This action CANNOT be undone. Are you sure you want to continue?");
    ImGui::Separator();
    // Only a result of 1 calls DeleteAllActivities for this profile.
    if (widgets::ConfirmRow("Yes##delall", "No##delall", 150.0f * s) == 1) dm.DeleteAllActivities(index);
    ImGui::EndPopup();
  }
  if (widgets::BeginFixedModal("Download Complete", 800.0f * s)) {
    ImGui::TextUnformatted("Your activity log has been exported to:");
    ImGui::Spacing();
    ImGui::SetNextItemWidth(-1.0f);
    // The read-only field lets the user select and copy the path. The size passed includes the
    // std::string terminator, and ReadOnly keeps ImGui from writing into the buffer.
    ImGui::InputText("##path", st.exportedPath.data(), st.exportedPath.size() + 1, ImGuiInputTextFlags_ReadOnly);
    ImGui::Separator();
    ImGui::Spacing();
    widgets::CenterButtons(300.0f * s);
    if (ImGui::Button("OK##dwncmp", ImVec2(150.0f * s, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("View File##dwncmp", ImVec2(150.0f * s, 0))) {
      // openPath is a std::function that may be empty, so it is checked before the call. It
      // receives RevealedFolder of the exported file.
      if (openPath && !st.exportedPath.empty()) openPath(RevealedFolder(st.exportedPath));
    }
    ImGui::EndPopup();
  }
  if (widgets::BeginFixedModal("Export Failed", 800.0f * s)) {
    ImGui::TextUnformatted("Your activity log could not be exported:");
    ImGui::Spacing();
    // exportError was filled by ExportActivityLogCsv on the same press that opened this modal.
    ImGui::TextWrapped("%s", st.exportError.c_str());
    ImGui::Separator();
    widgets::CloseButton("OK##expfail", 150.0f * s);
    ImGui::EndPopup();
  }
}


// The line under the Fitness header while finished sessions wait in the journal.
std::string KeptSessionsText(size_t kept, size_t refused) {
  // An empty result means the caller's loop draws no line for it.
  if (kept == 0) return {};
  const bool one = kept == 1;
  // The count chooses the wording. For example, kept=2 and refused=0 give "2 finished sessions are
  // kept on this computer and saved to the sensor as soon as it is connected and ready."
  const std::string count = std::to_string(kept) + (one ? " finished session is" : " finished sessions are");
  // refused only chooses which message is shown; its value never appears in the text.
  if (refused > 0) {
    return count + " kept on this computer: the sensor has no room for " + (one ? "it" : "them") +
           ". Delete activities, curves or profiles to make room; " + (one ? "it is" : "they are") + " saved then.";
  }
  return count + " kept on this computer and saved to the sensor as soon as it is connected and ready.";
}

// The line while finished sessions are held in memory only: the disk refused them.
std::string UnsavedSessionsText(const data_manager::DeviceDataManager::UnsavedWork& unsaved) {
  // Both a session count and a reason are needed; without a reason there is nothing to put in the
  // parentheses, so no line is shown.
  if (unsaved.sessions == 0 || unsaved.why.empty()) return {};
  const bool one = unsaved.sessions == 1;
  return std::to_string(unsaved.sessions) + (one ? " finished session is" : " finished sessions are") +
         " not saved yet: this computer could not write " + (one ? "it" : "them") + " to its disk (" + unsaved.why +
         "). " + (one ? "It is" : "They are") + " tried again until the disk takes " + (one ? "it" : "them") +
         "; closing the program before then loses " + (one ? "it." : "them.");
}

}  // namespace

// Resolves the sensor's active profile, then draws the session tracker, the all-time totals and,
// only when showFitnessLog is set, the paged log. A placeholder log keeps every drawer working
// with a non-null log.
void GUIContext::DrawFitnessSection(config::ConfigData& config, bool showFitnessLog) {
  data_manager::DeviceDataManager& dm = dataManager;
  std::string name;
  bool metric = true;
  size_t index = 0;
  // While the profile is busy, name stays empty, so present is false and index stays 0.
  if (!dm.IsProfileBusy()) {
    const QV_API::ProfileData remote = dm.GetRemoteProfile();
    name = data_manager::NameOf(remote);
    metric = remote.metric;
    index = dm.FindProfileIndex(name);
  }
  const bool present = !name.empty();
  ActivityLogPtr log = present ? dm.GetActivityLog(index) : nullptr;
  // An empty placeholder log replaces a missing one, because DrawActivityLogTable calls
  // log->GetCount() without a null check.
  if (!log) {
    log = std::make_shared<ActivityLog>();
    name = "Loading...";
  }

  widgets::FileProblemLine(dm, ACTIVITY_LOG_FILE);
  // The disk-refusal line comes before the kept-sessions line; each one is drawn in red only when
  // it is non-empty.
  for (const std::string& line : {UnsavedSessionsText(dm.GetUnsavedWork()),
                                  KeptSessionsText(dm.GetKeptSessionCount(), dm.GetRefusedSessionCount())}) {
    if (line.empty()) continue;
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.1f, 0.1f, 1.0f));
    ImGui::TextWrapped("%s", line.c_str());
    ImGui::PopStyleColor();
  }
  // This outer disabled scope covers the whole section while the activity log is busy. The inner
  // scope for `waiting` must be closed before this one ends.
  ImGui::BeginDisabled(dm.IsActivityLogBusy());
  const bool waiting = dm.IsFitnessTrackerWaiting();
  std::string title = "Current Session";
  if (waiting) {
    title += " (Loading...)";
  } else if (dm.IsFitnessSessionPaused()) {
    title += " (Paused)";
  }
  ImGui::BeginDisabled(waiting);
  widgets::TextSeparator(title.c_str());
  DrawSessionTracker(present, log, index, metric, config);
  ImGui::EndDisabled();
  widgets::TextSeparator(("All-Time Metrics (" + name + ")").c_str());
  DrawAllTimeMetrics(present, log, index, metric);
  if (showFitnessLog) {
    widgets::TextSeparator(("Fitness Log (" + name + ")").c_str());
    DrawActivityLogTable(present, log, index, metric);
  }
  ImGui::EndDisabled();
}

// Shows live session values and three option toggles, starts a session from the button or from
// auto start, and on End opens the popup that saves, discards or resumes the session.
void GUIContext::DrawSessionTracker(bool /*profilePresent*/, data_manager::ActivityLogPtr /*log*/, size_t index,
                                    bool metric, config::ConfigData& config) {
  GUIContext& ui = *this;
  const float s = dpiScale;
  FitnessPageState& st = fitnessPage;
  data_manager::DeviceDataManager& dm = dataManager;
  const bool active = dm.IsFitnessSessionActive();
  const bool paused = dm.IsFitnessSessionPaused();
  const bool waiting = dm.IsFitnessTrackerWaiting();
  // A snapshot taken on every frame; when no session is active, `values` shows "-" instead of
  // these numbers.
  const data_manager::FitnessSessionData session = dm.GetFitnessSessionData();
  bool save = true;
  bool autoPause = true;
  // The toggles edit these local copies. SetFitnessOptions writes them back on every frame, and
  // config is changed only when a toggle reports a change.
  dm.GetFitnessOptions(&save, &autoPause);

  bool started = false;
  bool endPressed = false;
  if (ImGui::BeginTable("FitnessTable", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoBordersInBody,
                        ImVec2(400.0f * s, 0.0f))) {
    for (const char* col : {"Col1", "Col2", "Col3"}) ImGui::TableSetupColumn(col, ImGuiTableColumnFlags_WidthStretch);
    const auto headers = [](const char* a, const char* b, const char* c) {
      ImGui::TableNextRow();
      for (const char* t : {a, b, c}) {
        ImGui::TableNextColumn();
        CenteredText(t, true, false);
      }
    };
    const auto values = [&](const std::string& a, const std::string& b, const std::string& c, bool pulse_b) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      CenteredText(active ? a.c_str() : "-", false, false);
      ImGui::TableNextColumn();
      // The Time cell pulses only while an active session is paused.
      CenteredText(active ? b.c_str() : "-", false, active && pulse_b);
      ImGui::TableNextColumn();
      CenteredText(active ? c.c_str() : "-", false, false);
    };
    headers("Current Speed", "Time", "Calories Burned");
    values(FormatSpeed(session.speed, metric), FormatDuration(static_cast<double>(session.duration)),
           FormatCalories(session.calories), paused);
    headers("Avg. Speed", "Distance", "Avg. Calories");
    values(FormatSpeed(session.average_speed, metric), FormatDistance(session.distance, metric),
           FormatCaloriesPerMinute(session.calories_per_second), false);
    headers("Save Session", "Auto Start", "Auto Pause");
    ImGui::TableNextRow();
    const float toggleWidth = 42.0f * s;
    const auto centre = [&]() {
      const float offset = (ImGui::GetContentRegionAvail().x - toggleWidth) * 0.5f;
      if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
    };
    ImGui::TableNextColumn();
    centre();
    if (StyledToggle("##savesession", &save)) config.should_save = save;
    ImGui::TableNextColumn();
    centre();
    // Auto start is bound directly to the config field, with no copy kept in the data manager.
    StyledToggle("##autostart", &config.auto_start);
    ImGui::TableNextColumn();
    centre();
    if (StyledToggle("##autopause", &autoPause)) config.auto_pause = autoPause;
    // A 5-pixel spacer row between the toggles and the button.
    ImGui::TableNextRow(0, 5.0f);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(1);
    const float buttonWidth = 120.0f * s;
    const float offset = (ImGui::GetContentRegionAvail().x - buttonWidth) * 0.5f;
    if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
    // The single middle cell holds one button chosen by state: a placeholder while the tracker is
    // waiting, Start when no session is active, and End while one is.
    if (waiting) {
      ImGui::Button("Loading...", ImVec2(buttonWidth, 0));
    } else if (!active) {
      if (ImGui::Button("Start Session", ImVec2(buttonWidth, 0))) started = true;
    } else if (ImGui::Button("End Session", ImVec2(buttonWidth, 0))) {
      endPressed = true;
    }
    // Not while a profile change is on its way (the Start button is disabled then).
    if (!started && config.auto_start && !active && !waiting && !dm.IsProfileChanging()) started = true;
    // StartFitnessSession is called at most once per frame, whether started by the button or by
    // auto start.
    if (started) dm.StartFitnessSession();
    ImGui::EndTable();
  }
  // End Session shows only while a session runs, Start only while none does: never both.
  if (endPressed) {
    // Tracking is stopped before the user chooses. The popup then finishes the session (saved or
    // discarded) or resumes it through ContinueFitnessSession.
    dm.EndFitnessSession();
    ImGui::OpenPopup("End Session?");
    // The note is cleared only when the popup opens, so text typed into it survives the following
    // frames.
    st.note[0] = '\0';
  }
  dm.SetFitnessOptions(save, autoPause);
  // Skipped on the frame the session was started, so the first update comes one frame later.
  if (!started && dm.IsFitnessSessionActive()) dm.UpdateFitnessSession();
  // Called after OpenPopup and at the same ID level, which lets the modal find the popup it
  // opened.
  DrawEndSessionPopup(ui, index, save);
}

// Shows the profile's summed time, distance and calories, or zeros when no profile is present.
void GUIContext::DrawAllTimeMetrics(bool profilePresent, data_manager::ActivityLogPtr log, size_t /*profileIndex*/,
                                    bool metric) {
  const float s = dpiScale;
  // Kept by the list: summing (or copying) every activity on each drawn frame stalls the window
  // with a long log.
  const data_manager::ActivityTotals totals = profilePresent && log ? log->GetTotals() : data_manager::ActivityTotals{};
  // The totals are converted to float before being passed to the formatters.
  const float duration = totals.durationSeconds;
  const float distance = totals.distanceMeters;
  const float calories = totals.calories;
  // ImGui requires EndTable only after BeginTable succeeds, so a hidden table returns early
  // without it.
  if (!ImGui::BeginTable("MetricsTable", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoBordersInBody,
                         ImVec2(400.0f * s, 0.0f))) {
    return;
  }
  for (const char* col : {"Time", "Distance", "Calories"}) ImGui::TableSetupColumn(col, ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableNextRow();
  for (const char* t : {"Total Time", "Total Distance", "Total Calories"}) {
    ImGui::TableNextColumn();
    CenteredText(t, true, false);
  }
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  CenteredText(FormatDuration(duration).c_str(), false, false);
  ImGui::TableNextColumn();
  CenteredText(FormatDistance(distance, metric).c_str(), false, false);
  ImGui::TableNextColumn();
  CenteredText(FormatCalories(calories).c_str(), false, false);
  ImGui::EndTable();
}

// Draws Delete All and CSV export, one page of the log with the newest activity first, a row of
// page buttons, and finally the modals these controls open.
void GUIContext::DrawActivityLogTable(bool /*profilePresent*/, data_manager::ActivityLogPtr log, size_t index,
                                      bool metric) {
  const float s = dpiScale;
  FitnessPageState& st = fitnessPage;
  data_manager::DeviceDataManager& dm = dataManager;
  // Stored for the delete preview, which draws its row from DrawActivityLogPopups without this
  // parameter.
  st.metric = metric;
  const int count = static_cast<int>(log->GetCount());
  const int pages = ActivityPageCount(count);
  const int last = pages - 1;
  // Switching profiles sends the pager back to the first page.
  if (static_cast<int>(index) != st.pageProfile) {
    st.pageProfile = static_cast<int>(index);
    st.page = 0;
  }
  // Keeps the page valid after deletions shrink the log.
  st.page = std::clamp(st.page, 0, last);

  if (widgets::RedButton("Delete All##activity", ImVec2(200.0f * s, 0))) ImGui::OpenPopup("Delete All Activities?");
  ImGui::SameLine();
  if (ImGui::Button("Download CSV##activity", ImVec2(200.0f * s, 0))) {
    // An empty path is treated as a failure. If no error text was set either, no modal opens.
    st.exportedPath = ExportActivityLogCsv(log);
    if (!st.exportedPath.empty()) {
      ImGui::OpenPopup("Download Complete");
    } else if (!st.exportError.empty()) {
      ImGui::OpenPopup("Export Failed");
    }
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  const float tableWidth = 900.0f * s;
  if (ImGui::BeginTable("ActivityTable", 8,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingFixedFit |
                            ImGuiTableFlags_NoHostExtendX,
                        ImVec2(tableWidth, 0.0f))) {
    ImGui::TableSetupColumn(kLogColumns[0], ImGuiTableColumnFlags_WidthStretch);
    for (int c = 1; c <= 3; ++c) ImGui::TableSetupColumn(kLogColumns[c], ImGuiTableColumnFlags_WidthFixed, 80.0f * s);
    ImGui::TableSetupColumn(kLogColumns[4], ImGuiTableColumnFlags_WidthFixed, 100.0f * s);
    ImGui::TableSetupColumn(kLogColumns[5], ImGuiTableColumnFlags_WidthFixed, 100.0f * s);
    ImGui::TableSetupColumn(kLogColumns[6], ImGuiTableColumnFlags_WidthFixed, 120.0f * s);
    ImGui::TableSetupColumn(kLogColumns[7], ImGuiTableColumnFlags_WidthFixed, 70.0f * s);
    HeaderRow(8);
    // Pages count backwards from the end of the log. For example, with count 25 and
    // kActivitiesPerPage of 10, page 0 shows positions 24 to 15 and page 2 shows 4 to 0, where the
    // pos >= 0 test stops the loop.
    const int top = count - 1 - kActivitiesPerPage * st.page;
    for (int pos = top; pos > top - kActivitiesPerPage && pos >= 0; --pos) {
      const data_manager::ActivityPtr activity = log->GetAt(static_cast<size_t>(pos));
      // A missing entry is skipped without drawing a row, so that page shows fewer rows.
      if (!activity) continue;
      ImGui::TableNextRow(0, 30.0f);
      ActivityCells(*activity, metric);
      ImGui::TableSetColumnIndex(7);
      // The activity id gives each row's "Delete" button its own ID.
      ImGui::PushID(activity->id);
      const float offset = (ImGui::GetContentRegionAvail().x - 70.0f * s) * 0.5f;
      if (offset > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
      if (widgets::RedButton("Delete", ImVec2(70.0f * s, 0))) {
        // Only a flag is set here; OpenPopup is called after EndTable, outside this PushID, so
        // that the modal drawn at the outer level finds it.
        st.pendingDeleteId = activity->id;
        st.openDeletePopup = true;
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (st.openDeletePopup) {
    st.openDeletePopup = false;
    ImGui::OpenPopup("Delete Activity?");
  }

  // Page row.
  const PageButtons b = PageButtonsFor(st.page, pages);
  // Buttons are twice as wide when page numbers can reach three digits.
  const float width = (pages >= 100 ? 64.0f : 32.0f) * s;
  // Two arrows, plus the optional ellipses, plus the window. For example, first=3, last=7 with
  // both ellipses gives 2 + 1 + 5 + 1 = 9.
  const int n = 2 + (b.start ? 1 : 0) + (b.last - b.first + 1) + (b.end ? 1 : 0);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float x = ImGui::GetCursorPosX();
  // Centres the row under the table: 9 buttons of width 32 with spacing 8 take 352, so at scale 1
  // the offset is (900 - 352) / 2 = 274. The max keeps a row wider than the table from moving left
  // of the cursor.
  ImGui::SetCursorPosX(std::max(x, x + (tableWidth - (n * width + (n - 1) * spacing)) * 0.5f));
  // The click target is collected in `next` and applied only after every button is drawn, so the
  // highlight stays on one page for the whole frame.
  int next = st.page;
  ImGui::BeginDisabled(st.page == 0);
  if (ImGui::Button("<##prevpage", ImVec2(width, 0))) next = st.page - 1;
  ImGui::EndDisabled();
  if (b.start) {
    ImGui::SameLine();
    if (ImGui::Button("...##start", ImVec2(width, 0))) next = 0;
  }
  for (int i = b.first; i <= b.last; ++i) {
    ImGui::SameLine();
    const std::string label = std::to_string(i + 1) + "##pagenum" + std::to_string(i);
    // The current page's button keeps the accent colour in every state, and clicking it changes
    // nothing.
    if (i == st.page) {
      const ImVec4 accent = AccentColor();
      ImGui::PushStyleColor(ImGuiCol_Button, accent);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, accent);
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, accent);
      ImGui::Button(label.c_str(), ImVec2(width, 0));
      ImGui::PopStyleColor(3);
    } else if (ImGui::Button(label.c_str(), ImVec2(width, 0))) {
      next = i;
    }
  }
  if (b.end) {
    ImGui::SameLine();
    if (ImGui::Button("...##end", ImVec2(width, 0))) next = last;
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(st.page == last);
  if (ImGui::Button(">##nextpage", ImVec2(width, 0))) next = st.page + 1;
  ImGui::EndDisabled();
  // Clamped again because a click such as the arrows could name a page outside the range.
  st.page = std::clamp(next, 0, last);

  DrawActivityLogPopups(dm, st, s, log, index, count, openPath);
}

// Runs the export, stores its error text in fitnessPage.exportError for the Export Failed modal,
// and returns the path as a string, which the caller treats as a failure when empty.
std::string GUIContext::ExportActivityLogCsv(data_manager::ActivityLogPtr log) {
  const ExportResult result = ExportActivityLogToDownloads(log);
  fitnessPage.exportError = result.error;
  return result.path.string();
}

}  // namespace vantrel::gui
