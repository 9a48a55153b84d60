// The Profiles section against the data manager and the stand-in sensor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sensor_settings_rig.h"
#include "test_support/case_name.h"
#include "vantrel/data_manager/record_fields.h"

namespace vantrel::gui {
namespace {

using data_manager::SyncState;

// Fixture that draws only the Profiles section. The numeric fields, in both unit systems, are
// named in the list given to Show.
class ProfilesPage : public SensorSettingsRig {
 protected:
  // `files` is passed to Start; tests that need two profiles pass kTwoProfiles as Profiles.txt.
  void Open(const std::vector<std::pair<std::string, std::string>>& files = {}) {
    ASSERT_NO_FATAL_FAILURE(Start({}, files));
    Show([this] { context_->DrawProfilesSection(); },
         {"Weight (kg)##profile", "Weight (lbs)##profile", "Incline (%)##profile", "# of Magnets##profile",
          "Shaft Diameter (cm)##profile", "Shaft Diameter (in)##profile"});
    ui_.Frames(2);
  }
  // Returns the data manager's local (edited) profile.
  QV_API::ProfileData Local() { return Dm().GetLocalProfile(); }
};

// Leaving metric converts the stored values: 80 kg becomes about 176.37 lb (80 × 2.2046), and 4 cm
// becomes about 1.57 in (4 / 2.54). The fields are relabelled. Switching back restores 80 and 4
// within float tolerance, and the profile stays Modified.
TEST_F(ProfilesPage, SwitchingUnitsConvertsAndSwitchingBackRestores) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Click("##metricunits");
  ui_.Frames(1);
  EXPECT_FALSE(Local().metric);
  EXPECT_NEAR(Local().weight, 176.37f, 0.01f);
  EXPECT_NEAR(Local().shaftdiameter, 1.57f, 0.01f);
  EXPECT_TRUE(ui_.Exists("Weight (lbs)##profile")) << ui_.ItemsText();
  EXPECT_TRUE(ui_.Exists("Shaft Diameter (in)##profile"));
  ui_.Click("##metricunits");
  ui_.Frames(1);
  EXPECT_TRUE(Local().metric);
  EXPECT_NEAR(Local().weight, 80.0f, 1e-4f);
  EXPECT_NEAR(Local().shaftdiameter, 4.0f, 1e-5f);
  EXPECT_EQ(Dm().GetProfileState(), SyncState::Modified);
}

// A typed value for one field. `member` points at the ProfileData field to check, and `stored` is
// its expected clamped value.
struct LimitCase {
  const char* name;
  const char* field;
  const char* typed;
  float QV_API::ProfileData::*member;
  float stored;
};

class ProfileLimits : public ProfilesPage, public testing::WithParamInterface<LimitCase> {};

// `Local().*member` reads whichever field the case names from the local profile.
TEST_P(ProfileLimits, TypedValuesAreClamped) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Type(GetParam().field, GetParam().typed);
  ui_.Frames(1);
  EXPECT_FLOAT_EQ(Local().*GetParam().member, GetParam().stored);
}

// Expected clamping: weight 0 becomes 0.1, weight 5000 becomes 1000, incline -3 becomes 0, incline
// 120 becomes 100, and diameter 0 becomes 0.1.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileLimits,
    testing::Values(LimitCase{"weight_zero", "Weight (kg)##profile", "0", &QV_API::ProfileData::weight, 0.1f},
                    LimitCase{"weight_huge", "Weight (kg)##profile", "5000", &QV_API::ProfileData::weight, 1000.0f},
                    LimitCase{"incline_negative", "Incline (%)##profile", "-3", &QV_API::ProfileData::incline, 0.0f},
                    LimitCase{"incline_huge", "Incline (%)##profile", "120", &QV_API::ProfileData::incline, 100.0f},
                    LimitCase{"diameter_zero", "Shaft Diameter (cm)##profile", "0",
                              &QV_API::ProfileData::shaftdiameter, 0.1f}),
    test_support::CaseName{});

// The magnet count accepts 0 as typed, while 250 is cut to 100.
TEST_F(ProfilesPage, MagnetsAcceptZeroAndStopAtAHundred) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Type("# of Magnets##profile", "0");
  ui_.Frames(1);
  EXPECT_EQ(Local().nummagnets, 0);
  ui_.Type("# of Magnets##profile", "250");
  ui_.Frames(1);
  EXPECT_EQ(Local().nummagnets, 100);
}

// With an unsaved weight edit, choosing Guest opens a prompt and changes nothing until Yes. After
// Yes the editor holds Guest and the profile set is Modified. Load then syncs the set and makes
// Guest the sensor's active profile.
TEST_F(ProfilesPage, PickingAnotherProfileWithUnsavedChangesAsksFirst) {
  ASSERT_NO_FATAL_FAILURE(Open({{"Profiles.txt", kTwoProfiles}}));
  ui_.Type("Weight (kg)##profile", "70");
  ui_.Frames(1);
  ui_.Click("##switchprofile");
  ui_.Frames(1);
  ui_.Click("Guest");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("Default has unsaved changes")) << ui_.FrameText();
  EXPECT_EQ(data_manager::NameOf(Local()), "Default") << "nothing changes before Yes";
  EXPECT_FLOAT_EQ(Local().weight, 70.0f);
  ui_.Click("Yes");
  ui_.Frames(1);
  EXPECT_EQ(data_manager::NameOf(Local()), "Guest");
  EXPECT_FALSE(ui_.ShowsText("has unsaved changes"));
  EXPECT_EQ(Dm().GetProfileSetState(), SyncState::Modified) << "Load makes it the sensor's";
  ui_.Click("Load##profile");
  ASSERT_TRUE(FramesUntil([&] { return Dm().IsAllDataReady() && Dm().GetProfileSetState() == SyncState::Synced; }));
  EXPECT_NE(sim_->Engine().ActiveProfileText().find("Guest"), std::string::npos);
}

// With a single profile, Delete offers only OK.
TEST_F(ProfilesPage, TheOnlyProfileCannotBeDeleted) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Click("Delete##profile");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("You cannot delete the only profile!")) << ui_.FrameText();
  EXPECT_TRUE(ui_.Exists("OK##delprf"));
  EXPECT_FALSE(ui_.Exists("Yes##delprf"));
}

// Deleting makes another profile the sensor's: while a session runs the popup says why not.
TEST_F(ProfilesPage, NoProfileIsDeletedWhileASessionRuns) {
  // A running session blocks deletion both in the popup, which offers only OK, and in
  // DeleteProfile itself, which returns false and leaves both profiles.
  ASSERT_NO_FATAL_FAILURE(Open({{"Profiles.txt", kTwoProfiles}}));
  Dm().StartFitnessSession();
  ASSERT_TRUE(Dm().IsFitnessSessionActive());
  ui_.Click("Delete##profile");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("A fitness session is running.")) << ui_.FrameText();
  EXPECT_TRUE(ui_.Exists("OK##delprf"));
  EXPECT_FALSE(ui_.Exists("Yes##delprf"));
  EXPECT_FALSE(Dm().DeleteProfile());
  EXPECT_EQ(Dm().GetProfileCount(), 2u);
}

// A delete whose record this computer cannot keep (here the data folder is a file) sends
// nothing, the switch of the sensor's profile included; the line says why, both profiles stay.
TEST_F(ProfilesPage, ADeleteThatCannotBeRecordedSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(Open({{"Profiles.txt", kTwoProfiles}}));
  // The journal's folder is replaced by a plain file, so no record can be created under it.
  const std::filesystem::path data = data_manager::WriteJournal::DefaultPath().parent_path();
  std::filesystem::remove_all(data);
  std::ofstream(data) << "not a folder";
  ui_.Click("Delete##profile");
  ui_.Frames(1);
  ui_.Click("Yes##delprf");
  EXPECT_TRUE(FramesUntil([&] {
    return Dm().IsAllDataReady() && ui_.ShowsText("Deleting profile Default was not sent: this computer could not "
                                                  "keep a record of it first (Not a directory).");
  })) << ui_.FrameText();
  EXPECT_EQ(Dm().GetProfileCount(), 2u);
  EXPECT_EQ(data_manager::NameOf(Local()), "Default");
  EXPECT_EQ(data_manager::NameOf(Dm().GetRemoteProfile()), "Default");
  // Not even the switch of the sensor's profile went out: no request starts with WRITE or with SET
  // profiles.
  for (const std::string& request : sim_->Engine().Requests()) {
    EXPECT_TRUE(request.rfind("WRITE", 0) != 0 && request.rfind("SET profiles", 0) != 0) << request;
  }
  std::filesystem::remove(data);
}

// A new profile saved on a full sensor: the page says the save failed, the editor keeps the new
// profile to be saved again, and the sensor's profile stays the one it had.
TEST_F(ProfilesPage, ANewProfileAFullSensorRefusesStaysInTheEditor) {
  ASSERT_NO_FATAL_FAILURE(Open({{"Profiles.txt", kTwoProfiles}}));
  // The sensor's storage is capped at the bytes it already holds. The test then waits for the save
  // of the new profile to be reported as failed.
  sim_->Engine().SetStorage(sim_->Engine().StoredBytes());
  ui_.Type("Profile Name", "Fresh");
  ui_.Frames(1);
  ui_.Click("Save New##profile");
  EXPECT_TRUE(FramesUntil([&] {
    return Dm().IsAllDataReady() && !Dm().IsSavingToSensor() &&
           ui_.ShowsText("Saving Profiles.txt failed; the sensor keeps its previous copy.");
  })) << ui_.FrameText();
  // The sensor keeps Default, and no Fresh appears in its active profile text, while the editor
  // still holds Fresh.
  EXPECT_EQ(data_manager::NameOf(Dm().GetRemoteProfile()), "Default");
  EXPECT_EQ(sim_->Engine().ActiveProfileText().find("Fresh"), std::string::npos);
  EXPECT_EQ(data_manager::NameOf(Local()), "Fresh");
  ui_.Frames(1);  // drawn from the set as read again
  EXPECT_TRUE(ui_.Exists("Save New##profile")) << ui_.ItemsText();
  EXPECT_EQ(Dm().GetProfileCount(), 2u);
}

// Two edits show the unsaved hint, and Overwrite syncs the profile. The sensor's active text
// carries the weight as "72.50", Profiles.txt stores it as a string starting "72.5", and the
// remote profile reads incline 3.
TEST_F(ProfilesPage, AnEditSaveReadBackRoundStoresTheProfileOnTheSensor) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Type("Weight (kg)##profile", "72.5");
  ui_.Type("Incline (%)##profile", "3");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("You have Unsaved profile changes. Click Overwrite to store them.")) << ui_.FrameText();
  ui_.Click("Overwrite##profile");
  ASSERT_TRUE(FramesUntil([&] { return Dm().IsAllDataReady() && Dm().GetProfileState() == SyncState::Synced; }));
  EXPECT_NE(sim_->Engine().ActiveProfileText().find("72.50"), std::string::npos) << sim_->Engine().ActiveProfileText();
  const std::string file = SensorFile("Profiles.txt");
  EXPECT_NE(file.find("\"weight\":\"72.5"), std::string::npos) << file;
  EXPECT_FLOAT_EQ(Dm().GetRemoteProfile().incline, 3.0f);
}

// A comma is refused as it is typed, the hint is shown, and the local name stays Default.
TEST_F(ProfilesPage, ANameWithACommaIsRefusedAtTheFieldWithAHint) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Type("Profile Name", "Me,You");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("Names cannot contain commas or line breaks."));
  EXPECT_EQ(data_manager::NameOf(Local()), "Default");
}

}  // namespace
}  // namespace vantrel::gui
