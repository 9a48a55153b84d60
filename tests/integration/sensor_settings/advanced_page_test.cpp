// The Advanced section against the data manager, the device object and the stand-in sensor.
#include <gtest/gtest.h>

#include <algorithm>

#include "sensor_settings_rig.h"

namespace vantrel::gui {
namespace {

using data_manager::SyncState;

// Fixture that draws only the Advanced section, passing the data manager's reverse-mode support
// and the rig's config_, so boot-mode and connection clicks reach the data manager and the device
// object.
class AdvancedPage : public SensorSettingsRig {
 protected:
  // Starts the simulated sensor with the given options, shows the section, and runs two frames so
  // the widgets exist before any test clicks them.
  void Open(sensor_sim::EngineOptions options = {}) {
    ASSERT_NO_FATAL_FAILURE(Start(std::move(options)));
    Show([this] { context_->DrawAdvancedSection(Dm().SupportsReverseMode(), config_); });
    ui_.Frames(2);
  }
  // A combo's items exist only after the combo has opened, so a frame runs after each click: one
  // frame to open the list, one frame to apply the pick.
  void Pick(const char* combo, const char* item) {
    ui_.Click(combo);
    ui_.Frames(1);
    ui_.Click(item);
    ui_.Frames(1);
  }
  // Counts the requests whose text begins with "SET bootmode"; rfind(prefix, 0) == 0 is a prefix
  // test. The count lets a test tell a Cancel that sent nothing from a Save that sent one write.
  size_t BootModeWrites() {
    const auto requests = sim_->Engine().Requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [](const std::string& r) { return r.rfind("SET bootmode", 0) == 0; }));
  }
};

// Picking XINPUT marks the boot mode Modified. The first Save opens a confirmation and Cancel
// closes it without writing. The second Save followed by OK sends exactly one write, so the
// cancelled attempt left nothing queued.
TEST_F(AdvancedPage, XinputAsksFirstAndCancelKeepsTheLocalChoice) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Pick("Gamepad Mode", "XINPUT");
  EXPECT_EQ(Dm().GetBootModeState(), SyncState::Modified);
  ui_.Click("Save##bootmode");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("Are you sure?")) << ui_.FrameText();
  ui_.Click("Cancel##bootmode");
  ui_.Frames(1);
  EXPECT_FALSE(ui_.ShowsText("Are you sure?"));
  EXPECT_EQ(BootModeWrites(), 0u);
  EXPECT_EQ(Dm().GetBootModeState(), SyncState::Modified);
  EXPECT_STREQ(Dm().GetBootMode().mode, "XINPUT");

  ui_.Click("Save##bootmode");
  ui_.Frames(1);
  ui_.Click("OK##bootmode");
  // The write leaves over later frames, so the test polls. Demanding exactly 1 also catches a
  // duplicate write from the two Saves.
  ASSERT_TRUE(FramesUntil([&] { return BootModeWrites() == 1; }));
  EXPECT_EQ(sim_->Engine().BootModeText().rfind("XINPUT", 0), 0u) << sim_->Engine().BootModeText();
}

// With no pick, Save sends the boot mode already chosen with no confirmation, and the sensor
// reports it as GATT.
TEST_F(AdvancedPage, TheProgramsModeIsSentWithoutAsking) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Click("Save##bootmode");
  ui_.Frames(1);
  EXPECT_FALSE(ui_.ShowsText("Are you sure?"));
  ASSERT_TRUE(FramesUntil([&] { return BootModeWrites() == 1; }));
  EXPECT_EQ(sim_->Engine().BootModeText().rfind("GATT", 0), 0u);
}

TEST_F(AdvancedPage, ReconnectWaitsHalfASecondAfterAChangeAndNeverOffersTheModeInUse) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.SetDeltaTime(0.1f);  // every frame is 0.1 s
  ASSERT_EQ(device_->GetTransportMode(), DriverTransportMode::USB);

  // The mode already in use is picked and six 0.1 s frames pass, well beyond the half-second wait.
  // Reconnect must still do nothing, because it is never offered for the current mode.
  Pick("Connection Mode", "USB");
  EXPECT_EQ(config_.driver_transport, 1);
  ui_.Frames(6);
  ui_.Click("Reconnect##drvrtrns");
  EXPECT_EQ(device_->GetTransportMode(), DriverTransportMode::USB) << "the mode in use: disabled";

  Pick("Connection Mode", "Bluetooth");  // the hold-off starts; 0.1 s of it passes
  ui_.Click("Reconnect##drvrtrns");      // three frames: 0.4 s in all
  EXPECT_EQ(device_->GetTransportMode(), DriverTransportMode::USB) << "still held off";
  ui_.Frames(1);  // 0.5 s: the hold-off is over
  ui_.Click("Reconnect##drvrtrns");
  EXPECT_EQ(device_->GetTransportMode(), DriverTransportMode::Bluetooth);
}

// With hardware version HW1 the Connection Mode combo shows no items, and Reconnect leaves the
// transport on USB.
TEST_F(AdvancedPage, TheFirstHardwareRevisionCannotChangeItsConnection) {
  sensor_sim::EngineOptions options;
  options.identity.hardware_version = "HW1";
  ASSERT_NO_FATAL_FAILURE(Open(options));
  ui_.Click("Connection Mode");
  ui_.Frames(1);
  EXPECT_FALSE(ui_.Exists("USB")) << "the combo does not open";
  ui_.Click("Reconnect##drvrtrns");
  EXPECT_EQ(device_->GetTransportMode(), DriverTransportMode::USB);
}

}  // namespace
}  // namespace vantrel::gui
