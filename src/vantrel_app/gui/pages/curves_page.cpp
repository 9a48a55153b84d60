// The Curves section of the Sensor Settings tab: switching, loading, sharing and importing speed
// curves, editing the local curve's fields and points in the plot, calibration from the live
// pulse rate, and the save/reset/delete popups. Every change goes through the data manager.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "vantrel/common/constants.h"
#include "vantrel/common/logger.h"
#include "vantrel/data_manager/record_fields.h"
#include "vantrel/data_manager/share_text.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/page_widgets.h"
#include "vantrel/gui/plot.h"
#include "vantrel/gui/widgets.h"
#include "vantrel/gui/sensor_settings_rules.h"

namespace vantrel::gui {
namespace {

using data_manager::SyncState;

// The largest signed 16-bit value. It is the top of the plot's joystick range and the limit for
// every dragged or typed point.
constexpr int kJoystickMax = 32767;
// In unscaled pixels: dpiScale is not applied to the divider.
constexpr float kVerticalDividerHeight = 60.0f;

// The index in this list is stored directly as the curve's sprint mode.
const char* const kSprintModeItems[] = {"None", "Hold", "Toggle"};
const char* const kNotSupportedItem[] = {"Not Supported"};

constexpr const char* kNameHelp = "Edit this field to create new curves, or switch curves in the dropdown above.";
constexpr const char* kSprintButtonHelp =
    "Use this to set the Xbox Controller Sprint Button.\nThis is only active if you are in Virtual Gamepad mode.";
constexpr const char* kSprintModeHelp =
    "Choose your sprint mode.\n\n"
    "  None turns off Sprint.\n\n"
    "  Hold holds down the sprint button for as long as you are sprinting (Default).\n\n"
    "  Toggle briefly presses the sprint button when you start and stop sprinting.";
constexpr const char* kMaxPulsesHelp =
    "Max Pulses are the number of sensor pulses corresponding to a maximum joystick value.\n"
    "Use the Calibrate button to find what's comfortable for you.";
constexpr const char* kPlotHelp =
    "The Speed Curve allows you to customize your joystick output at different speeds.\n"
    "Drag each curve point along the y-axis to adjust your curve until your in-game movement feels just right!\n\n"
    "Pro Tip: Use the Calibrate button to see what real-life speeds will reach each of the 5 curve points, your "
    "Deadzone,\nand your Sprint threshold.\n\n"
    "Deadzone: The joystick deadzone is the minimum value that the Vantrel will output. Pulse speeds below the\n"
    "Deadzone line will output exactly this value.\n\n"
    "Sprint: When you reach this value, your Vantrel will press your Sprint Button according to your Sprint Mode.";

// Goes through GetColorU32, so the style's global alpha is applied to the given alpha.
ImU32 Color(float r, float g, float b, float a) { return ImGui::GetColorU32(ImVec4(r, g, b, a)); }

using data_manager::DeviceDataManager;
using data_manager::NameOf;
using data_manager::SetName;


// The curve plot: the seven points, the sprint and deadzone lines, the reverse line, the point
// labels with their value popups and the drag points. Returns whether anything changed; the
// curve's sprint threshold and deadzone are written here, the points into ys.
bool DrawCurvePlot(QV_API::CurveData& curve, double (&ys)[7], bool reverse, float s, CurvesPageState& st,
                   ImVec2& help_pos) {
  // The x positions are sixths of the max pulses, so 6 pulses gives 0, 1, 2 … 6. The caller fixes
  // points 0 and 6 to 0 and kJoystickMax, and only points 1–5 can be edited here.
  bool modified = false;
  const double mp = curve.maxpulses;
  double xs[7];
  for (int i = 0; i < 7; ++i) xs[i] = mp * i / 6.0;
  // The reverse plot is wider to fit the negative half.
  const float width = (reverse ? 850.0f : 600.0f) * s;
  const float height = 400.0f * s;

  // The child region opened here and its pushed padding are closed by DrawCurvesSection (EndChild,
  // PopStyleVar), after it places the help marker inside the child.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::BeginChild("CurvePlotRegion", ImVec2(width + 60.0f * s, height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  plot::PlotSetup setup;
  setup.title = NameOf(curve);
  setup.size = ImVec2(width, height);
  setup.padding = ImVec2(20.0f, 20.0f);
  setup.x_limits = {reverse ? -mp : 0.0, mp};
  // The y range extends 200·s beyond 0 and the joystick maximum, so lines at either end stay
  // visible.
  setup.y_limits = {-200.0 * s, kJoystickMax + 200.0 * s};
  setup.x.label = "Pulses";
  setup.x.tick_format = "%.1f";
  // The mirrored ticks run from −xs[6] to −xs[1]. The positive ticks are then appended, so 0
  // appears once.
  if (reverse) {
    for (int i = 6; i >= 1; --i) setup.x.ticks.push_back(-xs[i]);
  }
  setup.x.ticks.insert(setup.x.ticks.end(), xs, xs + 7);
  setup.y.label = "Joystick Value";
  // The right gutter is wide enough for the longest tag, "Deadzone".
  setup.right_gutter = ImGui::CalcTextSize("Deadzone").x + 12.0f;
  {
    plot::Plot p("##curveplot", setup);
    const ImU32 tag = Color(0.9f, 0.9f, 0.9f, 0.9f);
    char text[32];
    // A threshold line dragged over the joystick range, with its value tagged at the right.
    const auto thresholdLine = [&](const char* id, int32_t& field, ImU32 color, const char* name) {
      double value = field;
      if (p.DragLineY(id, &value, color, 3.0f * s, {0.0, kJoystickMax})) {
        field = static_cast<int32_t>(value);
        modified = true;
      }
      std::snprintf(text, sizeof text, "%s\n%d", name, static_cast<int>(value));
      p.TagY(value, tag, text);
    };
    thresholdLine("##sprintline", curve.sprintthreshold, Color(1.0f, 0.7f, 0.7f, 1.0f), "Sprint");
    thresholdLine("##deadzoneline", curve.deadzone, Color(0.7f, 0.7f, 1.0f, 1.0f), "Deadzone");

    const ImU32 line = Color(0.5f, 0.5f, 0.5f, 1.0f);
    const float weight = 3.0f * s;
    // Reverse modes: 0 draws a vertical line at 0 up to full, then full across the negative side.
    // 1 is a diagonal from full at −mp down to 0. 2 mirrors the forward curve. 4 is flat at zero.
    // Any other value, 3 included, shows the warning text.
    if (reverse) {
      switch (curve.reversemode) {
        case 0: {
          const double seg0x[] = {0.0, 0.0}, seg0y[] = {0.0, kJoystickMax};
          const double seg1x[] = {-mp, 0.0}, seg1y[] = {kJoystickMax, kJoystickMax};
          p.Line(seg0x, seg0y, 2, line, weight);
          p.Line(seg1x, seg1y, 2, line, weight);
          break;
        }
        case 1: {
          const double rx[] = {-mp, 0.0}, ry[] = {kJoystickMax, 0.0};
          p.Line(rx, ry, 2, line, weight);
          break;
        }
        case 2: {
          double nx[7];
          for (int i = 0; i < 7; ++i) nx[i] = -xs[i];
          p.Line(nx, ys, 7, line, weight);
          break;
        }
        case 4: {
          const double rx[] = {-mp, 0.0}, ry[] = {0.0, 0.0};
          p.Line(rx, ry, 2, line, weight);
          break;
        }
        default:
          p.TextAt(-mp * 0.5, kJoystickMax * 0.5, ImGui::GetColorU32(ImGuiCol_Text), "Unsupported curve mode!");
          break;
      }
    }
    p.Line(xs, ys, 7, line, weight);

    // Labels for points 1–5 sit 2000·s above the point, or below it once the value reaches 30000,
    // so they stay inside the plot. At s = 1, a point at 31000 puts its label at 29000.
    for (int i = 1; i <= 5; ++i) {
      const int rounded = static_cast<int>(std::lround(ys[i]));
      std::snprintf(text, sizeof text, "%d", rounded);
      const double label_y = ys[i] >= 30000.0 ? ys[i] - 2000.0 * s : ys[i] + 2000.0 * s;
      const ImVec2 centre = p.ToPixel(xs[i], label_y);
      const ImVec2 ts = ImGui::CalcTextSize(text);
      const ImVec2 min(centre.x - ts.x * 0.5f - 4.0f, centre.y - ts.y * 0.5f - 2.0f);
      const ImVec2 max(centre.x + ts.x * 0.5f + 4.0f, centre.y + ts.y * 0.5f + 2.0f);
      p.DrawList()->AddText(ImVec2(centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f),
                            ImGui::GetColorU32(ImGuiCol_Text), text);
      char id[32];
      std::snprintf(id, sizeof id, "##tedit_%d", i);
      const ImVec2 keep = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos(min);
      // An invisible button covering the label opens the popup with the same id.
      if (ImGui::InvisibleButton(id, ImVec2(max.x - min.x, max.y - min.y))) ImGui::OpenPopup(id);
      if (ImGui::IsItemHovered()) p.DrawList()->AddRect(min, max, IM_COL32(0, 115, 230, 180), 2.0f, 0, 1.0f);
      // The cursor is restored, so the invisible button does not move the layout that follows.
      ImGui::SetCursorScreenPos(keep);
      if (ImGui::BeginPopup(id)) {
        // The value is seeded only on the popup's first frame, so typing is not reset each frame.
        if (ImGui::IsWindowAppearing()) st.pointValue = st.pointStart = rounded;
        ImGui::SetNextItemWidth(160.0f * s);
        // The value is clamped and written into ys as it is typed.
        if (ImGui::InputInt("##val", &st.pointValue, 100, 1000)) {
          st.pointValue = static_cast<int>(plot::ClampValue(st.pointValue, 0, kJoystickMax));
          ys[i] = st.pointValue;
          modified = true;
        }
        ImGui::SameLine();
        const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
        // OK or Enter writes the clamped value only if it differs from the value the popup opened
        // with.
        if (ImGui::Button("OK##ok") || enter) {
          const int value = static_cast<int>(plot::ClampValue(st.pointValue, 0, kJoystickMax));
          if (value != st.pointStart) {
            ys[i] = value;
            modified = true;
          }
          ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
      }
    }
    for (int i = 1; i <= 5; ++i) {
      char id[32];
      // The drag ids are "##point3" to "##point7", with the number offset by 2 from the point
      // index.
      std::snprintf(id, sizeof id, "##point%d", i + 2);
      double y = ys[i];
      if (p.DragPointY(id, xs[i], &y, Color(0.0f, 0.45f, 0.9f, 1.0f), 10.0f * s, {0.0, kJoystickMax})) {
        ys[i] = y;
        modified = true;
      }
    }
    // The help marker's position: the plot area's right edge, 25·s above its top, in screen
    // coordinates.
    help_pos = ImVec2(p.AreaMax().x, p.AreaMin().y - 25.0f * s);
  }
  return modified;
}

void DrawCalibrationPlot(const QV_API::CurveData& curve, float pulse_rate, float session_max) {
  plot::PlotSetup setup;
  setup.size = ImVec2(0.0f, 100.0f);
  setup.padding = ImVec2(0.0f, 0.0f);
  const double mp = curve.maxpulses;
  // The range widens past the max pulses once the session peak is high enough. With max pulses 40
  // and a peak of 50, the axis runs to 55.
  setup.x_limits = {0.0, std::max(mp, 1.1 * session_max)};
  setup.y_limits = {0.0, 1.0};
  setup.x.tick_labels = setup.y.tick_labels = false;
  setup.x.grid = setup.y.grid = false;
  plot::Plot p("##CalibPlot", setup);
  // The green bar fills from 0 up to the current pulse rate.
  p.FilledRect(0.0, 0.0, pulse_rate, 1.0, IM_COL32(130, 230, 90, 150));
  for (int i = 1; i <= 5; ++i) p.VerticalLine(mp * i / 6.0, Color(0.2f, 0.4f, 1.0f, 1.0f), 3.0f);
  const ImU32 tag = Color(0.9f, 0.9f, 0.9f, 0.9f);
  // Joystick thresholds are turned into pulses in proportion. A deadzone of 6553 with 30 max
  // pulses lands near 6.0.
  const double deadzone = curve.deadzone / double(kJoystickMax) * mp;
  const double sprint = curve.sprintthreshold / double(kJoystickMax) * mp;
  p.VerticalLine(deadzone, Color(0.7f, 0.7f, 1.0f, 1.0f), 4.0f);
  p.TagX(deadzone, tag, "Deadzone");
  p.VerticalLine(sprint, Color(1.0f, 0.7f, 0.7f, 1.0f), 4.0f);
  p.TagX(sprint, tag, "Sprint");
  p.VerticalLine(session_max, Color(1.0f, 0.2f, 0.2f, 1.0f), 4.0f);
  p.TagX(session_max, tag, "Max");
}

// Each modal's name must match the OpenPopup call from the buttons in DrawCurvesSection.
void DrawCurvePopups(DeviceDataManager& dm, CurvesPageState& st, float s, QV_API::CurveData& curve,
                     const std::string& name, int magnets, float pulse_rate) {
  if (widgets::BeginFixedModal("Delete Curve?", 600.0f * s)) {
    // Deletion is offered only while more than one curve exists.
    if (widgets::DeletePopupBody("curve", "crv", name, dm.GetCurveCount() > 1, s)) dm.DeleteCurve();
    ImGui::EndPopup();
  }
  if (widgets::BeginFixedModal("Reset Curve?", 600.0f * s)) {
    if (widgets::ResetPopupBody("crv", name, s)) dm.ResetLocalCurve();
    ImGui::EndPopup();
  }

  if (widgets::BeginFixedModal("Share Curve", 800.0f * s)) {
    // On opening, the copy notice is reset and the share text is built once. If packing fails, the
    // popup closes.
    if (ImGui::IsWindowAppearing()) {
      st.copyTime = -1.0;
      if (!data_manager::CurveToShareText(&curve, &st.shareText, magnets)) {
        GetLogger()->error("Failed to pack curve to share");
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::TextUnformatted("Copy the text below to share this curve!");
    ImGui::Spacing();
    ImGui::SetNextItemWidth(700.0f * s);
    // Read-only, so the buffer is never written. The size passed counts the terminator.
    ImGui::InputText("##sharecode", st.shareText.data(), st.shareText.size() + 1, ImGuiInputTextFlags_ReadOnly);
    // "Copied!" shows for 2 s after a copy. Otherwise an empty line of the same height keeps the
    // layout from jumping.
    if (st.copyTime >= 0.0 && ImGui::GetTime() - st.copyTime < 2.0) {
      ImGui::TextUnformatted("Copied!");
    } else {
      ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
    }
    ImGui::Separator();
    widgets::CenterButtons(300.0f * s);
    if (ImGui::Button("Copy##shrcrv", ImVec2(150.0f * s, 0))) {
      ImGui::SetClipboardText(st.shareText.c_str());
      st.copyTime = ImGui::GetTime();
    }
    ImGui::SameLine();
    if (ImGui::Button("OK##shrcrv", ImVec2(150.0f * s, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  if (widgets::BeginFixedModal("Import Curve", 800.0f * s)) {
    // Importing is offered only when the current curve has no unsaved changes.
    if (dm.IsCurveSynced()) {
      ImGui::TextUnformatted("Enter the details for the new curve:");
      ImGui::Spacing();
      ImGui::TextUnformatted("Curve Name:");
      ImGui::SetNextItemWidth(200.0f * s);
      ImGui::InputText("##importname", st.importName, sizeof st.importName);
      // Checked every frame, so the hint appears while typing.
      const bool storable = data_manager::IsCommandSafeText(st.importName);
      if (!storable) widgets::RefusedTextHint();
      ImGui::TextUnformatted("Curve Import String:");
      ImGui::SetNextItemWidth(700.0f * s);
      ImGui::InputText("##importstring", st.importString, sizeof st.importString);
      if (!st.importError.empty()) ImGui::TextColored(ImVec4(1, 0, 0, 1), "%s", st.importError.c_str());
      ImGui::Separator();
      widgets::CenterButtons(300.0f * s);
      if (ImGui::Button("Import##impcrv", ImVec2(150.0f * s, 0))) {
        // Starts from a copy of the current curve, which CurveFromShareText then writes into.
        QV_API::CurveData imported = curve;
        // Checks run in order (empty name, text not storable, name in use, unreadable string), and
        // only the first failure is shown.
        if (st.importName[0] == '\0') {
          st.importError = "Name cannot be empty.";
        } else if (!storable) {
          st.importError = widgets::kNameHint;
        } else if (!dm.IsNewCurveName(st.importName) || dm.IsCurveNameTaken(st.importName)) {
          st.importError = "Curve name already in use.";
        } else if (!data_manager::CurveFromShareText(st.importString, &imported, magnets)) {
          st.importError = "Invalid import string.";
        } else {
          // The name is set after parsing, so the typed name wins over anything in the share text.
          SetName(imported, st.importName);
          dm.UpdateLocalCurve(imported);
          dm.SaveCurve();
          // Fields are cleared only on success. Cancel clears the error but keeps the typed name
          // and string for the next opening.
          st.importName[0] = '\0';
          st.importString[0] = '\0';
          st.importError.clear();
          ImGui::CloseCurrentPopup();
        }
      }
      ImGui::SameLine();
      if (ImGui::Button("Cancel##impcrv", ImVec2(150.0f * s, 0))) {
        st.importError.clear();
        ImGui::CloseCurrentPopup();
      }
    } else {
      ImGui::TextUnformatted("You have unsaved curve changes!");
      ImGui::TextUnformatted("Save or discard them in order to import a new curve.");
      ImGui::Separator();
      widgets::CloseButton("OK##impcrv", 150.0f * s);
    }
    ImGui::EndPopup();
  }

  if (widgets::BeginFixedModal("Calibration", 800.0f * s)) {
    // The peak restarts at zero each time the popup opens, then follows the highest pulse rate
    // seen.
    if (ImGui::IsWindowAppearing()) st.calibrationMax = 0.0f;
    if (pulse_rate > st.calibrationMax) st.calibrationMax = pulse_rate;
    ImGui::TextColored(widgets::WhiteOn(ImGuiCol_PopupBg), "How to calibrate:");
    ImGui::BulletText("Run at your max comfortable running speed.");
    ImGui::BulletText("The bar below tracks your peak pulses.");
    ImGui::BulletText("Click 'Update Curve' to save the peak as your new Max Pulses.");
    ImGui::Spacing();
    ImGui::Spacing();
    ImGui::Columns(5, "calib_info", false);
    ImGui::NextColumn();
    ImGui::TextUnformatted("Current Pulses:");
    ImGui::Text("%.1f Pulses", pulse_rate);
    ImGui::NextColumn();
    ImGui::NextColumn();
    ImGui::TextUnformatted("Session Max:");
    ImGui::Text("%.1f Pulses", st.calibrationMax);
    ImGui::Columns(1);
    ImGui::Spacing();
    ImGui::Spacing();
    DrawCalibrationPlot(curve, pulse_rate, st.calibrationMax);
    for (int i = 0; i < 4; ++i) ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    widgets::CenterButtons(300.0f * s);
    // Update stays disabled until a peak above 0.01 pulses has been seen.
    ImGui::BeginDisabled(st.calibrationMax <= 0.01f);
    if (ImGui::Button("Update Curve", ImVec2(150.0f * s, 0))) {
      // Only the local curve changes here. SaveCurve is not called.
      curve.maxpulses = st.calibrationMax;
      dm.UpdateLocalCurve(curve);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (widgets::RedButton("Discard", ImVec2(150.0f * s, 0))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace

void GUIContext::DrawCurvesSection(bool supportsReverse, data_frame::JoystickFrame& joystick) {
  const float s = dpiScale;
  CurvesPageState& st = curvesPage;
  DeviceDataManager& dm = dataManager;

  const SyncState curveState = dm.GetCurveState();
  // While the curve is unknown or being read, a placeholder named "Loading..." with 6 max pulses
  // is shown instead of the data manager's curve.
  const bool loading = curveState == SyncState::None || curveState == SyncState::Reading;
  QV_API::CurveData curve{};
  if (loading) {
    SetName(curve, "Loading...");
    curve.maxpulses = 6.0f;
  } else {
    curve = dm.GetLocalCurve();
  }
  const std::string name = NameOf(curve);
  // A name counts as new only outside loading. It enables "Save New" and disables Delete and
  // Reset.
  const bool newName = !loading && dm.IsNewCurveName(name);
  const int magnets = dm.GetMagnetCount();
  const char* saveLabel = loading ? "Save" : newName ? "Save New" : "Overwrite";

  // Switch Curves.
  widgets::FileProblemLine(dm, CURVES_FILE);
  // The whole switch/share/import block is greyed out while the curve set is busy.
  ImGui::BeginDisabled(dm.IsCurveSetBusy());
  widgets::TextSeparator("Switch Curves");
  ImGui::BeginGroup();
  {
    const auto names = dm.GetCurveNames();
    int current = static_cast<int>(dm.GetCurrentCurveIndex());
    ImGui::SetNextItemWidth(200 * s);
    // Picking a curve changes only the local selection. Clearing nameRefused lets the name field
    // show the newly picked curve.
    if (ImGui::Combo("##switchcurve", &current, names->data(), names->size())) {
      dm.UpdateLocalCurveSelection(static_cast<size_t>(current));
      st.nameRefused = false;
    }
  }
  ImGui::SameLine();
  // Load is enabled only while the local selection differs from the sensor's.
  ImGui::BeginDisabled(dm.GetCurveSetState() != SyncState::Modified);
  if (ImGui::Button("Load##curve", ImVec2(150 * s, 0))) dm.UpdateRemoteCurveSelection();
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(newName);
  if (widgets::RedButton("Delete##curve", ImVec2(150 * s, 0))) ImGui::OpenPopup("Delete Curve?");
  ImGui::EndDisabled();
  {
    const auto examples = dm.GetExampleCurveNames();
    int selected = static_cast<int>(dm.GetSelectedExampleCurve());
    ImGui::SetNextItemWidth(200 * s);
    if (ImGui::Combo("##switchexample", &selected, examples->data(), examples->size())) {
      dm.SelectExampleCurve(static_cast<size_t>(selected));
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Copy##example", ImVec2(150 * s, 0))) dm.ApplyExampleCurve();
  ImGui::EndGroup();
  ImGui::SameLine();
  {
    // The divider is drawn by hand, 1 px wide, and the 2 px Dummy reserves its space in the row.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 1.0f, at.y + kVerticalDividerHeight),
                                              ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy(ImVec2(2.0f, kVerticalDividerHeight));
  }
  ImGui::SameLine();
  ImGui::BeginGroup();
  if (ImGui::Button("Share##curve", ImVec2(150 * s, 0))) ImGui::OpenPopup("Share Curve");
  if (ImGui::Button("Import##curve", ImVec2(150 * s, 0))) ImGui::OpenPopup("Import Curve");
  ImGui::EndGroup();
  ImGui::EndDisabled();

  // Edit Curve.
  const bool editLocked = dm.IsCurveEditLocked();
  ImGui::BeginDisabled(editLocked);
  widgets::TextSeparator("Edit Curve");
  if (ImGui::Button(saveLabel, ImVec2(150 * s, 0))) dm.SaveCurve();
  ImGui::SameLine();
  // Reset is disabled for an unsaved new name, or when the curve already matches the sensor.
  ImGui::BeginDisabled(newName || curveState == SyncState::Synced);
  if (widgets::RedButton("Reset##curve", ImVec2(150 * s, 0))) ImGui::OpenPopup("Reset Curve?");
  ImGui::EndDisabled();
  ImGui::SameLine();
  // The field is refilled from the curve every frame, except after a refused edit, so the refused
  // text stays visible to correct.
  if (!st.nameRefused) std::snprintf(st.nameEdit, sizeof st.nameEdit, "%s", name.c_str());
  ImGui::SetNextItemWidth(200 * s);
  bool modified = false;
  if (ImGui::InputText("Curve Name", st.nameEdit, sizeof st.nameEdit)) {
    // A refused name (unsafe text or already taken) does not rename the curve. The hint names
    // whichever check failed.
    st.nameRefused = !data_manager::IsCommandSafeText(st.nameEdit) || dm.IsCurveNameTaken(st.nameEdit);
    if (!st.nameRefused) {
      SetName(curve, st.nameEdit);
      modified = true;
    }
  }
  HelpMarker(kNameHelp);
  if (st.nameRefused) {
    widgets::RefusedTextHint(data_manager::IsCommandSafeText(st.nameEdit) ? widgets::kTakenNameHint
                                                                          : widgets::kNameHint);
  }
  ImGui::Spacing();

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Sprint Button");
  ImGui::SameLine();
  // The combo's return value is ignored: the chosen index is turned back into a code each frame,
  // and the curve counts as modified only when that code differs.
  int button = SprintButtonComboIndex(curve.sprintbutton);
  ImGui::SetNextItemWidth(100 * s);
  ImGui::Combo("##sprintbutton", &button, kSprintButtonNames, kSprintButtonCount);
  HelpMarker(kSprintButtonHelp);
  const int32_t code = QV_API::SprintButtonCode(button);
  if (code != curve.sprintbutton) {
    curve.sprintbutton = code;
    modified = true;
  }
  ImGui::SameLine();
  ImGui::TextUnformatted("Sprint Mode");
  ImGui::SameLine();
  int mode = curve.sprintmode;
  ImGui::SetNextItemWidth(100 * s);
  if (ImGui::Combo("##sprintmode", &mode, kSprintModeItems, 3)) {
    curve.sprintmode = mode;
    modified = true;
  }
  HelpMarker(kSprintModeHelp);
  ImGui::SameLine();
  ImGui::TextUnformatted("Invert Y Axis");
  ImGui::SameLine();
  bool invert = curve.invertyaxis;
  if (StyledToggle("##inverty", &invert)) {
    curve.invertyaxis = invert;
    modified = true;
  }

  ImGui::BeginDisabled(!supportsReverse);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Reverse Mode");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(150 * s);
  if (supportsReverse) {
    int reverse = ReverseModeIndex(curve.reversemode);
    if (ImGui::Combo("##reversemode", &reverse, kReverseModeNames, kReverseModeCount)) {
      curve.reversemode = ReverseModeValue(reverse);
      modified = true;
    }
  } else {
    int none = 0;
    ImGui::Combo("##reversemode", &none, kNotSupportedItem, 1);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  float pulses = curve.maxpulses;
  ImGui::SetNextItemWidth(200 * s);
  // The slider's upper bound is maxPulsesSliderBound, and the empty format hides the slider's own
  // number. A typed value above the bound raises it, so the slider can show that value.
  if (ImGui::SliderFloat("##maxpulses", &pulses, kMinMaxPulses, maxPulsesSliderBound, "")) {
    curve.maxpulses = ClampSliderMaxPulses(pulses, maxPulsesSliderBound);
    modified = true;
  }
  ImGui::SameLine();
  // Re-read after the slider, so the box shows this frame's slider value.
  pulses = curve.maxpulses;
  ImGui::SetNextItemWidth(115 * s);
  if (ImGui::InputFloat("Max Pulses", &pulses, 0.1f, 1.0f, "%.1f")) {
    pulses = ClampTypedMaxPulses(pulses);
    maxPulsesSliderBound = std::max(maxPulsesSliderBound, pulses);
    curve.maxpulses = pulses;
    modified = true;
  }
  ImGui::SameLine();
  if (ImGui::Button("Calibrate", ImVec2(100 * s, 0))) ImGui::OpenPopup("Calibration");
  HelpMarker(kMaxPulsesHelp);

  widgets::SyncStatusLine(curveState, "curve", saveLabel);

  // The ends are fixed at 0 and kJoystickMax. Only entries 1–5 are written back into the curve.
  double ys[7] = {0.0, double(curve.y1), double(curve.y2), double(curve.y3), double(curve.y4), double(curve.y5),
                  double(kJoystickMax)};
  {
    ImVec2 helpAt;
    modified |= DrawCurvePlot(curve, ys, supportsReverse, s, st, helpAt);
    // Just above the plot's top right corner, in the plot region's own coordinates.
    const ImVec2 origin = ImGui::GetWindowPos();
    // helpAt is in screen coordinates. Subtracting the child's window position makes it
    // child-local, then it moves left by the icon width times s and right by 50·s.
    const float iconWidth = static_cast<float>(questionIcon.width);
    HelpMarker(kPlotHelp, ImVec2(helpAt.x - origin.x - iconWidth * s + 50.0f * s, helpAt.y - origin.y));
    // Closes the child region and the padding that DrawCurvePlot opened.
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }
  ImGui::EndDisabled();
  // Values are written back only if something changed and editing is still unlocked. They are
  // truncated to int, so 1234.9 becomes 1234.
  if (modified && !dm.IsCurveEditLocked()) {
    curve.y1 = static_cast<int32_t>(ys[1]);
    curve.y2 = static_cast<int32_t>(ys[2]);
    curve.y3 = static_cast<int32_t>(ys[3]);
    curve.y4 = static_cast<int32_t>(ys[4]);
    curve.y5 = static_cast<int32_t>(ys[5]);
    dm.UpdateLocalCurve(curve);
  }

  // The popups get the curve with this frame's edits, and use the live joystick value as the pulse
  // rate for calibration.
  DrawCurvePopups(dm, st, s, curve, name, magnets, joystick.value);
}

}  // namespace vantrel::gui
