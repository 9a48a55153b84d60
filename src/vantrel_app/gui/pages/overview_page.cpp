// The "Overview" tab: the joystick gauge, one status row per output path, and on the right the
// quick curve and profile switches with the fitness controls, or the driver's joystick entries
// while it sends them back.
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <imgui_internal.h>

#include "vantrel/common/enums.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/overview_status.h"
#include "vantrel/gui/page_widgets.h"

namespace vantrel::gui {
namespace {

// Shown through a help marker only when the configured movement mode is BodyRelative.
constexpr const char* kBodyRelativeHelp =
    "To activate Body Relative movement, you need to calibrate your neutral position.\n"
    "Stand on the treadmill and look straight forward.\n"
    "Press both thumbstick buttons and both triggers at the same time to calibrate.\n"
    "Now, you can look around while walking, but your body will move in the direction of your feet.\n\n"
    "Body Relative movement only works with Headset Relative (HMD) in-game movement settings.";

// One quick switch: a combo over the set's names that changes the local choice, and a button
// that sends it to the sensor, enabled only while the set is Modified. All disabled while busy.
struct QuickSwitch {
  // Heading text, drawn by TextSeparator with a rule running to the right edge.
  const char* title;
  // ImGui ID for the combo; the leading "##" hides the label. The two switches need different IDs
  // because they share one window.
  const char* comboId;
  // The visible text is "Load"; the part after "##" keeps the curve and profile buttons apart in
  // ImGui's ID stack.
  const char* loadId;
  const char* help;
  bool busy;
  // ImGui::Combo takes an array of const char*, so the list's data() is passed straight in. The
  // shared pointer keeps those strings alive while the combo reads them.
  std::shared_ptr<const data_manager::NameList> names;
  // Index the combo shows; the caller chooses it with the `shown` lambda in DrawOverviewTab.
  size_t current;
  // Only Modified enables the Load button.
  data_manager::SyncState state;
  // Called with the new index only when the user picks an entry.
  std::function<void(size_t)> select;
  // Called when Load is pressed; it sends the local choice to the sensor.
  std::function<void()> load;
};

// Disabled blocks nest: the outer block covers everything while busy, and the inner one covers
// only Load. Every BeginDisabled must be closed, in reverse order, before returning.
void DrawQuickSwitch(GUIContext& context, const QuickSwitch& q) {
  const float s = context.dpiScale;
  ImGui::BeginDisabled(q.busy);
  widgets::TextSeparator(q.title);
  // Combo edits an int, so a local copy is used and the struct stays const. The new choice reaches
  // the data manager only through select.
  int current = static_cast<int>(q.current);
  ImGui::SetNextItemWidth(200.0f * s);
  // The current >= 0 check stops a negative index from turning into a huge size_t when cast.
  if (ImGui::Combo(q.comboId, &current, q.names->data(), q.names->size()) && current >= 0) {
    q.select(static_cast<size_t>(current));
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(q.state != data_manager::SyncState::Modified);
  if (ImGui::Button(q.loadId, ImVec2(150.0f * s, 0.0f))) q.load();
  ImGui::EndDisabled();
  context.HelpMarker(q.help);
  ImGui::EndDisabled();
}

// The count includes every entry, but only entries that are JoystickFrames get a line. The count
// can therefore be larger than the number of lines.
void DrawJoystickDebug(const data_frame::DataFrame& frame) {
  char count[64];
  std::snprintf(count, sizeof(count), "Number of joystick overrides: %zu", frame.entries.size());
  ImGui::TextUnformatted(count);
  ImGui::TextUnformatted("Joystick Debug");
  ImGui::Separator();
  for (const auto& [name, data] : frame.entries) {
    // dynamic_cast filters out entries of other frame types, which are skipped below.
    const auto* joystick = dynamic_cast<const data_frame::JoystickFrame*>(data.get());
    if (joystick == nullptr) continue;
    // The sprint flag is printed as "click". Booleans are shown as T or F.
    ImGui::Text("%s: x: %.3f y: %.3f click: %c touch: %c", name.c_str(), joystick->x, joystick->y,
                joystick->sprint ? 'T' : 'F', joystick->touch ? 'T' : 'F');
  }
}

}  // namespace

// Lays out three columns: gauge and status rows, an empty 10-pixel spacer, and the interface
// column. The interface column shows the driver's joystick entries whenever there are any, and the
// quick switches and fitness controls otherwise.
void GUIContext::DrawOverviewTab(config::ConfigData& config, app_state::AppState& state,
                                 data_frame::JoystickFrame& joystick, data_frame::DataFrame& frame) {
  const float s = dpiScale;
  DrawUpdateBanner(state);
  // ImGui requires EndTable only when BeginTable returned true, so a false result returns without
  // it.
  if (!ImGui::BeginTable("MainLayout", 3, ImGuiTableFlags_None)) return;
  ImGui::TableSetupColumn("##Visuals", ImGuiTableColumnFlags_WidthFixed, 450.0f * s);
  ImGui::TableSetupColumn("##Separator", ImGuiTableColumnFlags_WidthFixed, 10.0f * s);
  ImGui::TableSetupColumn("##Interface", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableNextRow();
  ImGui::TableNextColumn();

  ImDrawList* drawList = ImGui::GetWindowDrawList();
  // At dpiScale 1 these factors give a 100-pixel ring and a 40-pixel knob. The ring is greyed when
  // config.is_active is false.
  DrawJoystickGauge(drawList, ImGui::GetCursorScreenPos(), config.is_active, joystick.x, joystick.y,
                    joystick.sprint, joystick.touch, s, 100.0f, 0.4f, 2.0f, 2.0f, 10.0f, 10.0f, 50.0f, 5.0f);
  ImGui::Spacing();
  ImGui::Spacing();
  // Each row reserves its own height with a Dummy, so rows stack downward. The reference capture
  // is safe because DrawStatusRow calls the tooltip before it returns.
  for (const StatusRow& row : OverviewStatusRows(config, state)) {
    DrawStatusRow(drawList, ImGui::GetCursorScreenPos(), row.label.c_str(), row.icon,
                  [&row](int32_t) { return row.Tooltip(); }, 15.0f, 3.0f, 8.0f);
  }
  ImGui::Spacing();
  // movement_mode is stored as an int, so the enum is cast for the comparison.
  if (config.movement_mode == static_cast<int>(MovementMode::BodyRelative)) {
    ImGui::TextUnformatted("Body-Relative movement active.");
    HelpMarker(kBodyRelativeHelp);
  }

  // Two steps: past the spacer column into the interface column.
  ImGui::TableNextColumn();
  ImGui::TableNextColumn();
  // Any entries mean the driver is sending joystick values back. EndTable must still run before
  // the early return.
  if (!frame.entries.empty()) {
    DrawJoystickDebug(frame);
    ImGui::EndTable();
    return;
  }

  auto& dm = dataManager;
  // The editor's record when the set lists it, else (a new one not saved) the sensor's.
  const auto shown = [](size_t current, size_t active, size_t count) { return current < count ? current : active; };
  // Example: with 3 curves and a current index of 3 (a new, unsaved curve), the combo shows the
  // active index instead. The lambdas capture dm by reference and run only inside DrawQuickSwitch.
  DrawQuickSwitch(*this, {"Switch Curves", "##switchcurve", "Load##curve",
                   "You can access all curve settings in the Sensor Settings page.", dm.IsCurveSetBusy(),
                   dm.GetCurveNames(), shown(dm.GetCurrentCurveIndex(), dm.GetActiveCurveIndex(), dm.GetCurveCount()),
                   dm.GetCurveSetState(),
                   [&dm](size_t index) { dm.UpdateLocalCurveSelection(index); },
                   [&dm] { dm.UpdateRemoteCurveSelection(); }});
  // Same layout as the curve switch, with the profile set's names, state and busy flag.
  DrawQuickSwitch(*this, {"Switch Profiles", "##switchprofile", "Load##profile",
                   "You can access all profile settings in the Sensor Settings page.", dm.IsProfileSetBusy(),
                   dm.GetProfileNames(), shown(dm.GetCurrentProfileIndex(), dm.GetActiveProfileIndex(), dm.GetProfileCount()),
                   dm.GetProfileSetState(),
                   [&dm](size_t index) { dm.UpdateLocalProfileSelection(index); },
                   [&dm] { dm.UpdateRemoteProfileSelection(); }});

  DrawFitnessSection(config, false);
  HelpMarker("You can access all fitness settings in the Sensor Settings page.");
  ImGui::EndTable();
}

// Example at dpiScale 1 with factors 15, 3 and 8: the icon square is 36 px, its centre is 18 px in
// from topLeft, and the label starts 8 px right of the circle. The row is at least one text line
// high.
void GUIContext::DrawStatusRow(ImDrawList* drawList, ImVec2 topLeft, const char* label, int32_t iconIndex,
                               const std::function<std::string(int32_t)>& tooltip, float radiusFactor,
                               float paddingFactor, float gapFactor) {
  const float s = dpiScale;
  const float r = radiusFactor * s;
  const float p = paddingFactor * s;
  const ImVec2 centre(topLeft.x + r + p, topLeft.y + r + p);
  ImGui::Dummy(ImVec2(2.0f * (r + p), std::max(ImGui::GetTextLineHeightWithSpacing(), 2.0f * (r + p))));
  // Tests the Dummy just submitted. The tooltip therefore opens over the icon square only, not
  // over the label drawn after it.
  const bool hovered = ImGui::IsItemHovered();

  // A texture is used only when the index is in range, its handle is loaded and a loader exists.
  // Otherwise a fallback-coloured disc with a black outline is drawn.
  const bool hasTexture = iconIndex >= 0 && iconIndex < kStatusIconCount &&
                          statusIcons[static_cast<size_t>(iconIndex)].handle != nullptr && textureLoader;
  if (hasTexture) {
    textureLoader->DrawImage(statusIcons[static_cast<size_t>(iconIndex)].handle, ImVec2(centre.x - r, centre.y - r),
                             ImVec2(centre.x + r, centre.y + r));
  } else {
    drawList->AddCircleFilled(centre, r, ImGui::GetColorU32(StatusFallbackColor(iconIndex)), 32);
    drawList->AddCircle(centre, r, ImGui::GetColorU32(ImVec4(0, 0, 0, 1)), 32, 2.0f);
  }
  // The window's draw list with the current font, size and Text colour, as AddText would.
  ImGui::RenderText(ImVec2(centre.x + r + gapFactor * s, centre.y - ImGui::GetFontSize() * 0.5f), label);
  // Tooltip text goes through "%s", so percent signs in it are not read as format codes.
  if (hovered && tooltip) ImGui::SetTooltip("%s", tooltip(iconIndex).c_str());
}

void GUIContext::DrawJoystickGauge(ImDrawList* drawList, ImVec2 topLeft, bool driverActive, float x, float y,
                                   bool sprint, bool touch, float scale, float radiusFactor, float knobRatio,
                                   float ringThicknessFactor, float knobRingThicknessFactor,
                                   float horizontalPaddingFactor, float verticalPaddingFactor,
                                   float textColumnFactor, float lineGapFactor) {
  // Example with radiusFactor 100, knobRatio 0.4 and scale 1: R = 100 and k = 40. The knob centre
  // moves at most R - k = 60 from the centre, so the knob stays inside the ring.
  const float R = radiusFactor * scale;
  const float k = knobRatio * R;
  const float px = horizontalPaddingFactor * scale;
  const float py = verticalPaddingFactor * scale;

  char magnitude[32];
  // Length of the stick vector: (0.6, 0.8) prints "1.00".
  std::snprintf(magnitude, sizeof(magnitude), "%.2f", std::sqrt(x * x + y * y));
  const char* texts[4] = {"Y Axis", magnitude, "Sprinting", sprint ? "Yes" : "No"};
  // Each of the four text lines takes one line height plus the scaled gap. blockHeight is the
  // whole stack.
  const float step = ImGui::GetTextLineHeightWithSpacing() + lineGapFactor * scale;
  const float blockHeight = 4.0f * step;
  float widest = 0.0f;
  for (const char* text : texts) widest = std::max(widest, ImGui::CalcTextSize(text).x);

  // Example: with R = 100 and py = 10, a text block shorter than 200 gives a height of 220.
  const float height = std::max(blockHeight, 2.0f * R) + 2.0f * py;
  ImGui::Dummy(ImVec2(2.0f * px + 2.0f * R + widest, height));
  // The ring is centred vertically in the reserved area.
  const ImVec2 centre(topLeft.x + px + R, topLeft.y + height * 0.5f);

  const ImVec2 knob = GaugeKnobVector(x, y);
  // Screen y grows downward, so a positive stick y moves the knob up.
  const ImVec2 knobCentre(centre.x + knob.x * (R - k), centre.y - knob.y * (R - k));

  drawList->AddCircleFilled(centre, R, IM_COL32(60, 60, 60, 255), 64);
  drawList->AddCircle(centre, R, IM_COL32(120, 120, 120, 255), 64, ringThicknessFactor * scale);
  // The knob's fill shows sprint, and its outline shows touch.
  drawList->AddCircleFilled(knobCentre, k, sprint ? IM_COL32(230, 230, 230, 255) : IM_COL32(80, 80, 80, 255), 32);
  drawList->AddCircle(knobCentre, k, touch ? IM_COL32(255, 255, 255, 255) : IM_COL32(120, 120, 120, 255), 32,
                      knobRingThicknessFactor * scale);

  const float columnX = centre.x + R + textColumnFactor * scale;
  // Starts the text block so it is centred on the ring's centre line.
  float textY = centre.y - blockHeight * 0.5f;
  // The colour pushed here must be popped after the loop. The text is greyed while the driver is
  // inactive.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(driverActive ? ImGuiCol_Text : ImGuiCol_TextDisabled));
  for (const char* text : texts) {
    // Each line is centred horizontally on columnX rather than left-aligned.
    ImGui::RenderText(ImVec2(columnX - ImGui::CalcTextSize(text).x * 0.5f, textY), text);
    textY += step;
  }
  ImGui::PopStyleColor();
}

}  // namespace vantrel::gui
