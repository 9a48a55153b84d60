// The journal of unfinished writes when it cannot be written, is full, is shared by two copies of
// the program or holds a record that does not read, and sessions with numbers that are not
// finite: each time the sensor's files end whole and aligned after the next start.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "journal_faults_rig.h"
#include "sensor_file_fixtures.h"
#include "test_support/file_text.h"
#include "test_support/journal_disk/journal_disk.h"
#include "test_support/log_count.h"
#include "vantrel/common/constants.h"
#include "vantrel/platform/file_lock.h"

namespace vantrel::data_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sensor_sim::UsbFault;
using test_support::CountInLog;
using test_support::WaitUntil;
using test_support::WriteFileText;
using Problem = DeviceDataManager::FileProblem;

constexpr const char* kSensorA = "AA:BB:CC:DD:EE:01";

// A change to this sensor's curves cut before anything reached it, as the journal holds it.
std::string CurveChangeRecord(uint64_t id, const std::string& sensor, const std::string& text,
                              const std::string& intact) {
  return nlohmann::json({{"id", id},
                         {"sensor", sensor},
                         {"what", "saving Curves.txt"},
                         {"undo", false},
                         {"files", nlohmann::json::array({{{"file", CURVES_FILE}, {"text", text}, {"intact", intact}}})}})
      .dump();
}

// A save or a profile delete whose record cannot be kept is not sent at all: the sensor keeps
// what it has, the file's line says why, nothing is left saving.
TEST_F(JournalFaults, AChangeWithoutARecordIsNotSent) {
  const auto [profiles_text, logs_text] = ManyProfilesWithLogs(3);
  const fs::path data = WriteJournal::DefaultPath().parent_path();
  enum class Change { kCurveSave, kCurveDelete, kProfileDelete };
  struct Case {
    const char* name;
    std::function<void()> break_journal;
    Change change;
    bool refused_at_once;  // known before the call returns
    const char* reason;
  };
  std::string full = R"({"format":1,"changes":[)";
  for (size_t i = 0; i < kMaxJournalChanges; ++i) {
    full += (i == 0 ? "" : ",") + CurveChangeRecord(i + 1, "AA:BB:CC:DD:EE:" + std::to_string(10 + i), "[]", "[]");
  }
  full += R"(],"sessions":[]})";
  const auto data_is_a_file = [&] {
    fs::remove_all(data);
    WriteFileText(data, "not a folder");
  };
  const auto journal_is_full = [&] { WriteFileText(WriteJournal::DefaultPath(), full); };
  const Case cases[] = {
      {"the data folder is a file: curve save", data_is_a_file, Change::kCurveSave, false, "Not a directory"},
      {"the data folder is a file: curve delete", data_is_a_file, Change::kCurveDelete, false, "Not a directory"},
      {"the data folder is a file: profile delete", data_is_a_file, Change::kProfileDelete, false, "Not a directory"},
      {"the journal is full: curve save", journal_is_full, Change::kCurveSave, true, "full (64 changes)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    PutSensorFile(CURVES_FILE, ManyCurves(3));
    PutSensorFile(PROFILES_FILE, profiles_text);
    PutSensorFile(ACTIVITY_LOG_FILE, logs_text);
    ASSERT_NO_FATAL_FAILURE(PutActiveCurve("Curve0", 0));
    ASSERT_NO_FATAL_FAILURE(PutActiveProfile("Runner0", 0));
    k.break_journal();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const int refusals = CountInLog("is not sent: no record of it could be kept");
    const size_t curve_switches = RequestsStartingWith("SET curve").size();
    const size_t profile_switches = RequestsStartingWith("SET profiles").size();
    std::string file;
    if (k.change == Change::kCurveSave) {
      file = CURVES_FILE;
      QV_API::CurveData curve = dm_->GetLocalCurve();
      SetName(curve, "New");
      ASSERT_TRUE(dm_->UpdateLocalCurve(curve));
      EXPECT_EQ(dm_->SaveCurve(), !k.refused_at_once);
    } else if (k.change == Change::kCurveDelete) {
      file = CURVES_FILE;
      ASSERT_TRUE(dm_->UpdateLocalCurveSelection(1));
      ASSERT_TRUE(dm_->DeleteCurve());
    } else {
      file = PROFILES_FILE;
      ASSERT_TRUE(dm_->UpdateLocalProfileSelection(1));
      ASSERT_TRUE(dm_->DeleteProfile());
    }
    std::string why;
    ASSERT_TRUE(WaitUntil([&] {
      return dm_->GetFileProblem(file, &why) == Problem::kNotRecorded && dm_->IsAllDataReady() &&
             !dm_->IsSavingToSensor();
    })) << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_NE(why.find(k.reason), std::string::npos) << why;
    EXPECT_EQ(CountInLog("is not sent: no record of it could be kept"), refusals + 1);
    // Nothing at all, a delete's switch of the sensor's curve or profile included.
    EXPECT_TRUE(RequestsStartingWith("WRITE").empty());
    EXPECT_EQ(RequestsStartingWith("SET curve").size(), curve_switches);
    EXPECT_EQ(RequestsStartingWith("SET profiles").size(), profile_switches);
    EXPECT_EQ(dm_->GetCurveCount(), 3u);
    EXPECT_EQ(dm_->GetProfileCount(), 3u);
    if (k.change == Change::kCurveSave) {
      // The edit is still there to be saved again.
      EXPECT_EQ(NameOf(dm_->GetLocalCurve()), "New");
    }

    EndProgram();
    fs::remove_all(data);
    ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterTheNextStart(3, 3));
  }
}

// Until its record is on disk a change is not sent, and the window's queries never wait for the
// disk meanwhile: here another copy of the program holds the journal's lock, so the record
// waits; the queries answer while it still waits (had they waited for it, it would have given
// up and the save would show as not sent).
TEST_F(JournalFaults, TheWindowDoesNotWaitWhileARecordIsWritten) {
  ASSERT_NO_FATAL_FAILURE(StartOnThreeCurves());
  const size_t switched = RequestsStartingWith("SET curve").size();
  platform::HeldLock held = HoldJournalLock();
  ASSERT_TRUE(held.lock) << held.error;
  QV_API::CurveData curve = dm_->GetLocalCurve();
  SetName(curve, "New");
  ASSERT_TRUE(dm_->UpdateLocalCurve(curve));
  ASSERT_TRUE(dm_->SaveCurve());
  // A session not on disk yet is not counted as kept while the wait runs.
  ASSERT_TRUE(dm_->SaveFitnessSession(0, Session("waits for the lock")));
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), Problem::kNone);
    EXPECT_EQ(dm_->GetKeptSessionCount(), 0u);
    EXPECT_TRUE(dm_->IsSavingToSensor());
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(RequestsStartingWith("WRITE").empty());
  EXPECT_EQ(RequestsStartingWith("SET curve").size(), switched);
  held.lock.reset();
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->IsAllDataReady() && !dm_->IsSavingToSensor() && dm_->GetPendingChangeCount() == 0 &&
           dm_->GetKeptSessionCount() == 0;
  }));
  EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), 4u);
  EXPECT_NE(SensorFile(ACTIVITY_LOG_FILE).find("waits for the lock"), std::string::npos);
  EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), Problem::kNone);
}

// A reconnect acts only on a change whose record is on disk. Another copy holds the journal's
// lock: a curve save waits for its record, the link drops and comes back. Nothing of it is sent;
// once its pass gives up, the change is refused (logged, and the line says why). Its record is
// tried again: once the lock is free the save goes on in this link, and the line is cleared.
TEST_F(JournalFaults, AReconnectSendsNothingWhoseRecordIsNotOnDisk) {
  ASSERT_NO_FATAL_FAILURE(StartOnThreeCurves());
  const size_t switched = RequestsStartingWith("SET curve").size();
  platform::HeldLock held = HoldJournalLock();
  ASSERT_TRUE(held.lock) << held.error;
  const int refusals = CountInLog("is not sent: no record of it could be kept");
  QV_API::CurveData curve = dm_->GetLocalCurve();
  SetName(curve, "New");
  ASSERT_TRUE(dm_->UpdateLocalCurve(curve));
  ASSERT_TRUE(dm_->SaveCurve());
  driver_->Disconnect(false);
  ASSERT_TRUE(WaitUntil([&] { return !dm_->IsConnected(); }));
  ASSERT_NO_FATAL_FAILURE(Connect(false));
  std::string why;
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->GetFileProblem(CURVES_FILE, &why) == Problem::kNotRecorded && dm_->IsAllDataReady();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_NE(why.find("another copy of the program holds the journal"), std::string::npos) << why;
  EXPECT_EQ(CountInLog("is not sent: no record of it could be kept"), refusals + 1);
  EXPECT_TRUE(RequestsStartingWith("WRITE").empty());
  EXPECT_EQ(RequestsStartingWith("SET curve").size(), switched);
  EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), 3u);
  EXPECT_EQ(dm_->GetCurveCount(), 3u);
  held.lock.reset();
  ASSERT_TRUE(WaitUntil([&] {
    return SensorFile(CURVES_FILE).find(R"("curvename":"New")") != std::string::npos && dm_->IsAllDataReady() &&
           !dm_->IsSavingToSensor() && dm_->GetPendingChangeCount() == 0;
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), Problem::kNone);
  EXPECT_EQ(dm_->GetCurveCount(), 4u);
  EXPECT_EQ(RequestsStartingWith("WRITE filesystem Curves").size(), 1u) << "sent once";
  ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterTheNextStart(4, 1));
}

// Two copies of the program share the journal. The first has a cut change to sensor A's log and
// a session kept for A; the second, started before either, saves on sensor B. Neither is lost:
// the next program on A finishes the log and saves the session.
TEST_F(JournalFaults, TwoCopiesNeverDropEachOthersWork) {
  const auto [profiles_text, logs_text] = ManyProfilesWithLogs(30);
  ASSERT_NO_FATAL_FAILURE(StartWithFiles({{PROFILES_FILE, profiles_text}, {ACTIVITY_LOG_FILE, logs_text}}));
  // The second copy and its sensor B.
  sensor_sim::EngineOptions other;
  other.identity.mac = "AA:BB:CC:DD:EE:02";
  sensor_sim::UsbSensorSim sim_b(other);
  ASSERT_TRUE(sim_b.Start());
  auto driver_b = std::make_shared<device_driver::VantrelDriver>(test_support::FastDriverTiming());
  auto dm_b = std::make_unique<DeviceDataManager>(driver_b);

  // The first copy: an activity deleted, the link cut inside the log's write.
  ASSERT_TRUE(dm_->GetActivityLog(4)->GetCount() == 1u);
  sim_->InjectFaultAt(UsbFault::kDropLink, "WRITE filesystem ActivityLog");
  ASSERT_TRUE(dm_->DeleteActivity(4, 1));
  ASSERT_TRUE(WaitUntil([&] { return !sim_->IsPlugged() && !dm_->IsConnected(); }));
  ASSERT_TRUE(SensorFile(ACTIVITY_LOG_FILE).empty()) << "the log's first chunk alone: it does not decode";
  FitnessSessionData session = Session("kept by the first copy");
  session.profile_name = "Runner7";
  ASSERT_TRUE(dm_->SaveFitnessSession(7, session));

  // The second copy saves a curve on B.
  driver_b->Connect(test_support::SimSerialTransport(sim_b));
  ASSERT_TRUE(test_support::WaitDataManagerReady(*dm_b, *driver_b, [] {}));
  QV_API::CurveData curve = dm_b->GetLocalCurve();
  SetName(curve, "On B");
  ASSERT_TRUE(dm_b->UpdateLocalCurve(curve));
  ASSERT_TRUE(dm_b->SaveCurve());
  ASSERT_TRUE(WaitUntil([&] { return dm_b->IsAllDataReady() && !dm_b->IsSavingToSensor(); }));
  EXPECT_EQ(dm_b->GetCurveCount(), 2u);
  dm_b.reset();
  driver_b.reset();

  ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterTheNextStart(1, 30));
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetKeptSessionCount() == 0 && dm_->IsAllDataReady(); }));
  ActivityLogSet logs;
  ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
  EXPECT_EQ(logs.GetAt(4)->GetCount(), 0u) << "the cut delete is finished";
  const auto sevens = logs.GetAt(7)->Snapshot();
  ASSERT_EQ(sevens.size(), 2u);
  EXPECT_EQ(sevens[1].notes, "kept by the first copy");
}

// A session finished while the journal cannot be written (the disk is full, another copy holds
// the lock) is not kept: nothing is sent, the page's reason is the disk's. Once the disk takes
// writes again, in the same run and link, the session is written and sent, and the reason shown
// for a save refused meanwhile is cleared.
TEST_F(JournalFaults, ASessionTheDiskRefusedIsSentOnceItTakesWritesAgain) {
  for (const Fault fault : {Fault::kDiskFull, Fault::kLockHeld}) {
    SCOPED_TRACE(Reason(fault));
    ASSERT_NO_FATAL_FAILURE(StartWithFiles({{CURVES_FILE, ManyCurves(2)}}));
    const std::function<void()> end_fault = BreakJournal(fault);
    ASSERT_TRUE(dm_->SaveFitnessSession(0, Session("held")));
    QV_API::CurveData curve = dm_->GetLocalCurve();
    SetName(curve, "Refused");
    ASSERT_TRUE(dm_->UpdateLocalCurve(curve));
    dm_->SaveCurve();
    std::string why;
    ASSERT_TRUE(WaitUntil([&] {
      return dm_->GetUnsavedWork().sessions == 1 && dm_->GetFileProblem(CURVES_FILE, &why) == Problem::kNotRecorded;
    })) << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_NE(dm_->GetUnsavedWork().why.find(Reason(fault)), std::string::npos) << dm_->GetUnsavedWork().why;
    EXPECT_NE(why.find(Reason(fault)), std::string::npos) << why;
    EXPECT_EQ(dm_->GetKeptSessionCount(), 0u) << "not kept: only memory holds it";
    EXPECT_TRUE(RequestsStartingWith("WRITE").empty());

    end_fault();
    ASSERT_TRUE(WaitUntil([&] {
      return SensorFile(ACTIVITY_LOG_FILE).find("held") != std::string::npos &&
             SensorFile(CURVES_FILE).find(R"("curvename":"Refused")") != std::string::npos &&
             dm_->IsAllDataReady() && !dm_->IsSavingToSensor() && dm_->GetKeptSessionCount() == 0 &&
             dm_->GetUnsavedWork().updates == 0;
    })) << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), Problem::kNone) << "the reason shown is current";
    EXPECT_TRUE(dm_->GetUnsavedWork().why.empty());
    EXPECT_EQ(RequestsStartingWith("WRITE filesystem ActivityLog").size(), 1u) << "saved once";
    // The curve save refused meanwhile went on as it was begun: its curve is the sensor's.
    EXPECT_EQ(RequestsStartingWith("WRITE filesystem Curves").size(), 1u);
    EXPECT_EQ(Fields(sim_->Engine().ActiveCurveText()).back(), "Refused");
  }
}

// The sensor's active record and whether its own list holds it (the name as its file holds it).
struct ActiveRecord {
  std::string name;
  bool listed = false;
};

// A delete whose record reaches the disk only while the sensor is away (another copy held the
// journal's lock until then): the next connect switches the sensor's active record before the
// file is written, so the list holds it and a session ended as the window ends it is saved. A
// switch the sensor refuses leaves the delete undone: nothing is written.
TEST_F(JournalFaults, ADeleteRecordedWhileTheSensorIsAwaySwitchesFirst) {
  // Run with a sprint button the sensor does not know: it refuses Run as its active curve.
  constexpr const char* kCurvesRunRefused =
      R"([{"curvename":"Walk","maxpulses":"4","sprintbutton":"8192"},)"
      R"({"curvename":"Jog","maxpulses":"6","sprintbutton":"8192"},)"
      R"({"curvename":"Run","maxpulses":"9","sprintbutton":"3"}])";
  constexpr const char* kLogs = R"([[{"id":1,"profile":"Ann"}],[{"id":1,"profile":"Bob"}],[{"id":1,"profile":"Cy"}]])";
  enum class Kind { kCurve, kProfile };
  struct Case {
    const char* name;
    Kind kind;
    bool back_before_record;  // the sensor connects again while the record still waits
    bool switch_refused;
  };
  const Case cases[] = {
      {"profile delete", Kind::kProfile, false, false},
      {"curve delete", Kind::kCurve, false, false},
      {"profile delete, the sensor back before the record", Kind::kProfile, true, false},
      {"curve delete, the switch refused", Kind::kCurve, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    PutSensorFile(CURVES_FILE, k.switch_refused ? kCurvesRunRefused : kThreeCurves);
    PutSensorFile(PROFILES_FILE, kThreeProfiles);
    PutSensorFile(ACTIVITY_LOG_FILE, kLogs);
    ASSERT_NO_FATAL_FAILURE(PutActiveCurve("Walk", 0));
    ASSERT_NO_FATAL_FAILURE(PutActiveProfile("Ann", 0));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const bool curve = k.kind == Kind::kCurve;
    const std::string file = curve ? CURVES_FILE : PROFILES_FILE;
    const std::string set_request = curve ? "SET curve" : "SET profiles";
    const std::string write_request = curve ? "WRITE filesystem Curves" : "WRITE filesystem Profiles";
    const auto active = [&] {
      ActiveRecord out;
      if (curve) {
        out.name = Fields(sim_->Engine().ActiveCurveText()).at(13);
        CurveSet set;
        ParseCurveSet(set, SensorFile(CURVES_FILE));
        out.listed = set.FindIndex(out.name) < set.GetCount();
      } else {
        out.name = Fields(sim_->Engine().ActiveProfileText()).at(1);
        ProfileSet set;
        ParseProfileSet(set, SensorFile(PROFILES_FILE));
        out.listed = set.FindIndex(out.name) < set.GetCount();
      }
      return out;
    };
    // The middle entry becomes the sensor's active one, then its delete waits for its record.
    if (curve) {
      ASSERT_TRUE(dm_->UpdateLocalCurveSelection(1));
      ASSERT_TRUE(dm_->UpdateRemoteCurveSelection());
    } else {
      ASSERT_TRUE(dm_->UpdateLocalProfileSelection(1));
      ASSERT_TRUE(dm_->UpdateRemoteProfileSelection());
    }
    ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && active().name != (curve ? "Walk" : "Ann"); }));
    const std::string deleted = active().name;
    platform::HeldLock held = HoldJournalLock();
    ASSERT_TRUE(held.lock) << held.error;
    ASSERT_TRUE(curve ? dm_->DeleteCurve() : dm_->DeleteProfile());
    driver_->Disconnect(false);
    ASSERT_TRUE(WaitUntil([&] { return !dm_->IsConnected(); }));
    const size_t seen = sim_->Engine().Requests().size();
    const auto recorded = [] {
      return test_support::ReadFileText(WriteJournal::DefaultPath()).find("deleting") != std::string::npos;
    };
    if (k.back_before_record) {
      ASSERT_NO_FATAL_FAILURE(Connect(false));
      held.lock.reset();
      ASSERT_TRUE(WaitUntil(recorded));
    } else {
      held.lock.reset();
      ASSERT_TRUE(WaitUntil(recorded));
      ASSERT_NO_FATAL_FAILURE(Connect(false));
    }
    ASSERT_TRUE(WaitUntil([&] {
      return dm_->IsAllDataReady() && dm_->GetPendingChangeCount() == 0 && !dm_->IsSavingToSensor();
    })) << test_support::DataManagerReport(*dm_, *driver_);

    // What this connect sent: the switch, and the file only after it was taken.
    std::vector<std::string> sent = sim_->Engine().Requests();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(seen));
    const auto first = [&](const std::string& prefix) {
      return std::find_if(sent.begin(), sent.end(), [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
    };
    ASSERT_NE(first(set_request), sent.end());
    const ActiveRecord now = active();
    EXPECT_TRUE(now.listed) << now.name;
    if (k.switch_refused) {
      EXPECT_EQ(now.name, deleted);
      EXPECT_EQ(first("WRITE"), sent.end());
      EXPECT_EQ(CountEntries(SensorFile(file)), 3u);
    } else {
      EXPECT_NE(now.name, deleted);
      EXPECT_LT(first(set_request), first(write_request));
      EXPECT_EQ(CountEntries(SensorFile(file)), 2u);
    }
    EXPECT_EQ((curve ? dm_->GetCurveCount() : dm_->GetProfileCount()), k.switch_refused ? 3u : 2u);

    FitnessSessionData session = Session("walked after the delete");
    session.profile_name = NameOf(dm_->GetRemoteProfile());
    const size_t slot = dm_->FindProfileIndex(NameOf(dm_->GetRemoteProfile()));
    ASSERT_TRUE(dm_->SaveFitnessSession(slot, session));
    ASSERT_TRUE(WaitUntil([&] {
      return SensorFile(ACTIVITY_LOG_FILE).find("walked after the delete") != std::string::npos &&
             dm_->GetKeptSessionCount() == 0;
    })) << test_support::DataManagerReport(*dm_, *driver_);
    ASSERT_NO_FATAL_FAILURE(ExpectSensorAligned(SensorFile(PROFILES_FILE), SensorFile(ACTIVITY_LOG_FILE),
                                                curve || k.switch_refused ? 3 : 2));
  }
}

// A sensor already left with an active curve and profile that its lists do not hold: the connect
// switches each to the entry a delete at its position would have chosen, logged once; a session
// ended as the window ends it is saved, also while the sensor refuses the switch.
TEST_F(JournalFaults, AnActiveRecordItsListLacksIsMendedAtTheConnect) {
  constexpr const char* kCurves =
      R"([{"curvename":"Walk","maxpulses":"4","sprintbutton":"8192"},)"
      R"({"curvename":"Run","maxpulses":"9","sprintbutton":"8192"}])";
  constexpr const char* kLogs = R"([[{"id":1,"profile":"Ann"}],[{"id":1,"profile":"Cy"}]])";
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the sensor refuses the switch" : "the sensor takes the switch");
    // The sensor refuses a profile without magnets as its active one.
    const std::string profiles = std::string(R"([{"profilename":"Ann","nummagnets":"2"},{"profilename":"Cy",)") +
                                 (refused ? R"("nummagnets":"0"}])" : R"("nummagnets":"2"}])");
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    PutSensorFile(CURVES_FILE, kCurves);
    PutSensorFile(PROFILES_FILE, profiles);
    PutSensorFile(ACTIVITY_LOG_FILE, kLogs);
    // Left behind by a delete at position 2 of three profiles, and at position 1 of three curves.
    ASSERT_NO_FATAL_FAILURE(PutActiveProfile("Dee", 2));
    ASSERT_NO_FATAL_FAILURE(PutActiveCurve("CurveX", 1));
    const int mends = CountInLog("is not in its list");
    const size_t switches = RequestsStartingWith("SET profiles").size();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && !dm_->IsSavingToSensor(); }))
        << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_EQ(Fields(sim_->Engine().ActiveCurveText()).at(13), "Run");
    EXPECT_EQ(Fields(sim_->Engine().ActiveProfileText()).at(1), refused ? "Dee" : "Cy");
    EXPECT_EQ(CountInLog("is not in its list"), mends + 2);
    EXPECT_EQ(RequestsStartingWith("SET profiles").size(), switches + 1) << "tried once in the link";
    EXPECT_TRUE(RequestsStartingWith("WRITE").empty());

    const size_t slot = dm_->FindProfileIndex(NameOf(dm_->GetRemoteProfile()));
    ASSERT_TRUE(dm_->SaveFitnessSession(slot, Session("walked on a mended sensor")));
    ASSERT_TRUE(WaitUntil([&] { return dm_->GetKeptSessionCount() == 0 && dm_->IsAllDataReady(); }));
    ActivityLogSet logs;
    ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
    ASSERT_EQ(logs.GetCount(), 2u);
    const auto saved = logs.GetAt(1)->Snapshot();
    ASSERT_EQ(saved.size(), 2u) << "under Cy, the profile the switch chose";
    EXPECT_EQ(saved[1].notes, "walked on a mended sensor");
  }
}

// A change whose record the disk refused (full, or another copy holds the journal's lock) is not
// sent and its line says why, while the journal tries the record again. Once the disk takes it,
// in the same run and link, the change goes on and the line is cleared: a session kept on disk
// before reaches the sensor's log; a profile delete makes its neighbour the sensor's profile
// first, and a session ended afterwards is saved under it. Each goes out once.
TEST_F(JournalFaults, ARefusedChangeGoesOnOnceTheDiskTakesItsRecord) {
  enum class Change { kSessionSave, kProfileDelete };
  const struct {
    Fault fault;
    Change change;
  } cases[] = {{Fault::kDiskFull, Change::kSessionSave}, {Fault::kLockHeld, Change::kProfileDelete}};
  for (const auto& k : cases) {
    SCOPED_TRACE(Reason(k.fault));
    ASSERT_NO_FATAL_FAILURE(StartWithProfileActivities({{"P0", 2, "zero"}, {"P1", 2, "one"}, {"P2", 3, "two"}}));
    const size_t profile_switches = RequestsStartingWith("SET profiles").size();
    std::function<void()> end_fault;
    std::string file;
    if (k.change == Change::kSessionSave) {
      // Kept on disk while the sensor is away; its save's record is refused once it is back.
      file = ACTIVITY_LOG_FILE;
      driver_->Disconnect(false);
      ASSERT_TRUE(WaitUntil([&] { return !dm_->IsConnected(); }));
      ASSERT_TRUE(dm_->SaveFitnessSession(2, Session("kept before")));
      ASSERT_TRUE(WaitUntil([&] { return dm_->GetKeptSessionCount() == 1; }));
      end_fault = BreakJournal(k.fault);
      ASSERT_NO_FATAL_FAILURE(Connect(false));
    } else {
      file = PROFILES_FILE;
      end_fault = BreakJournal(k.fault);
      ASSERT_TRUE(dm_->UpdateLocalProfileSelection(1));
      ASSERT_TRUE(dm_->DeleteProfile());
    }
    std::string why;
    ASSERT_TRUE(WaitUntil([&] {
      return dm_->GetFileProblem(file, &why) == Problem::kNotRecorded && dm_->IsAllDataReady();
    })) << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_NE(why.find(Reason(k.fault)), std::string::npos) << why;
    EXPECT_TRUE(RequestsStartingWith("WRITE").empty());
    EXPECT_EQ(RequestsStartingWith("SET profiles").size(), profile_switches);
    EXPECT_EQ(dm_->GetProfileCount(), 3u);

    end_fault();
    const auto settled = [&] {
      return dm_->IsAllDataReady() && !dm_->IsSavingToSensor() && dm_->GetPendingChangeCount() == 0 &&
             dm_->GetFileProblem(file) == Problem::kNone && dm_->GetUnsavedWork().updates == 0;
    };
    size_t profiles = 3;
    if (k.change == Change::kSessionSave) {
      ASSERT_TRUE(WaitUntil([&] {
        return SensorFile(ACTIVITY_LOG_FILE).find("kept before") != std::string::npos && settled() &&
               dm_->GetKeptSessionCount() == 0;
      })) << test_support::DataManagerReport(*dm_, *driver_);
      EXPECT_EQ(RequestsStartingWith("WRITE filesystem ActivityLog").size(), 1u);
    } else {
      profiles = 2;
      ASSERT_TRUE(WaitUntil([&] { return SensorFile(PROFILES_FILE).find("P1") == std::string::npos && settled(); }))
          << test_support::DataManagerReport(*dm_, *driver_);
      EXPECT_EQ(RequestsStartingWith("SET profiles").size(), profile_switches + 1);
      EXPECT_EQ(Fields(sim_->Engine().ActiveProfileText())[1], "P2");
      EXPECT_EQ(Fields(sim_->Engine().ActiveProfileText())[0], "1");
      // A session ended as the window ends it: under the sensor's profile.
      const size_t slot = dm_->FindProfileIndex(NameOf(dm_->GetRemoteProfile()));
      ASSERT_TRUE(dm_->SaveFitnessSession(slot, Session("kept before")));
      ASSERT_TRUE(WaitUntil([&] {
        return SensorFile(ACTIVITY_LOG_FILE).find("kept before") != std::string::npos && settled() &&
               dm_->GetKeptSessionCount() == 0;
      })) << test_support::DataManagerReport(*dm_, *driver_);
    }
    // Each list under its own profile, the session in P2's.
    ActivityLogSet logs;
    ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
    ASSERT_EQ(logs.GetCount(), profiles);
    EXPECT_EQ(logs.GetAt(0)->GetAt(0)->notes, "zero");
    const auto twos = logs.GetAt(profiles - 1)->Snapshot();
    ASSERT_EQ(twos.size(), 2u);
    EXPECT_EQ(twos[0].notes, "two");
    EXPECT_EQ(twos[1].notes, "kept before");
  }
}

// The program starts while another copy holds the journal's lock past its wait: a change cut in
// an earlier run (its record on disk, the sensor's file half written) and a session kept beside
// it are not known yet, so the file shows as damaged and no session as kept. Once the lock is
// free, in the same run and link, the journal is read, the change finished and the session saved.
TEST_F(JournalFaults, AJournalLockedAtStartIsFinishedOnceTheLockFrees) {
  const std::string before = ManyCurves(13);
  const std::string after = ManyCurves(14);
  ASSERT_NO_FATAL_FAILURE(StartSensor());
  PutSensorFile(CURVES_FILE, after.substr(0, after.size() / 2));  // the part a cut write left
  const std::string session =
      R"({"id":9,"sensor":"AA:BB:CC:DD:EE:01","profile":"Default","startedAt":1700000000000,"duration":60,)"
      R"("distance":100,"calories":0,"curve":"Default","profileName":"Default","notes":"kept by an earlier run"})";
  WriteFileText(WriteJournal::DefaultPath(), R"({"format":1,"changes":[)" +
                                                 CurveChangeRecord(3, kSensorA, after, before) +
                                                 R"(],"sessions":[)" + session + "]}");
  platform::HeldLock held = HoldJournalLock();
  ASSERT_TRUE(held.lock) << held.error;
  ASSERT_NO_FATAL_FAILURE(StartProgram(false));
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->IsFileDamaged(CURVES_FILE) && dm_->GetActivityLogState() == SyncState::Synced;
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(dm_->GetKeptSessionCount(), 0u);
  EXPECT_TRUE(RequestsStartingWith("WRITE").empty());

  held.lock.reset();
  ASSERT_TRUE(WaitUntil([&] {
    return SensorFile(CURVES_FILE) == after && SensorFile(ACTIVITY_LOG_FILE).find("kept by an earlier run") !=
                                                   std::string::npos &&
           dm_->IsAllDataReady() && !dm_->IsSavingToSensor() && dm_->GetPendingChangeCount() == 0 &&
           dm_->GetKeptSessionCount() == 0;
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(dm_->GetCurveCount(), 14u);
  EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), Problem::kNone);
  EXPECT_EQ(RequestsStartingWith("WRITE filesystem ActivityLog").size(), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterTheNextStart(14, 1));
}

// A journal with one record that does not read (a session whose distance was written as null)
// keeps its other records: the cut curve save beside it is finished.
TEST_F(JournalFaults, AJournalWithABadRecordFinishesItsGoodOnes) {
  const std::string before = ManyCurves(13);
  const std::string after = ManyCurves(14);
  ASSERT_NO_FATAL_FAILURE(StartSensor());
  PutSensorFile(CURVES_FILE, after.substr(0, after.size() / 2));  // the part a cut write left
  const std::string bad_session =
      R"({"id":9,"sensor":"AA:BB:CC:DD:EE:01","profile":"Default","startedAt":1,"duration":60,"distance":null,)"
      R"("calories":0,"curve":"Default","profileName":"Default","notes":""})";
  WriteFileText(WriteJournal::DefaultPath(),
                R"({"format":1,"changes":[)" + CurveChangeRecord(3, kSensorA, after, before) + R"(],"sessions":[)" +
                    bad_session + "]}");
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetPendingChangeCount() == 0; }));
  EXPECT_EQ(SensorFile(CURVES_FILE), after);
  EXPECT_EQ(dm_->GetCurveCount(), 14u);
  EXPECT_EQ(dm_->GetKeptSessionCount(), 0u);
  EXPECT_TRUE(fs::exists(WriteJournal::DefaultPath().string() + ".damaged.1"));
  ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterTheNextStart(14, 1));
}

// Kept sessions are saved in batches under the journal's bound: one session too large to be
// saved at all (its note fills more than half the bound, so the log holding it and the session
// itself cannot both be kept) is dropped alone, logged, and the others beside it are saved.
TEST_F(JournalFaults, ASessionTooLargeToSaveHoldsNoOtherBack) {
  ASSERT_NO_FATAL_FAILURE(StartSensor());
  const auto session = [](uint64_t id, const std::string& notes) {
    return nlohmann::json({{"id", id},
                           {"sensor", kSensorA},
                           {"profile", "Default"},
                           {"startedAt", 1700000000000 + id},
                           {"duration", 60},
                           {"distance", 100.0},
                           {"calories", 5.0},
                           {"curve", "Default"},
                           {"profileName", "Default"},
                           {"notes", notes}})
        .dump();
  };
  WriteFileText(WriteJournal::DefaultPath(), R"({"format":1,"changes":[],"sessions":[)" + session(1, "first") + "," +
                                                 session(2, std::string(kMaxJournalBytes / 2 + 1024, 'x')) + "," +
                                                 session(3, "second") + "]}");
  const int dropped = CountInLog("is too large to be saved in the sensor's log");
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetKeptSessionCount() == 0; }))
      << dm_->GetKeptSessionCount();
  EXPECT_EQ(CountInLog("is too large to be saved in the sensor's log"), dropped + 1);
  ActivityLogSet logs;
  ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
  const auto saved = logs.GetAt(0)->Snapshot();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].notes, "first");
  EXPECT_EQ(saved[1].notes, "second");
}

// Batches of kept sessions are cut against the whole journal: beside another sensor's large
// change, the sessions that fit are saved (the change saving them is never refused for the
// bound), and the rest stay kept.
TEST_F(JournalFaults, KeptSessionsAreCutToFitTheWholeJournal) {
  ASSERT_NO_FATAL_FAILURE(StartSensor());
  constexpr size_t kMiB = 1024 * 1024;
  std::string sessions;
  for (int i = 0; i < 3; ++i) {
    sessions += std::string(i == 0 ? "" : ",") +
                nlohmann::json({{"id", 10 + i},
                                {"sensor", kSensorA},
                                {"profile", "Default"},
                                {"startedAt", 1700000000000 + i},
                                {"duration", 60},
                                {"distance", 100.0},
                                {"calories", 5.0},
                                {"curve", "Default"},
                                {"profileName", "Default"},
                                {"notes", std::string(kMiB, static_cast<char>('a' + i))}})
                    .dump();
  }
  // All three in one change would take the journal just over its bound.
  const std::string other = std::string(10 * kMiB, 'y');
  WriteFileText(WriteJournal::DefaultPath(), R"({"format":1,"changes":[)" +
                                                 CurveChangeRecord(2, "AA:BB:CC:DD:EE:09", other, "[]") +
                                                 R"(],"sessions":[)" + sessions + "]}");
  const int refusals = CountInLog("is not sent: no record of it could be kept");
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->IsAllDataReady() && !dm_->IsSavingToSensor() && dm_->GetKeptSessionCount() == 1;
  })) << dm_->GetKeptSessionCount() << "\n" << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(CountInLog("is not sent: no record of it could be kept"), refusals);
  EXPECT_EQ(dm_->GetFileProblem(ACTIVITY_LOG_FILE), Problem::kNone);
  ActivityLogSet logs;
  ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
  ASSERT_EQ(logs.GetAt(0)->GetCount(), 2u);
  EXPECT_EQ(logs.GetAt(0)->GetAt(0)->notes[0], 'a');
  EXPECT_EQ(logs.GetAt(0)->GetAt(1)->notes[0], 'b');
  EXPECT_EQ(dm_->GetPendingChangeCount(), 1u) << "the other sensor's change stays";
}

// A profile whose numbers the sensor sends as "inf" or "nan" gives a session of finite figures,
// saved once; a session that is not finite is refused, never kept or written.
TEST_F(JournalFaults, NumbersThatAreNotFiniteNeverReachASession) {
  ASSERT_NO_FATAL_FAILURE(StartSensor());
  sim_->OverrideNextReply("0,Default,nan,inf,inf,2,true", "GET profiles");
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const QV_API::ProfileData profile = dm_->GetRemoteProfile();
  EXPECT_EQ(profile.shaftdiameter, 0.0f);
  EXPECT_EQ(profile.weight, 0.0f);

  dm_->SetFitnessOptions(true, false);  // every step counts, walked or not
  dm_->StartFitnessSession();
  ASSERT_TRUE(dm_->IsFitnessSessionActive());
  ASSERT_TRUE(WaitUntil([&] {
    dm_->UpdateFitnessSession();
    return dm_->GetFitnessSessionData().duration >= 1;
  }));
  const FitnessSessionData session = dm_->FinishFitnessSession();
  EXPECT_TRUE(std::isfinite(session.distance) && std::isfinite(session.calories));
  ASSERT_TRUE(dm_->SaveFitnessSession(0, session));
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetKeptSessionCount() == 0; }));

  FitnessSessionData endless = session;
  endless.distance = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(dm_->SaveFitnessSession(0, endless));
  endless.distance = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(dm_->SaveFitnessSession(0, endless));
  EXPECT_EQ(dm_->GetKeptSessionCount(), 0u);
  EXPECT_EQ(RequestsStartingWith("WRITE filesystem ActivityLog").size(), 1u) << "saved once";
  ASSERT_NO_FATAL_FAILURE(ExpectWholeAfterTheNextStart(1, 1));
  ActivityLogSet logs;
  ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
  EXPECT_EQ(logs.GetAt(0)->GetCount(), 1u);
}

}  // namespace
}  // namespace vantrel::data_manager
