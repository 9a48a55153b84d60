// The fitness section with its log against the data manager and the stand-in sensor.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sensor_settings_rig.h"
#include "test_support/file_text.h"
#include "test_support/journal_disk/journal_disk.h"
#include "test_support/scoped_env.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;

// One profile's log of `count` activities with ids 0.. and notes "n<id>".
std::string ActivityLogText(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    if (i > 0) list += ",";
    list += R"({"id":)" + std::to_string(i) + R"(,"startedAt":)" + std::to_string(1772712000000ULL + i * 60000ULL) +
            R"(,"durationSeconds":125,"distanceMeters":1234,"calories":10,"curve":"Default","profile":"Default","notes":"n)" +
            std::to_string(i) + R"("})";
  }
  return "[[" + list + "]]";
}

class FitnessPage : public SensorSettingsRig {
 protected:
  void Open(int activities) {
    ASSERT_NO_FATAL_FAILURE(Start({}, {{"ActivityLog.txt", ActivityLogText(activities)}}));
    Show([this] { context_->DrawFitnessSection(config_, true); });
    ASSERT_TRUE(FramesUntil([&] { return !Dm().IsFitnessTrackerWaiting(); }));
    ui_.Frames(1);
  }
  size_t Count() { return Dm().GetActivityLog(0)->GetCount(); }
};

TEST_F(FitnessPage, PagesShowFiveNumberedButtonsWithJumpsToBothEnds) {
  ASSERT_NO_FATAL_FAILURE(Open(115));  // 12 pages
  EXPECT_TRUE(ui_.ShowsText("n114")) << "newest first";
  EXPECT_FALSE(ui_.ShowsText("n104"));
  EXPECT_TRUE(ui_.Exists("5##pagenum4"));
  EXPECT_FALSE(ui_.Exists("...##start"));
  EXPECT_TRUE(ui_.Exists("...##end"));

  ui_.Click("...##end");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("n0")) << ui_.FrameText();
  EXPECT_TRUE(ui_.Exists("8##pagenum7"));
  EXPECT_TRUE(ui_.Exists("12##pagenum11"));
  EXPECT_TRUE(ui_.Exists("...##start"));
  EXPECT_FALSE(ui_.Exists("...##end"));

  ui_.Click("8##pagenum7");
  ui_.Frames(1);
  ui_.Click("6##pagenum5");  // page 6
  ui_.Frames(1);
  EXPECT_TRUE(ui_.Exists("4##pagenum3"));
  EXPECT_TRUE(ui_.Exists("8##pagenum7"));
  EXPECT_FALSE(ui_.Exists("9##pagenum8"));
  EXPECT_TRUE(ui_.Exists("...##start"));
  EXPECT_TRUE(ui_.Exists("...##end"));
  EXPECT_TRUE(ui_.ShowsText("n64"));  // page 6 holds 64 down to 55

  ui_.Click("...##start");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("n114"));
}

TEST_F(FitnessPage, ElevenActivitiesLeaveTheOldestAloneOnPageTwo) {
  ASSERT_NO_FATAL_FAILURE(Open(11));
  EXPECT_TRUE(ui_.Exists("2##pagenum1"));
  ui_.Click(">##nextpage");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("n0"));
  EXPECT_FALSE(ui_.ShowsText("n1\n"));
  ui_.Click(">##nextpage");  // disabled on the last page
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("n0"));
}

TEST_F(FitnessPage, ExportsTakeNumberedNamesInTheDownloadsFolder) {
  const fs::path home = app_data_.Root() / "home";
  fs::create_directories(home / "Downloads");
  test_support::ScopedEnv home_env("HOME", home.c_str());
  test_support::ScopedEnv config_env("XDG_CONFIG_HOME", (home / ".config").c_str());
  ASSERT_NO_FATAL_FAILURE(Open(3));
  for (const char* name : {"Activity_Log_Backup.csv", "Activity_Log_Backup(1).csv", "Activity_Log_Backup(2).csv"}) {
    SCOPED_TRACE(name);
    ui_.Click("Download CSV##activity");
    ui_.Frames(1);
    EXPECT_TRUE(ui_.ShowsText("Your activity log has been exported to:")) << ui_.FrameText();
    EXPECT_EQ(context_->fitnessPage.exportedPath, (home / "Downloads" / name).string());
    ui_.Click("OK##dwncmp");
    ui_.Frames(1);
  }
  const std::string csv = test_support::ReadFileText(home / "Downloads" / "Activity_Log_Backup.csv");
  EXPECT_EQ(csv.rfind("Started At,DurationSeconds,DistanceMeters,Calories\n", 0), 0u) << csv;
  EXPECT_NE(csv.find(",125,1234,10\n"), std::string::npos) << csv;
}

TEST_F(FitnessPage, AFailedExportIsReportedNotShownAsDone) {
  const fs::path home = app_data_.Root() / "home-without-downloads";
  fs::create_directories(home);
  test_support::ScopedEnv home_env("HOME", home.c_str());
  test_support::ScopedEnv config_env("XDG_CONFIG_HOME", (home / ".config").c_str());
  ASSERT_NO_FATAL_FAILURE(Open(1));
  ui_.Click("Download CSV##activity");
  ui_.Frames(1);
  EXPECT_FALSE(ui_.ShowsText("Your activity log has been exported to:"));
  EXPECT_TRUE(ui_.ShowsText("Your activity log could not be exported:")) << ui_.FrameText();
  EXPECT_TRUE(ui_.ShowsText("No such file or directory"));
}

TEST_F(FitnessPage, DeletingAnActivityAsksAndRemovesItFromTheSensor) {
  ASSERT_NO_FATAL_FAILURE(Open(3));
  ui_.Click("Delete");  // the newest row's button
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("Are you sure you want to delete this activity?")) << ui_.FrameText();
  ui_.Click("Yes##delact");
  ASSERT_TRUE(FramesUntil([&] { return Dm().IsAllDataReady() && Count() == 2; }));
  const std::string file = SensorFile("ActivityLog.txt");
  EXPECT_EQ(file.find("\"n2\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"n1\""), std::string::npos) << file;
}

TEST_F(FitnessPage, DeleteAllClearsTheProfilesLog) {
  ASSERT_NO_FATAL_FAILURE(Open(3));
  ui_.Click("Delete All##activity");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("Default: 3 Activites")) << ui_.FrameText();
  ui_.Click("Yes##delall");
  ASSERT_TRUE(FramesUntil([&] { return Dm().IsAllDataReady() && Count() == 0; }));
  EXPECT_TRUE(ui_.ShowsText("0s"));  // the all-time time is back to zero
}

TEST_F(FitnessPage, AnEndedSessionIsSavedWithItsNoteAndAutoStartBeginsTheNext) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  ui_.Click("Start Session");
  ui_.Frames(1);
  EXPECT_TRUE(Dm().IsFitnessSessionActive());
  ui_.Click("##autostart");
  EXPECT_TRUE(config_.auto_start);
  ui_.Click("End Session");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("This session will be saved to your Fitness Log.")) << ui_.FrameText();
  // A note travels inside the log's JSON only: commas, quotes and line breaks are kept.
  std::snprintf(context_->fitnessPage.note, sizeof context_->fitnessPage.note, "%s", "easy, then\n\"fast\"");
  ui_.Click("End Session & Save");
  ASSERT_TRUE(FramesUntil([&] { return Dm().IsAllDataReady() && Count() == 1; })) << ui_.FrameText() << ui_.ItemsText();
  EXPECT_EQ(Dm().GetActivityLog(0)->GetAt(0)->notes, "easy, then\n\"fast\"");
  EXPECT_NE(SensorFile("ActivityLog.txt").find(R"("notes":"easy, then\n\"fast\"")"), std::string::npos);
  EXPECT_TRUE(FramesUntil([&] { return Dm().IsFitnessSessionActive(); })) << "auto start";
}

// Auto Start waits, as the Start button does, while a profile change is on its way: a session
// begun then would run for a profile about to go.
TEST_F(FitnessPage, AutoStartWaitsWhileTheProfileIsChanged) {
  ASSERT_NO_FATAL_FAILURE(Start({}, {{"Profiles.txt", kTwoProfiles}, {"ActivityLog.txt", "[[],[]]"}}));
  Show([this] { context_->DrawFitnessSection(config_, true); });
  ASSERT_TRUE(FramesUntil([&] { return !Dm().IsFitnessTrackerWaiting(); }));
  sim_->InjectFaultAt(sensor_sim::UsbFault::kDelay, "SET profiles");  // answered late
  ASSERT_TRUE(Dm().UpdateLocalProfileSelection(1));
  ASSERT_TRUE(Dm().DeleteProfile());
  config_.auto_start = true;
  int frames_started_while_changing = 0;
  ASSERT_TRUE(FramesUntil([&] {
    if (Dm().IsFitnessSessionActive() && Dm().IsProfileBusy()) ++frames_started_while_changing;
    return !Dm().IsProfileBusy() && Dm().GetProfileCount() == 1;
  }));
  EXPECT_EQ(frames_started_while_changing, 0);
  EXPECT_TRUE(FramesUntil([&] { return Dm().IsFitnessSessionActive(); })) << "auto start once the change is done";
}

// A session the program closes on while the sensor is away is kept on this computer, the
// section says so, and it is saved once the sensor is back.
TEST_F(FitnessPage, ASessionClosedOnWhileTheSensorIsAwayIsKeptAndSavedLater) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  // 40 pulses a second, 2 magnets, a 4 cm shaft: about 2.5 m a second.
  sim_->Engine().SetSpeed(sensor_sim::SpeedScript::Constant(40.0));
  ui_.Click("Start Session");
  ASSERT_TRUE(FramesUntil([&] { return Dm().GetFitnessSessionData().distance > kMinimumSavedDistance; }));
  sim_->Unplug();
  ASSERT_TRUE(FramesUntil([&] { return !Dm().IsConnected(); }));
  config_.should_save = true;
  context_->SaveSessionOnExit(config_);
  // Said once it is on disk.
  EXPECT_TRUE(FramesUntil([&] { return ui_.ShowsText("1 finished session is kept on this computer"); }))
      << ui_.FrameText();
  ASSERT_TRUE(sim_->Replug());
  ASSERT_TRUE(FramesUntil([&] {
    device_->UpdateConnection();
    return Dm().IsAllDataReady() && Count() == 1;
  })) << ui_.FrameText();
  EXPECT_TRUE(FramesUntil([&] { return !ui_.ShowsText("finished session is kept"); }));
  EXPECT_NE(SensorFile("ActivityLog.txt").find("startedAt"), std::string::npos);
}

// A session ended while this computer's disk is full is not called kept: the section says it is
// not saved yet, why, and that closing now loses it; once the disk takes it, it is saved.
TEST_F(FitnessPage, ASessionTheDiskRefusedIsShownAsNotSavedYet) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  test_support::FullJournalDisk full;
  sim_->Engine().SetSpeed(sensor_sim::SpeedScript::Constant(40.0));
  ui_.Click("Start Session");
  ui_.Frames(1);
  ui_.Click("End Session");
  ui_.Frames(1);
  ui_.Click("End Session & Save");
  ASSERT_TRUE(FramesUntil([&] { return ui_.ShowsText("1 finished session is not saved yet"); })) << ui_.FrameText();
  for (const char* part : {"could not write it to its disk (No space left on device)",
                           "closing the program before then loses it."}) {
    EXPECT_TRUE(ui_.ShowsText(part)) << part << " in\n" << ui_.FrameText();
  }
  EXPECT_FALSE(ui_.ShowsText("kept on this computer")) << ui_.FrameText();
  EXPECT_TRUE(SensorFile("ActivityLog.txt").find("startedAt") == std::string::npos);
  full.Free();
  ASSERT_TRUE(FramesUntil([&] {
    return SensorFile("ActivityLog.txt").find("startedAt") != std::string::npos && Dm().IsAllDataReady() &&
           Count() == 1 && !ui_.ShowsText("not saved yet");
  })) << ui_.FrameText();
}

}  // namespace
}  // namespace vantrel::gui
