// DeviceDataManager's reply handlers called directly, on a driver that never connects (its
// queued commands are never sent or completed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "test_support/log_count.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/constants.h"
#include "vantrel/data_manager/device_data_manager.h"

namespace vantrel::data_manager {
namespace {

class DataManagerCore : public ::testing::Test {
 protected:
  void AnswerRecords() {
    QV_API::CurveData curve{};
    SetName(curve, "Default");
    curve.maxpulses = 6;
    curve.reversemode = 2;
    dm_.OnCurve(&curve);
    QV_API::ProfileData profile{};
    SetName(profile, "Default");
    profile.nummagnets = 2;
    profile.weight = 176.37f;
    profile.metric = false;
    dm_.OnProfile(&profile);
    QV_API::BootMode mode{};
    std::strcpy(mode.mode, "GATT");
    dm_.OnBootMode(&mode);
  }

  void DeviceInfo(const char* hardware) {
    QV_API::DeviceData info{};
    std::memcpy(info.hardwareVersion, hardware, std::min(sizeof info.hardwareVersion, std::strlen(hardware) + 1));
    dm_.OnDeviceData(&info);
  }

  test_support::TempAppData app_data_;
  // A journal in memory only: nothing kept passes to the next case.
  DeviceDataManager dm_{std::make_shared<device_driver::VantrelDriver>(), FitnessClocks::Default(), {}};
};

TEST_F(DataManagerCore, ListingNamesAreTrimmedOfBlanksAndLineEnds) {
  AnswerRecords();
  const std::string listing = " Curves.txt,Profiles.txt\r\n,ActivityLog.txt\n";
  dm_.OnFilesystem(&listing);
  EXPECT_TRUE(dm_.HasFile("Curves.txt"));
  EXPECT_TRUE(dm_.HasFile("Profiles.txt"));
  EXPECT_EQ(dm_.GetCurveSetState(), SyncState::Reading);
  EXPECT_EQ(dm_.GetProfileSetState(), SyncState::Reading);
  EXPECT_EQ(dm_.GetActivityLogState(), SyncState::Reading);
  EXPECT_EQ(dm_.GetFileListingState(), SyncState::Synced);
}

// A text that is no listing is never taken for a sensor without files: nothing is created or
// written, the sets stay unloaded.
TEST_F(DataManagerCore, AReplyThatIsNoListingLeavesTheSetsUnloaded) {
  AnswerRecords();
  for (const std::string listing : {"ERR_FS_OPEN", "", "Curves.txt,,", "1,8192,true", "Curves.txt,Prof"}) {
    SCOPED_TRACE(listing);
    dm_.OnFilesystem(&listing);
    EXPECT_EQ(dm_.GetFileListingState(), SyncState::None);
    EXPECT_EQ(dm_.GetCurveSetState(), SyncState::None);
    EXPECT_EQ(dm_.GetActivityLogState(), SyncState::None);
    EXPECT_EQ(dm_.GetCurveCount(), 0u);
  }
}

// Files the listing does not name are read before anything is created from the defaults.
TEST_F(DataManagerCore, AnEmptyListingReadsEachFileBeforeCreatingIt) {
  AnswerRecords();
  const std::string listing = "#no files";
  dm_.OnFilesystem(&listing);
  EXPECT_EQ(dm_.GetCurveSetState(), SyncState::Reading);
  EXPECT_EQ(dm_.GetProfileSetState(), SyncState::Reading);
  EXPECT_EQ(dm_.GetActivityLogState(), SyncState::Reading);
  EXPECT_EQ(dm_.GetCurveCount(), 0u);
  EXPECT_FALSE(dm_.IsAllDataReady());
  dm_.OnDeviceDisconnected();
  EXPECT_EQ(dm_.GetCurveState(), SyncState::None);
  EXPECT_EQ(dm_.GetFileListingState(), SyncState::None);
}

TEST_F(DataManagerCore, ReverseModeFollowsEachDeviceInformation) {
  const std::string curves = R"([{"curvename":"A","reversemode":"2"},{"curvename":"B","reversemode":"0"}])";
  dm_.OnCurvesFile(&curves);
  AnswerRecords();
  const auto reverse_modes = [&] {
    std::vector<int32_t> out;
    for (size_t i = 0; i < dm_.GetCurveCount(); ++i) {
      dm_.UpdateLocalCurveSelection(i);
      out.push_back(dm_.GetLocalCurve().reversemode);
    }
    return out;
  };
  DeviceInfo("HW1");
  EXPECT_FALSE(dm_.SupportsReverseMode());
  EXPECT_EQ(reverse_modes(), (std::vector<int32_t>{3, 3}));
  DeviceInfo("HW2");
  EXPECT_EQ(reverse_modes(), (std::vector<int32_t>{1, 1}));
  DeviceInfo("HW2");
  EXPECT_EQ(reverse_modes(), (std::vector<int32_t>{1, 1}));
  EXPECT_TRUE(dm_.SupportsReverseMode());
}

TEST_F(DataManagerCore, DamagedFileLeavesTheSetAndMarksIt) {
  const std::string good = R"([{"curvename":"A"}])";
  dm_.OnCurvesFile(&good);
  // A read that failed: unknown, not damaged.
  dm_.OnCurvesFile(nullptr);
  EXPECT_FALSE(dm_.IsFileDamaged(CURVES_FILE));
  EXPECT_EQ(dm_.GetFileProblem(CURVES_FILE), DeviceDataManager::FileProblem::kUnreadable);
  EXPECT_EQ(dm_.GetCurveSetState(), SyncState::None);
  const std::string empty;
  const std::string bad = R"([{"curvename":"B","y1":"x"}])";
  for (const std::string* text : {&empty, &bad}) {
    dm_.OnCurvesFile(text);
    EXPECT_TRUE(dm_.IsFileDamaged(CURVES_FILE));
    EXPECT_EQ(dm_.GetFileProblem(CURVES_FILE), DeviceDataManager::FileProblem::kDamaged);
    EXPECT_EQ(dm_.GetCurveSetState(), SyncState::None);
    EXPECT_EQ(dm_.GetCurveCount(), 1u);
    EXPECT_FALSE(dm_.IsNewCurveName("A"));
  }
  dm_.OnCurvesFile(&good);
  EXPECT_FALSE(dm_.HasDamagedFile());
  EXPECT_EQ(dm_.GetCurveSetState(), SyncState::Synced);
}

TEST_F(DataManagerCore, ProfileReplyFeedsTheTrackerInMetricUnits) {
  EXPECT_TRUE(dm_.IsFitnessTrackerWaiting());
  AnswerRecords();
  EXPECT_FALSE(dm_.IsFitnessTrackerWaiting());
  EXPECT_EQ(dm_.GetRemoteProfile().weight, 176.37f);
  EXPECT_EQ(dm_.GetMagnetCount(), 2);
  // Not connected: a session does not start.
  dm_.StartFitnessSession();
  EXPECT_FALSE(dm_.IsFitnessSessionActive());
  dm_.SetFitnessOptions(false, false);
  bool save = true;
  bool pause = true;
  dm_.GetFitnessOptions(&save, &pause);
  EXPECT_FALSE(save);
  EXPECT_FALSE(pause);
}

// A session started while the profile is being sent would run for a profile about to change.
TEST_F(DataManagerCore, NoSessionStartsWhileTheProfileIsSent) {
  dm_.OnDeviceConnected();
  AnswerRecords();
  const std::string listing = "Profiles.txt";
  dm_.OnFilesystem(&listing);
  const std::string profiles = R"([{"profilename":"Default"},{"profilename":"Guest"}])";
  dm_.OnProfilesFile(&profiles);
  ASSERT_TRUE(dm_.UpdateLocalProfileSelection(1));
  ASSERT_TRUE(dm_.UpdateRemoteProfileSelection());  // never answered here
  dm_.StartFitnessSession();
  EXPECT_FALSE(dm_.IsFitnessSessionActive());
  EXPECT_GE(test_support::CountInLog("Cannot start a fitness session while the profile is being changed"), 1);
}

TEST_F(DataManagerCore, ActivityChangesAreRefusedUntilTheLogIsReadBack) {
  dm_.OnDeviceConnected();
  AnswerRecords();
  const std::string listing = "Curves.txt,Profiles.txt,ActivityLog.txt";
  dm_.OnFilesystem(&listing);
  const std::string profiles = R"([{"profilename":"Default"}])";
  dm_.OnProfilesFile(&profiles);
  const std::string log = "[[]]";
  dm_.OnActivityLogFile(&log);
  ASSERT_EQ(dm_.GetActivityLogState(), SyncState::Synced);
  FitnessSessionData session;
  session.duration = 61;
  ASSERT_TRUE(dm_.SaveFitnessSession(0, session));
  // The write is never completed here: the list stays Writing and refuses every change; a
  // session finished meanwhile is kept, with the first, until the log reads back.
  EXPECT_EQ(dm_.GetActivityLogState(), SyncState::Writing);
  session.start_time = 5;
  EXPECT_TRUE(dm_.SaveFitnessSession(0, session));
  EXPECT_TRUE(test_support::WaitUntil([&] { return dm_.GetKeptSessionCount() == 2u; })) << "once on disk";
  EXPECT_FALSE(dm_.DeleteActivity(0, 1));
  EXPECT_FALSE(dm_.DeleteAllActivities(0));
  EXPECT_EQ(dm_.GetActivityLog(0)->GetCount(), 1u);
}

// The sets belong to the sensor they were read from: another sensor's device information
// empties them before its files are read; one that comes after them (a late answer) keeps them.
TEST_F(DataManagerCore, AnotherSensorsAddressEmptiesTheSetsBeforeItsFilesAreRead) {
  const auto info = [&](const char* mac) {
    QV_API::DeviceData data{};
    std::strcpy(data.mac, mac);
    std::strcpy(data.hardwareVersion, "HW2");
    dm_.OnDeviceData(&data);
  };
  info("AA:BB:CC:DD:EE:01");
  const std::string listing = "Curves.txt,Profiles.txt,ActivityLog.txt";
  dm_.OnFilesystem(&listing);
  const std::string curves = R"([{"curvename":"A"},{"curvename":"B"}])";
  dm_.OnCurvesFile(&curves);
  info("AA:BB:CC:DD:EE:01");
  EXPECT_EQ(dm_.GetCurveCount(), 2u);
  info("AA:BB:CC:DD:EE:02");  // after this link's listing
  EXPECT_EQ(dm_.GetCurveCount(), 2u);
  dm_.OnDeviceDisconnected();
  info("AA:BB:CC:DD:EE:02");
  EXPECT_EQ(dm_.GetCurveCount(), 2u);
  info("AA:BB:CC:DD:EE:03");
  EXPECT_EQ(dm_.GetCurveCount(), 0u);
}

// A name the file would hold as another entry's (here a byte that is no UTF-8, written as the
// replacement character another profile already has) is refused: the two would merge.
TEST_F(DataManagerCore, ANameTheFileWouldHoldAsAnothersIsRefused) {
  AnswerRecords();
  const std::string profiles = R"([{"profilename":"Default"},{"profilename":"Ann\ufffd"}])";
  dm_.OnProfilesFile(&profiles);
  ASSERT_EQ(dm_.GetProfileCount(), 2u);
  EXPECT_TRUE(dm_.IsProfileNameTaken("Ann\xff"));
  EXPECT_FALSE(dm_.IsProfileNameTaken("Ann"));
  EXPECT_FALSE(dm_.IsProfileNameTaken("Default"));
  QV_API::ProfileData profile = dm_.GetLocalProfile();
  SetName(profile, "Ann\xff");
  EXPECT_FALSE(dm_.UpdateLocalProfile(profile));
  EXPECT_EQ(NameOf(dm_.GetLocalProfile()), "Default");
  SetName(profile, "Ann");
  EXPECT_TRUE(dm_.UpdateLocalProfile(profile));

  const std::string curves = R"([{"curvename":"Default"},{"curvename":"Run\ufffd"}])";
  dm_.OnCurvesFile(&curves);
  EXPECT_TRUE(dm_.IsCurveNameTaken("Run\xfe"));
  QV_API::CurveData curve = dm_.GetLocalCurve();
  SetName(curve, "Run\xfe");
  EXPECT_FALSE(dm_.UpdateLocalCurve(curve));
}

}  // namespace
}  // namespace vantrel::data_manager
