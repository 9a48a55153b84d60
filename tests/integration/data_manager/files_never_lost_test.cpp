// The sensor's files against replies that are no listing, files the listing misses, a second
// sensor, writes cut by a pulled sensor or refused for want of space, a profile delete cut
// between its two writes, and names the files hold twice.
#include <functional>
#include <random>

#include "data_manager_rig.h"
#include "sensor_file_fixtures.h"
#include "test_support/log_count.h"
#include "vantrel/common/constants.h"

namespace vantrel::data_manager {
namespace {

using namespace std::chrono_literals;
using sensor_sim::UsbFault;
using test_support::CountInLog;
using test_support::WaitUntil;

constexpr const char* kThreeCurves =
    R"([{"curvename":"Walk","maxpulses":"4"},{"curvename":"Jog","maxpulses":"6"},{"curvename":"Run","maxpulses":"9"}])";
constexpr const char* kTwoProfiles =
    R"([{"profilename":"Ann","nummagnets":"2"},{"profilename":"Bob","nummagnets":"4"}])";
constexpr const char* kTwoLogs =
    R"([[{"id":1,"profile":"Ann","notes":"a"}],[{"id":1,"profile":"Bob","notes":"b"},{"id":2,"profile":"Bob"}]])";

// Each activity list belongs to the profile at its position.
void ExpectListsUnderTheirProfiles(DeviceDataManager& dm) {
  for (size_t slot = 0; slot < dm.GetProfileCount(); ++slot) {
    const auto list = dm.GetActivityLog(slot);
    ASSERT_NE(list, nullptr) << slot;
    for (const auto& a : list->Snapshot()) EXPECT_EQ(a.profile, dm.GetProfileName(slot)) << slot;
  }
}


// Anything but a listing (also after the three sends the driver makes) leaves the sensor's
// files as they are and the sets unloaded; a listing with blanks and line ends, or one that
// misses a file the sensor holds, reads the files.
TEST_F(DataManagerRig, OnlyAListingDecidesThatFilesAreMissing) {
  struct Case {
    const char* name;
    std::string reply;
    bool loads;
  };
  const Case cases[] = {
      {"ERR_FS_OPEN", "ERR_FS_OPEN", false},
      {"ERR_FILE", "ERR_FILE", false},
      {"ERR_COMM", "ERR_COMM\r\n", false},
      {"empty", "", false},
      {"another reply", "0,Ann,80.00,0.00,4.00,2,true", false},
      {"cut inside a name", "Curves.txt,Profi", false},
      {"line ends and blanks", "Curves.txt\r\n, Profiles.txt ,ActivityLog.txt\r\n", true},
      {"a file left out", "Curves.txt", true},
      {"no files, though there are", "#", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    PutSensorFile(CURVES_FILE, kThreeCurves);
    PutSensorFile(PROFILES_FILE, kTwoProfiles);
    PutSensorFile(ACTIVITY_LOG_FILE, kTwoLogs);
    const int given_up = CountInLog("No parsable reply to command 9 after 3 attempts");
    for (int i = 0; i < (k.loads ? 1 : 3); ++i) sim_->OverrideNextReply(k.reply, "GET filesystem");
    ASSERT_NO_FATAL_FAILURE(StartProgram(false));
    if (k.loads) {
      ASSERT_TRUE(WaitReady());
      EXPECT_EQ(dm_->GetCurveCount(), 3u);
      EXPECT_EQ(dm_->GetProfileCount(), 2u);
      EXPECT_EQ(dm_->GetActivityLog(1)->GetCount(), 2u);
    } else {
      ASSERT_TRUE(WaitUntil([&] {
        return CountInLog("No parsable reply to command 9 after 3 attempts") == given_up + 1 &&
               dm_->GetProfileState() == SyncState::Synced;
      }));
      EXPECT_EQ(dm_->GetFileListingState(), SyncState::None);
      EXPECT_EQ(dm_->GetCurveSetState(), SyncState::None);
      EXPECT_EQ(dm_->GetProfileSetState(), SyncState::None);
      EXPECT_EQ(dm_->GetActivityLogState(), SyncState::None);
      EXPECT_FALSE(dm_->SaveCurve());
    }
    EXPECT_TRUE(RequestsStartingWith("WRITE").empty());
    EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), 3u);
    EXPECT_EQ(CountEntries(SensorFile(PROFILES_FILE)), 2u);
    EXPECT_EQ(SensorFile(ACTIVITY_LOG_FILE), kTwoLogs);
  }
}

// A sensor without files gets the defaults and an empty log, never the sets of the sensor
// connected before it; the first sensor keeps its own.
TEST_F(DataManagerRig, ASecondSensorStartsFromItsOwnFilesOrTheDefaults) {
  ASSERT_NO_FATAL_FAILURE(
      StartWithFiles({{CURVES_FILE, kThreeCurves}, {PROFILES_FILE, kTwoProfiles}, {ACTIVITY_LOG_FILE, kTwoLogs}}));
  ASSERT_EQ(dm_->GetCurveCount(), 3u);

  driver_->Disconnect(false);
  auto first = std::move(sim_);
  sensor_sim::EngineOptions other;
  other.seed_files = false;
  other.identity.mac = "AA:BB:CC:DD:EE:02";
  sim_ = std::make_unique<sensor_sim::UsbSensorSim>(other);
  ASSERT_TRUE(sim_->Start());
  // A sensor may refuse the read of a file it does not have.
  sim_->OverrideNextReply("ERR_FILE", "READ filesystem Curves");
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && !SensorFile(PROFILES_FILE).empty(); }));
  EXPECT_EQ(dm_->GetCurveCount(), 1u);
  EXPECT_EQ(dm_->GetProfileCount(), 1u);
  EXPECT_EQ(dm_->GetActivityLog(0)->GetCount(), 0u);
  EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), 1u);
  EXPECT_EQ(CountEntries(SensorFile(PROFILES_FILE)), 1u);

  FitnessSessionData session;
  session.duration = 30;
  ASSERT_TRUE(dm_->SaveFitnessSession(0, session));
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetActivityLogState() == SyncState::Synced; }));
  ActivityLogSet logs;
  ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
  ASSERT_EQ(logs.GetCount(), 1u);
  EXPECT_EQ(logs.GetAt(0)->GetCount(), 1u);
  EXPECT_EQ(QV_API::DecodeQVDiskfile(*first->Engine().File(ACTIVITY_LOG_FILE)), kTwoLogs);
}

// Pulled between two chunks of a write: the sensor holds a part that does not decode. The
// program writes its copy again on the next connect, so nothing is lost.
TEST_F(DataManagerRig, AWriteCutByAPulledSensorIsFinishedOnTheNextConnect) {
  ASSERT_NO_FATAL_FAILURE(StartWithFiles({{CURVES_FILE, ManyCurves(13)}}));
  ASSERT_EQ(dm_->GetCurveCount(), 13u);
  QV_API::CurveData curve = dm_->GetLocalCurve();
  SetName(curve, "New");
  ASSERT_TRUE(dm_->UpdateLocalCurve(curve));
  ASSERT_GT(QV_API::EncodeQVDiskfile(ManyCurves(13)).size(), 512u);  // three chunks at least
  sim_->InjectFaultAt(UsbFault::kDropLink, "WNEXT filesystem Curves");
  ASSERT_TRUE(dm_->SaveCurve());
  ASSERT_TRUE(WaitUntil([&] { return !sim_->IsPlugged() && !dm_->IsConnected(); }));
  EXPECT_TRUE(SensorFile(CURVES_FILE).empty());  // a part: it does not decode

  ASSERT_TRUE(sim_->Replug());
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), 14u);
  EXPECT_EQ(dm_->GetCurveCount(), 14u);
  EXPECT_FALSE(dm_->IsNewCurveName("New"));
  EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), DeviceDataManager::FileProblem::kNone);
}

// The log outgrows the sensor's space: the write is refused part-way, and the log as it was
// before this save is written back. The save is reported as failed.
TEST_F(DataManagerRig, AWriteRefusedForWantOfSpaceLeavesTheSensorWhatItHad) {
  sensor_sim::EngineOptions options;
  options.max_file_size = 700;
  ASSERT_NO_FATAL_FAILURE(
      StartWithFiles({{ACTIVITY_LOG_FILE, R"([[{"id":1,"profile":"Default","notes":"kept"}]])"}}, options));
  const int failed = CountInLog("Failed to update activity log during session save (6)");
  std::mt19937 random(5);
  FitnessSessionData session;
  for (int i = 0; i < 900; ++i) session.note += static_cast<char>('a' + random() % 26);
  ASSERT_TRUE(dm_->SaveFitnessSession(0, session));
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->GetActivityLogState() == SyncState::Synced && RequestsStartingWith("WRITE filesystem ActivityLog").size() == 2;
  }));
  EXPECT_EQ(CountInLog("Failed to update activity log during session save (6)"), failed + 1);
  EXPECT_EQ(SensorFile(ACTIVITY_LOG_FILE), R"([[{"id":1,"profile":"Default","notes":"kept"}]])");
  ASSERT_EQ(dm_->GetActivityLog(0)->GetCount(), 1u);
  EXPECT_EQ(dm_->GetActivityLog(0)->GetAt(0)->notes, "kept");
  EXPECT_EQ(dm_->GetFileProblem(ACTIVITY_LOG_FILE), DeviceDataManager::FileProblem::kSaveFailed);
  // The session is not thrown away: it is kept until the sensor has room.
  EXPECT_EQ(dm_->GetKeptSessionCount(), 1u);
  EXPECT_EQ(dm_->GetRefusedSessionCount(), 1u);
}

// A profile delete writes the profiles, then the log. Cut by a pulled sensor anywhere, both are
// finished on the next connect; when the sensor refuses the log, both files stay as they were.
// Either way every list stays under its own profile.
TEST_F(DataManagerRig, AProfileDeleteCutBetweenItsWritesKeepsEachListWithItsProfile) {
  constexpr const char* kProfiles =
      R"([{"profilename":"Ann","nummagnets":"2"},{"profilename":"Bob","nummagnets":"2"},)"
      R"({"profilename":"Cy","nummagnets":"2"}])";
  constexpr const char* kLogs =
      R"([[{"id":1,"profile":"Ann"}],[{"id":1,"profile":"Bob"}],[{"id":1,"profile":"Cy"},{"id":2,"profile":"Cy"}]])";
  struct Case {
    const char* name;
    std::function<void(sensor_sim::UsbSensorSim&)> fault;
    bool pulled;
    size_t profiles_left;
  };
  const Case cases[] = {
      {"pulled after the profiles",
       [](auto& sim) { sim.InjectFaultAt(UsbFault::kDropLink, "WRITE filesystem Profiles"); }, true, 2},
      {"pulled inside the log",
       [](auto& sim) { sim.InjectFaultAt(UsbFault::kDropLink, "WRITE filesystem ActivityLog"); }, true, 2},
      {"log refused", [](auto& sim) { sim.OverrideNextReply("ERR_FILE", "WRITE filesystem ActivityLog"); }, false, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(StartWithFiles({{PROFILES_FILE, kProfiles}, {ACTIVITY_LOG_FILE, kLogs}}));
    const int refusals = CountInLog("Failed to remove activity log for profile at index 1 (4)");
    ASSERT_TRUE(dm_->UpdateLocalProfileSelection(1));
    k.fault(*sim_);
    ASSERT_TRUE(dm_->DeleteProfile());
    if (k.pulled) {
      ASSERT_TRUE(WaitUntil([&] { return !sim_->IsPlugged() && !dm_->IsConnected(); }));
      ASSERT_TRUE(sim_->Replug());
      ASSERT_NO_FATAL_FAILURE(Connect());
    } else {
      ASSERT_TRUE(WaitUntil([&] {
        return dm_->IsAllDataReady() && RequestsStartingWith("WRITE filesystem Profiles").size() == 2 &&
               RequestsStartingWith("READ filesystem ActivityLog").size() == 2;
      }));
      EXPECT_EQ(CountInLog("Failed to remove activity log for profile at index 1 (4)"), refusals + 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetProfileCount() == k.profiles_left; }));
    ExpectListsUnderTheirProfiles(*dm_);
    ProfileSet sensor_profiles;
    ParseProfileSet(sensor_profiles, SensorFile(PROFILES_FILE));
    ActivityLogSet sensor_logs;
    ParseActivityLogSet(sensor_logs, SensorFile(ACTIVITY_LOG_FILE));
    ASSERT_EQ(sensor_profiles.GetCount(), k.profiles_left);
    ASSERT_EQ(sensor_logs.GetCount(), k.profiles_left);
    for (size_t i = 0; i < k.profiles_left; ++i) {
      for (const auto& a : sensor_logs.GetAt(i)->Snapshot()) EXPECT_EQ(a.profile, NameOf(*sensor_profiles.GetAt(i)));
    }
  }
}

// A change to the sensor's files cut however the program or the sensor goes, then the program
// started again: the journal on disk finishes (or undoes) it, so the files end whole and each
// list with its profile; a file changed elsewhere meanwhile is kept; another sensor connected
// meanwhile neither takes nor clears the first sensor's change.
TEST_F(DataManagerRig, AChangeCutAnyWayIsWholeAfterTheNextStart) {
  enum class Change { kCurveSave, kProfileDeleteUndone, kProfileDeleteUndoRefused };
  enum class End {
    kProgramEnded,       // closed past the exit wait, or a second signal: the program ends mid-write
    kPulledThenEnded,    // the sensor pulled mid-write, then the program closed before it came back
    kOtherSensorThenBack,  // the link cut, another sensor connected, then this one again
    kReconnected,        // the link dropped and made again, same program
  };
  struct Case {
    const char* name;
    Change change;
    End end;
    bool changed_meanwhile = false;
  };
  const Case cases[] = {
      {"curves, program ended mid-write", Change::kCurveSave, End::kProgramEnded},
      {"curves, sensor pulled then program closed", Change::kCurveSave, End::kPulledThenEnded},
      {"curves, another sensor then this one", Change::kCurveSave, End::kOtherSensorThenBack},
      {"curves changed elsewhere while the sensor was away", Change::kCurveSave, End::kPulledThenEnded, true},
      {"profile delete's undo cut, program ended", Change::kProfileDeleteUndone, End::kProgramEnded},
      {"profile delete's undo cut by a pulled sensor", Change::kProfileDeleteUndone, End::kPulledThenEnded},
      {"profile delete's undo refused too, then reconnected", Change::kProfileDeleteUndoRefused, End::kReconnected},
  };
  const auto [profiles_text, logs_text] = ManyProfilesWithLogs(30);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(StartWithFiles(
        {{CURVES_FILE, ManyCurves(13)}, {PROFILES_FILE, profiles_text}, {ACTIVITY_LOG_FILE, logs_text}}));
    const UsbFault fault = k.end == End::kPulledThenEnded ? UsbFault::kDropLink : UsbFault::kStall;
    // The request whose reply the fault takes, and how many of them come before it.
    std::string cut_at;
    if (k.change == Change::kCurveSave) {
      QV_API::CurveData curve = dm_->GetLocalCurve();
      SetName(curve, "New");
      ASSERT_TRUE(dm_->UpdateLocalCurve(curve));
      cut_at = "WNEXT filesystem Curves";
      sim_->InjectFaultAt(fault, cut_at);
      ASSERT_TRUE(dm_->SaveCurve());
    } else {
      ASSERT_TRUE(dm_->UpdateLocalProfileSelection(1));
      // The log is refused part-way, so both files are written back; that undo is cut at its
      // first chunk of the profiles (or refused too).
      sim_->OverrideNextReply("ERR_SHORT_WRITE", "WRITE filesystem ActivityLog");
      cut_at = "WRITE filesystem Profiles";
      if (k.change == Change::kProfileDeleteUndone) {
        sim_->InjectFaultAt(fault, cut_at, 1);
      } else {
        sim_->OverrideNextReply("ERR_SHORT_WRITE", cut_at);
      }
      ASSERT_TRUE(dm_->DeleteProfile());
    }
    const size_t cuts = k.change == Change::kCurveSave ? 1 : 2;
    ASSERT_TRUE(WaitUntil([&] { return RequestsStartingWith(cut_at).size() == cuts; }));
    if (k.change == Change::kProfileDeleteUndoRefused) {
      ASSERT_TRUE(WaitUntil([&] {
        return dm_->GetFileProblem(PROFILES_FILE) == DeviceDataManager::FileProblem::kHeld &&
               CountInLog("deleting profile Runner1 on sensor") >= 2;  // refused, then neither finished nor undone
      }));
      EXPECT_TRUE(dm_->IsProfileSetBusy());
      EXPECT_EQ(dm_->GetFileProblem(ACTIVITY_LOG_FILE), DeviceDataManager::FileProblem::kHeld);
    }
    EXPECT_EQ(dm_->GetPendingChangeCount(), 1u);

    switch (k.end) {
      case End::kProgramEnded:
        EndProgram();
        break;
      case End::kPulledThenEnded:
        ASSERT_TRUE(WaitUntil([&] { return !sim_->IsPlugged(); }));
        EndProgram();
        if (k.changed_meanwhile) PutSensorFile(CURVES_FILE, kThreeCurves);
        ASSERT_TRUE(sim_->Replug());
        break;
      case End::kOtherSensorThenBack: {
        driver_->Disconnect(false);
        auto first = std::move(sim_);
        sensor_sim::EngineOptions other;
        other.identity.mac = "AA:BB:CC:DD:EE:02";
        sim_ = std::make_unique<sensor_sim::UsbSensorSim>(other);
        ASSERT_TRUE(sim_->Start());
        const std::string others_curves = SensorFile(CURVES_FILE);
        ASSERT_NO_FATAL_FAILURE(Connect());
        EXPECT_EQ(SensorFile(CURVES_FILE), others_curves);
        EXPECT_TRUE(RequestsStartingWith("WRITE").empty());
        EXPECT_EQ(dm_->GetPendingChangeCount(), 1u);  // still kept for the first sensor
        driver_->Disconnect(false);
        sim_ = std::move(first);
        ASSERT_NO_FATAL_FAILURE(Connect());
        break;
      }
      case End::kReconnected:
        driver_->Disconnect(false);
        ASSERT_NO_FATAL_FAILURE(Connect());
        break;
    }
    if (!dm_) {
      ASSERT_NO_FATAL_FAILURE(StartProgram());
    }
    ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetPendingChangeCount() == 0; }));

    const size_t curves = k.changed_meanwhile ? 3 : k.change == Change::kCurveSave ? 14 : 13;
    EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), curves);
    EXPECT_EQ(dm_->GetCurveCount(), curves);
    EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), k.changed_meanwhile ? DeviceDataManager::FileProblem::kChangedElsewhere
                                                                    : DeviceDataManager::FileProblem::kNone);
    ASSERT_NO_FATAL_FAILURE(ExpectSensorAligned(SensorFile(PROFILES_FILE), SensorFile(ACTIVITY_LOG_FILE), 30));
    EXPECT_EQ(dm_->GetProfileCount(), 30u);
    ExpectListsUnderTheirProfiles(*dm_);
  }
}

// A profile the listing leaves out is missing only when the sensor itself answers that it has
// no such file; a confirming read that fails otherwise leaves the set unloaded, never defaults.
TEST_F(DataManagerRig, AConfirmingReadThatFailsIsNotMissing) {
  struct Case {
    const char* name;
    std::function<void(sensor_sim::UsbSensorSim&)> fault;
    bool link_ends;
  };
  const Case cases[] = {
      {"an error word that is no file error", [](auto& sim) { sim.OverrideNextReply("ERR_COMM", "READ filesystem Profiles"); },
       false},
      {"the link ends inside the read", [](auto& sim) { sim.InjectFaultAt(UsbFault::kDropLink, "READ filesystem Profiles"); },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    PutSensorFile(PROFILES_FILE, kTwoProfiles);
    PutSensorFile(ACTIVITY_LOG_FILE, kTwoLogs);
    sim_->OverrideNextReply("Curves.txt,ActivityLog.txt", "GET filesystem");
    k.fault(*sim_);
    if (k.link_ends) {
      // The link may end before a connect could be seen whole: no waiting for one here.
      driver_ = std::make_shared<device_driver::VantrelDriver>(test_support::FastDriverTiming());
      dm_ = std::make_unique<DeviceDataManager>(driver_);
      driver_->Connect(test_support::SimSerialTransport(*sim_));
      ASSERT_TRUE(WaitUntil([&] { return !sim_->IsPlugged(); }));
      ASSERT_TRUE(sim_->Replug());
      ASSERT_NO_FATAL_FAILURE(Connect());  // the listing names it this time
      EXPECT_TRUE(WaitUntil([&] { return dm_->GetProfileCount() == 2u; })) << dm_->GetProfileCount() << " profiles";
    } else {
      ASSERT_NO_FATAL_FAILURE(StartProgram(false));
      ASSERT_TRUE(WaitUntil([&] { return dm_->GetFileProblem(PROFILES_FILE) == DeviceDataManager::FileProblem::kUnreadable; }));
      EXPECT_EQ(dm_->GetProfileSetState(), SyncState::None);
      EXPECT_FALSE(dm_->SaveProfile());
    }
    EXPECT_TRUE(RequestsStartingWith("WRITE filesystem Profiles").empty());
    EXPECT_EQ(SensorFile(PROFILES_FILE), kTwoProfiles);
  }
}

// A finished session that cannot be saved now is kept on disk for its sensor and profile and
// written once the sensor is back, also by the next run of the program. The profile of a
// running session cannot be deleted.
TEST_F(DataManagerRig, ASessionFinishedWhileTheSensorIsAwayReachesItLater) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfileActivities({{"Ann", 2, "a"}, {"Bob", 2, "b"}}));
  dm_->StartFitnessSession();
  ASSERT_TRUE(dm_->IsFitnessSessionActive());
  EXPECT_FALSE(dm_->DeleteProfile());
  EXPECT_GE(CountInLog("Cannot delete a profile while a fitness session is running"), 1);
  FitnessSessionData session = dm_->FinishFitnessSession();
  session.start_time = 1700000000000;
  session.duration = 95;
  session.distance = 250.0f;
  session.note = "while away";

  sim_->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return !dm_->IsConnected(); }));
  ASSERT_TRUE(dm_->SaveFitnessSession(1, session));
  EXPECT_TRUE(WaitUntil([&] { return dm_->GetKeptSessionCount() == 1u; })) << "counted once on disk";
  EndProgram();  // and the program is closed before the sensor returns

  ASSERT_TRUE(sim_->Replug());
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetKeptSessionCount() == 0; }));
  ActivityLogSet logs;
  ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
  ASSERT_EQ(logs.GetCount(), 2u);
  const auto bobs = logs.GetAt(1)->Snapshot();
  ASSERT_EQ(bobs.size(), 2u);
  EXPECT_EQ(bobs[1].notes, "while away");
  EXPECT_EQ(bobs[1].startedAt, session.start_time);
  EXPECT_EQ(logs.GetAt(0)->GetCount(), 1u);
}

// Two profiles of one name on the sensor keep their own lists, and a save writes both back.
TEST_F(DataManagerRig, ProfilesOfOneNameKeepTheirOwnActivities) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfileActivities({{"Ann", 2, "first"}, {"Ann", 3, "second"}, {"Bob", 2, "bob"}}));
  ASSERT_EQ(dm_->GetProfileCount(), 3u);
  EXPECT_EQ(dm_->GetActivityLog(1)->GetAt(0)->notes, "second");
  EXPECT_EQ(dm_->GetActivityLog(2)->GetAt(0)->notes, "bob");
  EXPECT_EQ(dm_->GetProfileName(2), "Bob");
  // The second "Ann" becomes the sensor's profile and is saved.
  ASSERT_TRUE(dm_->UpdateLocalProfileSelection(1));
  ASSERT_TRUE(dm_->UpdateRemoteProfileSelection());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady(); }));
  EXPECT_EQ(dm_->GetMagnetCount(), 3);
  ASSERT_TRUE(dm_->SaveProfile());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady(); }));
  EXPECT_EQ(CountEntries(SensorFile(PROFILES_FILE)), 3u);
  EXPECT_EQ(dm_->GetProfileCount(), 3u);
  EXPECT_EQ(dm_->GetActivityLog(2)->GetAt(0)->notes, "bob");
}

}  // namespace
}  // namespace vantrel::data_manager
