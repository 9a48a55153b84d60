// The Overview page's status rows as data: which rows show, their icon index and label, the
// tooltip text of each row kind, the icons' fallback colours, and the joystick gauge's knob.
#pragma once

#include <imgui.h>

#include <string>
#include <vector>

#include "vantrel/app/app_state.h"
#include "vantrel/common/config_data.h"

namespace vantrel::gui {

using StatusTooltipFn = std::string (*)(int index);

std::string DeviceStatusText(int index);
std::string SteamVRStatusText(int index);
// The SteamVR row while a port of the link is in use (AppState::driverLinkWaiting).
std::string SteamVRLinkWaitingText(int index);
// The SteamVR row while the system refuses a port of the link for another reason
// (AppState::driverLinkFailure): names the endpoint and the error.
std::string SteamVRLinkFailedText(const std::string& failure);
std::string ViGEmBusStatusText(int index);
std::string HidHideStatusText(int index);
std::string OriginPoseStatusText(int index);

struct StatusRow {
  std::string label;
  int icon = 0;  // StatusIcon
  StatusTooltipFn tooltip = nullptr;
  std::string tooltipText;  // when tooltip is null

  std::string Tooltip() const { return tooltip != nullptr ? tooltip(icon) : tooltipText; }
};

// The rows in page order: sensor and SteamVR driver always, gamepad emulation, device hiding
// and origin pose only while they apply.
std::vector<StatusRow> OverviewStatusRows(const config::ConfigData& config, const app_state::AppState& state);

// The circle drawn when an icon has no texture: by index, grey for unknown and anything else.
ImVec4 StatusFallbackColor(int index);

// The gauge's knob direction: the joystick scaled to length 1 when longer, else unchanged.
ImVec2 GaugeKnobVector(float x, float y);

}  // namespace vantrel::gui
