// The "Advanced" section of "Sensor Settings": the sensor's boot mode (with a confirmation
// before it becomes an XINPUT gamepad) and how the program reaches the sensor (Bluetooth or
// USB), with a reconnect button held off for 0.5 s after each change of the mode.
#include <cstring>
#include <string>

#include <imgui.h>

#include "vantrel/common/enums.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/page_widgets.h"

namespace vantrel::gui {
namespace {

// Index 0 is displayed as "QV App" but stored as "GATT" (see the copy below). Index 1 is stored
// under its displayed name.
const char* const kBootModeItems[] = {"QV App", "XINPUT"};
const char* const kTransportItems[] = {"Bluetooth", "USB"};
constexpr const char* kConfirmXinput = "Confirm XINPUT Mode";
constexpr const char* kBootModeHelp =
    "Select how you want your Vantrel to send game inputs\n"
    "Driver Mode: communicates directly with the Vantrel App and SteamVR driver\n"
    "XINPUT Mode: emulates an Xbox controller, this is better for gamepad compatible games with strict AntiCheat";

}  // namespace

void GUIContext::DrawAdvancedSection(bool supportsReverseMode, config::ConfigData& config) {
  const float s = dpiScale;
  AdvancedPageState& st = advancedPage;

  // Boot mode.
  QV_API::BootMode mode = dataManager.GetBootMode();
  // The mode name sits in a fixed char array, and strnlen keeps the read inside it when no
  // terminator is present.
  int index = BootModeFromName(std::string(mode.mode, strnlen(mode.mode, sizeof mode.mode)));
  ImGui::BeginDisabled(dataManager.IsBootModeBusy());
  ImGui::SetNextItemWidth(250.0f * s);
  if (ImGui::Combo("Gamepad Mode", &index, kBootModeItems, 2)) {
    // The array is zeroed and at most size − 1 bytes are copied, so the name stays terminated.
    // Only the local boot mode changes here.
    std::memset(mode.mode, 0, sizeof mode.mode);
    std::strncpy(mode.mode, index == 0 ? "GATT" : kBootModeItems[index], sizeof mode.mode - 1);
    dataManager.UpdateLocalBootMode(mode);
  }
  ImGui::SameLine();
  // Saving XINPUT opens the confirmation instead of sending. Any other mode is sent to the sensor
  // at once.
  if (ImGui::Button("Save##bootmode", ImVec2(150.0f * s, 0.0f))) {
    if (index == 1) {
      ImGui::OpenPopup(kConfirmXinput);
    } else {
      dataManager.UpdateRemoteBootMode();
    }
  }
  ImGui::EndDisabled();
  HelpMarker(kBootModeHelp);

  // Connection mode.
  st.reconnectHoldoff.Tick(ImGui::GetIO().DeltaTime);
  // The whole connection block is greyed out without reverse-mode support. The Reconnect button's
  // own condition nests inside it, hence the two EndDisabled calls.
  ImGui::BeginDisabled(!supportsReverseMode);
  int transport = config.driver_transport;
  ImGui::SetNextItemWidth(250.0f * s);
  if (ImGui::Combo("Connection Mode", &transport, kTransportItems, 2)) {
    config.driver_transport = transport;
    st.reconnectHoldoff.OnModeChanged();
  }
  // Reconnect stays disabled when the device already uses the chosen transport, until all data is
  // ready, and while the holdoff runs. With no device, a click does nothing.
  const bool inUse = device && static_cast<int>(device->GetTransportMode()) == config.driver_transport;
  ImGui::BeginDisabled(inUse || !dataManager.IsAllDataReady() || st.reconnectHoldoff.Holding());
  ImGui::SameLine();
  if (ImGui::Button("Reconnect##drvrtrns", ImVec2(150.0f * s, 0.0f)) && device) {
    device->Reconnect(static_cast<DriverTransportMode>(config.driver_transport));
    st.reconnectHoldoff.OnReconnect();
  }
  ImGui::EndDisabled();
  ImGui::EndDisabled();

  // The confirmation before the sensor becomes a gamepad.
  if (widgets::BeginFixedModal(kConfirmXinput, 600.0f * s)) {
    ImGui::TextWrapped(
        "Are you sure?\nYou won't be able to use the Vantrel App while in this mode. Don't worry, you can switch "
        "back by power cycling your device.");
    ImGui::Separator();
    if (ImGui::Button("OK##bootmode", ImVec2(150.0f * s, 0.0f))) {
      dataManager.UpdateRemoteBootMode();
      ImGui::CloseCurrentPopup();
    }
    // Focus lands on OK when the modal opens.
    ImGui::SetItemDefaultFocus();
    ImGui::SameLine();
    if (ImGui::Button("Cancel##bootmode", ImVec2(150.0f * s, 0.0f))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace vantrel::gui
