// The Overview's quick profile switch against the data manager and the stand-in sensor: a new
// choice is only local until "Load##profile" sends it.
#include <gtest/gtest.h>

#include "integration/sensor_settings/sensor_settings_rig.h"

namespace vantrel::gui {
namespace {

using data_manager::SyncState;

class OverviewSwitches : public SensorSettingsRig {
 protected:
  void Open() {
    ASSERT_NO_FATAL_FAILURE(Start({}, {{"Profiles.txt", kTwoProfiles}}));
    Show([this] { context_->DrawOverviewTab(config_, state_, joystick_, frame_); });
    ui_.Frames(2);
  }

  app_state::AppState state_;
  data_frame::DataFrame frame_;
};

TEST_F(OverviewSwitches, ChosenProfileIsLoadedOnlyByTheLoadButton) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Click("Load##profile");  // nothing chosen yet: disabled
  ui_.Frames(1);
  EXPECT_EQ(Dm().GetProfileSetState(), SyncState::Synced);

  ui_.Click("##switchprofile");
  ui_.Frames(1);
  ui_.Click("Guest");
  ui_.Frames(1);
  EXPECT_EQ(Dm().GetProfileSetState(), SyncState::Modified);
  EXPECT_EQ(Dm().GetCurrentProfileIndex(), 1u);
  EXPECT_EQ(sim_->Engine().ActiveProfileText().find("Guest"), std::string::npos);

  ui_.Click("Load##profile");
  ASSERT_TRUE(FramesUntilReady());
  EXPECT_NE(sim_->Engine().ActiveProfileText().find("Guest"), std::string::npos)
      << sim_->Engine().ActiveProfileText();
}

// A new profile the full sensor refuses stays unsaved in the editor; the quick switch shows the
// profile the sensor is on, not a blank.
TEST_F(OverviewSwitches, TheSwitchShowsTheSensorsProfileWhileTheEditorHoldsAnUnsavedOne) {
  ASSERT_NO_FATAL_FAILURE(Open());
  sim_->Engine().SetStorage(sim_->Engine().StoredBytes());
  QV_API::ProfileData fresh = Dm().GetLocalProfile();
  data_manager::SetName(fresh, "Fresh");
  ASSERT_TRUE(Dm().UpdateLocalProfile(fresh));
  ASSERT_TRUE(Dm().SaveProfile());
  ASSERT_TRUE(FramesUntil([&] {
    return Dm().GetFileProblem("Profiles.txt") == data_manager::DeviceDataManager::FileProblem::kSaveFailed &&
           Dm().IsAllDataReady() && !Dm().IsSavingToSensor();
  }));
  ASSERT_EQ(data_manager::NameOf(Dm().GetLocalProfile()), "Fresh");
  const std::string active = data_manager::NameOf(Dm().GetRemoteProfile());
  ASSERT_FALSE(active.empty());
  ui_.Frames(1);
  const test_support::HarnessItem* combo = ui_.Find("##switchprofile");
  ASSERT_NE(combo, nullptr);
  std::string shown;
  for (const test_support::DrawnText& t : ui_.FrameTexts()) {
    if (combo->rect.Contains(t.rect.GetCenter())) shown += t.text;
  }
  EXPECT_EQ(shown, active);
}

}  // namespace
}  // namespace vantrel::gui
