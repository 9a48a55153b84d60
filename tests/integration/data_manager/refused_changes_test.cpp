// Changes the sensor or the journal's disk refuses, and what they leave: the sensor's active
// curve and profile stay ones its lists hold and the ones the user had, sessions land in that
// profile's history, and no change is gone without its page and the log saying so.
#include <algorithm>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "journal_faults_rig.h"
#include "test_support/file_text.h"
#include "test_support/log_count.h"
#include "vantrel/common/constants.h"

namespace vantrel::data_manager {
namespace {

using sensor_sim::UsbFault;
using test_support::CountInLog;
using test_support::WaitUntil;
using Problem = DeviceDataManager::FileProblem;

constexpr const char* kLogs =
    R"([[{"id":1,"profile":"Ann","notes":"ann"}],[{"id":1,"profile":"Bob","notes":"bob"}],)"
    R"([{"id":1,"profile":"Cy","notes":"cy"}]])";

class RefusedChanges : public JournalFaults {
 protected:
  // Three curves and three profiles with a session each; Jog and Bob, the middle ones, active.
  void StartOnBob() {
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    PutSensorFile(CURVES_FILE, kThreeCurves);
    PutSensorFile(PROFILES_FILE, kThreeProfiles);
    PutSensorFile(ACTIVITY_LOG_FILE, kLogs);
    ASSERT_NO_FATAL_FAILURE(PutActiveCurve("Jog", 1));
    ASSERT_NO_FATAL_FAILURE(PutActiveProfile("Bob", 1));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
  }

  std::string ActiveCurve() { return Fields(sim_->Engine().ActiveCurveText()).at(13); }
  std::string ActiveProfile() { return Fields(sim_->Engine().ActiveProfileText()).at(1); }

  bool Settled() {
    return dm_->IsAllDataReady() && !dm_->IsSavingToSensor() && dm_->GetPendingChangeCount() == 0 &&
           dm_->GetUnsavedWork().updates == 0;
  }

  // A session run and ended as the window does it (under the sensor's profile), saved on the
  // sensor. It names the sensor's curve and profile, whatever the editor holds.
  void EndSession(const std::string& note) {
    dm_->StartFitnessSession();
    ASSERT_TRUE(dm_->IsFitnessSessionActive());
    FitnessSessionData session = dm_->FinishFitnessSession();
    EXPECT_EQ(session.curve_name, ActiveCurve());
    EXPECT_EQ(session.profile_name, ActiveProfile());
    session.note = note;
    const size_t slot = dm_->FindProfileIndex(NameOf(dm_->GetRemoteProfile()));
    ASSERT_TRUE(dm_->SaveFitnessSession(slot, session));
    ASSERT_TRUE(WaitUntil([&] {
      return SensorFile(ACTIVITY_LOG_FILE).find(note) != std::string::npos && dm_->GetKeptSessionCount() == 0 &&
             Settled();
    })) << test_support::DataManagerReport(*dm_, *driver_);
  }

  // Jog saved with y1 1111 while the journal's disk is full: not sent, it waits for its record.
  // Returns what ends the fault.
  std::function<void()> SaveJogWhileTheDiskIsFull() {
    auto end_fault = BreakJournal(Fault::kDiskFull);
    QV_API::CurveData saved = dm_->GetLocalCurve();
    saved.y1 = 1111;
    EXPECT_TRUE(dm_->UpdateLocalCurve(saved));
    EXPECT_TRUE(dm_->SaveCurve());
    EXPECT_TRUE(WaitUntil([&] {
      return dm_->GetFileProblem(CURVES_FILE) == Problem::kNotRecorded && dm_->IsAllDataReady();
    })) << test_support::DataManagerReport(*dm_, *driver_);
    return end_fault;
  }

  // The notes of the sensor's list at `slot`.
  std::vector<std::string> Notes(size_t slot) {
    ActivityLogSet logs;
    ParseActivityLogSet(logs, SensorFile(ACTIVITY_LOG_FILE));
    std::vector<std::string> out;
    if (const ActivityLogPtr list = logs.GetAt(slot)) {
      for (const auto& a : list->Snapshot()) out.push_back(a.notes);
    }
    return out;
  }
};

// A new curve or profile saved on a full sensor: its switch is taken, its file refused. The
// sensor's active record goes back to the one the user had, also across the next start (no
// neighbour is switched to), the editor keeps the refused record, and once room is made a session
// lands in the history of the profile the user had.
TEST_F(RefusedChanges, ASaveRefusedByAFullSensorPutsBackTheActiveRecord) {
  for (const bool curve : {false, true}) {
    SCOPED_TRACE(curve ? "new curve" : "new profile");
    ASSERT_NO_FATAL_FAILURE(StartOnBob());
    const std::string file = curve ? CURVES_FILE : PROFILES_FILE;
    const std::string before = SensorFile(file);
    const char* failure = curve ? "Failed to update curves file (6)" : "Failed to update profiles file (6)";
    const int failures = CountInLog(failure);
    sim_->Engine().SetStorage(sim_->Engine().StoredBytes());
    if (curve) {
      QV_API::CurveData edited = dm_->GetLocalCurve();
      SetName(edited, "CurveZ");
      edited.y1 = 1234;
      ASSERT_TRUE(dm_->UpdateLocalCurve(edited));
      ASSERT_TRUE(dm_->SaveCurve());
    } else {
      QV_API::ProfileData edited = dm_->GetLocalProfile();
      SetName(edited, "Fresh");
      edited.weight = 70;
      ASSERT_TRUE(dm_->UpdateLocalProfile(edited));
      ASSERT_TRUE(dm_->SaveProfile());
    }
    ASSERT_TRUE(WaitUntil([&] { return CountInLog(failure) == failures + 1 && Settled(); }))
        << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_EQ(SensorFile(file), before);
    EXPECT_EQ(ActiveCurve(), "Jog");
    EXPECT_EQ(ActiveProfile(), "Bob");
    EXPECT_EQ(dm_->GetFileProblem(file), Problem::kSaveFailed);
    EXPECT_EQ(curve ? NameOf(dm_->GetLocalCurve()) : NameOf(dm_->GetLocalProfile()), curve ? "CurveZ" : "Fresh");
    EXPECT_EQ(curve ? dm_->GetCurveState() : dm_->GetProfileState(), SyncState::Modified) << "unsaved, to try again";

    sim_->Engine().SetStorage(0);
    ASSERT_NO_FATAL_FAILURE(EndSession("after the refusal"));
    EndProgram();
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return Settled(); })) << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_EQ(ActiveCurve(), "Jog");
    EXPECT_EQ(ActiveProfile(), "Bob");
    EXPECT_EQ(Notes(1), (std::vector<std::string>{"bob", "after the refusal"}));
  }
}

// An undo cut before it was done, found at the next start with the sensor's active profile still
// the refused one: that profile's switch goes back first, the list is written back, and a session
// kept under the refused profile is saved under the one before it.
TEST_F(RefusedChanges, AnUndoFinishedAtTheNextConnectSwitchesBack) {
  ASSERT_NO_FATAL_FAILURE(StartSensor());
  nlohmann::json with_fresh = nlohmann::json::parse(kThreeProfiles);
  with_fresh.push_back({{"profilename", "Fresh"}, {"nummagnets", "2"}, {"weight", "70"}});
  PutSensorFile(CURVES_FILE, kThreeCurves);
  PutSensorFile(PROFILES_FILE, with_fresh.dump().substr(0, 60));  // the part a refused write left
  PutSensorFile(ACTIVITY_LOG_FILE, kLogs);
  ASSERT_NO_FATAL_FAILURE(PutActiveCurve("Jog", 1));
  ASSERT_NO_FATAL_FAILURE(PutActiveProfile("Fresh", 3));
  const nlohmann::json undo = {
      {"id", 4},
      {"sensor", "AA:BB:CC:DD:EE:01"},
      {"what", "saving Profiles.txt"},
      {"undo", true},
      {"files", nlohmann::json::array({{{"file", PROFILES_FILE}, {"text", with_fresh.dump()}, {"intact", kThreeProfiles}}})},
      {"switched", {{"from", "1,Bob,80.00,0.00,4.00,2,true"}, {"to", "3,Fresh,70.00,0.00,4.00,2,true"}}}};
  const nlohmann::json session = {{"id", 5},           {"sensor", "AA:BB:CC:DD:EE:01"},
                                  {"profile", "Fresh"}, {"startedAt", 1700000000000},
                                  {"duration", 60},     {"distance", 100.0},
                                  {"calories", 5.0},    {"curve", "Jog"},
                                  {"profileName", "Fresh"}, {"notes", "walked as Fresh"}};
  test_support::WriteFileText(WriteJournal::DefaultPath(),
                              nlohmann::json({{"format", 1},
                                              {"changes", nlohmann::json::array({undo})},
                                              {"sessions", nlohmann::json::array({session})}})
                                  .dump());
  ASSERT_NO_FATAL_FAILURE(StartProgram(false));
  ASSERT_TRUE(WaitUntil([&] { return Settled() && dm_->GetKeptSessionCount() == 0; }))
      << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(ActiveProfile(), "Bob");
  EXPECT_EQ(SensorFile(PROFILES_FILE), kThreeProfiles);
  EXPECT_EQ(Notes(1), (std::vector<std::string>{"bob", "walked as Fresh"}));
  EXPECT_EQ(Notes(2), (std::vector<std::string>{"cy"})) << "not under the neighbour";
}

// A delete refused for want of its record goes on once the disk takes it; the sensor then refuses
// its switch. It ends as at a connect: nothing written, the states back (the Curves page and the
// Fitness section usable), and the page and the log say why.
TEST_F(RefusedChanges, AResumedDeleteWhoseSwitchIsRefusedEndsAsAtAConnect) {
  for (const bool curve : {false, true}) {
    SCOPED_TRACE(curve ? "curve delete" : "profile delete");
    ASSERT_NO_FATAL_FAILURE(StartOnBob());
    const std::string file = curve ? CURVES_FILE : PROFILES_FILE;
    const auto end_fault = BreakJournal(Fault::kDiskFull);
    ASSERT_TRUE(curve ? dm_->UpdateLocalCurveSelection(2) : dm_->UpdateLocalProfileSelection(2));
    ASSERT_TRUE(curve ? dm_->DeleteCurve() : dm_->DeleteProfile());
    ASSERT_TRUE(WaitUntil([&] { return dm_->GetFileProblem(file) == Problem::kNotRecorded && dm_->IsAllDataReady(); }))
        << test_support::DataManagerReport(*dm_, *driver_);
    const int dropped = CountInLog("is dropped unwritten: the sensor refused its switch");
    sim_->OverrideNextReply("ERR_PARAM", curve ? "SET curve" : "SET profiles");
    end_fault();
    std::string why;
    ASSERT_TRUE(WaitUntil([&] { return dm_->GetFileProblem(file, &why) == Problem::kDropped && Settled(); }))
        << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_NE(why.find("refused"), std::string::npos) << why;
    EXPECT_EQ(CountInLog("is dropped unwritten: the sensor refused its switch"), dropped + 1);
    EXPECT_TRUE(RequestsStartingWith("WRITE").empty());
    EXPECT_EQ(CountEntries(SensorFile(file)), 3u);
    EXPECT_EQ(curve ? dm_->GetCurveCount() : dm_->GetProfileCount(), 3u);
    // The entry is still the one chosen, not the sensor's: its set Modified, the record ready.
    EXPECT_EQ(curve ? dm_->GetCurveSetState() : dm_->GetProfileSetState(), SyncState::Modified);
    EXPECT_EQ(curve ? dm_->GetCurveState() : dm_->GetProfileState(), SyncState::Synced);
    EXPECT_FALSE(dm_->IsProfileChanging());
    EXPECT_FALSE(dm_->IsActivityLogBusy());
  }
}

// A profile delete refused for want of its record, then a session ended while the disk is still
// full: once it frees, both reach the sensor, the delete first and the session built on it, in
// the history of the profile that was active when it ended.
TEST_F(RefusedChanges, ARefusedDeleteAndALaterSessionBothReachTheSensor) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  const auto end_fault = BreakJournal(Fault::kDiskFull);
  ASSERT_TRUE(dm_->UpdateLocalProfileSelection(2));
  ASSERT_TRUE(dm_->DeleteProfile());
  std::string why;
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->GetFileProblem(PROFILES_FILE, &why) == Problem::kNotRecorded && dm_->IsAllDataReady();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(why, "Deleting profile Cy was not sent: this computer could not keep a record of it first (No space left "
                 "on device). The sensor keeps its previous copy until this computer can keep the record; then it "
                 "is sent.");
  // Put back as it was: Cy chosen, not the sensor's profile.
  EXPECT_EQ(NameOf(dm_->GetLocalProfile()), "Cy");
  EXPECT_EQ(dm_->GetProfileSetState(), SyncState::Modified);
  FitnessSessionData session = Session("while the disk was full");
  session.profile_name = "Bob";
  ASSERT_TRUE(dm_->SaveFitnessSession(dm_->FindProfileIndex("Bob"), session));
  end_fault();
  ASSERT_TRUE(WaitUntil([&] {
    return SensorFile(PROFILES_FILE).find("Cy") == std::string::npos &&
           SensorFile(ACTIVITY_LOG_FILE).find("while the disk was full") != std::string::npos &&
           dm_->GetKeptSessionCount() == 0 && Settled();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  ASSERT_NO_FATAL_FAILURE(ExpectSensorAligned(SensorFile(PROFILES_FILE), SensorFile(ACTIVITY_LOG_FILE), 2));
  EXPECT_EQ(Notes(1), (std::vector<std::string>{"bob", "while the disk was full"}));
  EXPECT_EQ(ActiveProfile(), "Bob");
  EXPECT_EQ(dm_->GetFileProblem(PROFILES_FILE), Problem::kNone);
}

// A user's change to a file whose earlier change still waits for its record takes its place:
// the earlier one is dropped, and the page and the log say so until the later one reached the
// sensor.
TEST_F(RefusedChanges, AChangeThatTakesAWaitingOnesPlaceSaysSo) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  const auto end_fault = BreakJournal(Fault::kDiskFull);
  ASSERT_TRUE(dm_->UpdateLocalCurveSelection(2));
  ASSERT_TRUE(dm_->DeleteCurve());
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetFileProblem(CURVES_FILE) == Problem::kNotRecorded && dm_->IsAllDataReady(); }));
  const int dropped = CountInLog("is dropped before it was sent");
  ASSERT_TRUE(dm_->UpdateLocalCurveSelection(1));
  QV_API::CurveData edited = dm_->GetLocalCurve();
  edited.y1 = 4321;
  ASSERT_TRUE(dm_->UpdateLocalCurve(edited));
  ASSERT_TRUE(dm_->SaveCurve());
  std::string why;
  // Told at once, beside the line of the save that is not sent yet either.
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->GetFileProblem(CURVES_FILE, &why) == Problem::kNotRecorded &&
           why.find("Deleting curve Run was dropped before it was sent") != std::string::npos;
  })) << why;
  end_fault();
  // The line goes once the later change reached the sensor.
  ASSERT_TRUE(WaitUntil([&] {
    return SensorFile(CURVES_FILE).find("4321") != std::string::npos && Settled() &&
           dm_->GetFileProblem(CURVES_FILE) == Problem::kNone;
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(CountInLog("is dropped before it was sent"), dropped + 1);
  EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), 3u);
  EXPECT_NE(SensorFile(CURVES_FILE).find("4321"), std::string::npos);
}

// Choosing the sensor's profile while a delete waits for its record: the choice stands, and the
// delete, which would switch the profile again once it went on, is dropped, said on the page.
TEST_F(RefusedChanges, AChoiceOfTheActiveProfileTakesAWaitingDeletesPlace) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  const auto end_fault = BreakJournal(Fault::kDiskFull);
  ASSERT_TRUE(dm_->UpdateLocalProfileSelection(2));
  ASSERT_TRUE(dm_->DeleteProfile());
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->GetFileProblem(PROFILES_FILE) == Problem::kNotRecorded && dm_->IsAllDataReady();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  ASSERT_TRUE(dm_->UpdateRemoteProfileSelection());
  std::string why;
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->GetFileProblem(PROFILES_FILE, &why) == Problem::kDropped && dm_->IsAllDataReady() &&
           !dm_->IsSavingToSensor();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(why, "Deleting profile Cy was dropped before it was sent: making Cy the sensor's profile took its place.");
  end_fault();
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetUnsavedWork().updates == 0 && Settled(); }));
  EXPECT_EQ(ActiveProfile(), "Cy");
  EXPECT_EQ(CountEntries(SensorFile(PROFILES_FILE)), 3u);
  EXPECT_TRUE(RequestsStartingWith("WRITE").empty());
}

// Kept sessions the sensor refused together for want of room go one at a time once room is made,
// so those that fit are saved and the line counts only the one left.
TEST_F(RefusedChanges, SessionsRefusedTogetherForRoomGoOneAtATime) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  std::mt19937 random(11);
  const auto noise = [&] {
    std::string note;
    for (int i = 0; i < 2000; ++i) note += static_cast<char>('a' + random() % 26);
    return note;
  };
  driver_->Disconnect(false);
  ASSERT_TRUE(WaitUntil([&] { return !dm_->IsConnected(); }));
  const std::string first = noise();
  const std::string second = noise();
  FitnessSessionData session = Session(first);
  ASSERT_TRUE(dm_->SaveFitnessSession(1, session));
  session.note = second;
  session.start_time += 1000;
  ASSERT_TRUE(dm_->SaveFitnessSession(1, session));
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetKeptSessionCount() == 2; }));
  // Room for one such note (about 1.6 kB stored), not for two.
  sim_->Engine().SetStorage(sim_->Engine().StoredBytes() + 2400);
  ASSERT_NO_FATAL_FAILURE(Connect(false));
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetRefusedSessionCount() == 2 && Settled(); }))
      << test_support::DataManagerReport(*dm_, *driver_);

  const QV_API::ProfileData bob = dm_->GetRemoteProfile();
  ASSERT_EQ(NameOf(bob), "Bob");
  ASSERT_TRUE(dm_->DeleteActivity(1, 1));  // Bob's "bob"
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetKeptSessionCount() == 1 && dm_->GetRefusedSessionCount() == 1 && Settled(); }))
      << dm_->GetKeptSessionCount() << " kept\n" << test_support::DataManagerReport(*dm_, *driver_);
  const std::vector<std::string> notes = Notes(1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0] == first || notes[0] == second);
}

// A session the full sensor refused for want of room goes once a profile delete made room, in the
// same link.
TEST_F(RefusedChanges, AProfileDeleteMakesRoomForARefusedSession) {
  std::mt19937 random(5);
  std::string big;
  for (int i = 0; i < 2000; ++i) big += static_cast<char>('a' + random() % 26);
  nlohmann::json logs = nlohmann::json::parse(kLogs);
  logs[2][0]["notes"] = big;  // Cy's
  ASSERT_NO_FATAL_FAILURE(StartSensor());
  PutSensorFile(CURVES_FILE, kThreeCurves);
  PutSensorFile(PROFILES_FILE, kThreeProfiles);
  PutSensorFile(ACTIVITY_LOG_FILE, logs.dump());
  ASSERT_NO_FATAL_FAILURE(PutActiveCurve("Jog", 1));
  ASSERT_NO_FATAL_FAILURE(PutActiveProfile("Bob", 1));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  // Room for a little more, not for a session with as long a note.
  sim_->Engine().SetStorage(sim_->Engine().StoredBytes() + 400);
  std::string note = big;
  std::reverse(note.begin(), note.end());
  FitnessSessionData session = Session(note);
  session.profile_name = "Bob";
  ASSERT_TRUE(dm_->SaveFitnessSession(1, session));
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetRefusedSessionCount() == 1 && Settled(); }))
      << test_support::DataManagerReport(*dm_, *driver_);
  ASSERT_TRUE(dm_->UpdateLocalProfileSelection(2));
  ASSERT_TRUE(dm_->DeleteProfile());
  ASSERT_TRUE(WaitUntil([&] {
    return SensorFile(ACTIVITY_LOG_FILE).find(note) != std::string::npos && dm_->GetKeptSessionCount() == 0 &&
           Settled();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(CountEntries(SensorFile(PROFILES_FILE)), 2u);
  EXPECT_TRUE(dm_->IsConnected());
}

// A save refused for want of its record goes on once the disk takes it; what the user edited
// since stays in the editor, and only the sensor's copy follows the read-back.
TEST_F(RefusedChanges, EditsMadeAfterARefusalStayInTheEditor) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  const auto end_fault = SaveJogWhileTheDiskIsFull();
  QV_API::CurveData later = dm_->GetLocalCurve();
  later.y2 = 2222;
  ASSERT_TRUE(dm_->UpdateLocalCurve(later));
  end_fault();
  ASSERT_TRUE(WaitUntil([&] { return Fields(sim_->Engine().ActiveCurveText()).at(6) == "1111" && Settled(); }))
      << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_NE(SensorFile(CURVES_FILE).find("\"1111\""), std::string::npos);
  const QV_API::CurveData shown = dm_->GetLocalCurve();
  EXPECT_EQ(shown.y1, 1111);
  EXPECT_EQ(shown.y2, 2222);
  EXPECT_EQ(dm_->GetCurveState(), SyncState::Modified);
}

// At a connect, a delete cut before its switch sends the switch first; an answer that cannot be
// read is no refusal: the sensor's records are read again on that link and the delete finished
// there, without waiting for another connect.
TEST_F(RefusedChanges, AConnectSwitchWithoutAReadableAnswerIsSettledOnTheLink) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  platform::HeldLock held = HoldJournalLock();
  ASSERT_TRUE(held.lock) << held.error;
  ASSERT_TRUE(dm_->UpdateLocalCurveSelection(1));
  ASSERT_TRUE(dm_->DeleteCurve());  // Jog, the sensor's curve: Run takes its place
  driver_->Disconnect(false);
  ASSERT_TRUE(WaitUntil([&] { return !dm_->IsConnected(); }));
  held.lock.reset();
  ASSERT_TRUE(WaitUntil([] {
    return test_support::ReadFileText(WriteJournal::DefaultPath()).find("deleting curve Jog") != std::string::npos;
  }));
  const int settled = CountInLog("an answer could not be read; Curves.txt is read again");
  sim_->OverrideNextReply("garbled", "SET curve");
  ASSERT_NO_FATAL_FAILURE(Connect(false));
  ASSERT_TRUE(WaitUntil([&] { return Settled() && CountEntries(SensorFile(CURVES_FILE)) == 2; }))
      << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(CountInLog("an answer could not be read; Curves.txt is read again"), settled + 1);
  EXPECT_EQ(ActiveCurve(), "Run");
  EXPECT_EQ(dm_->GetCurveCount(), 2u);
  EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), Problem::kNone);
}

// A profile delete that waits for its record, and a session ended meanwhile under that profile:
// once the disk takes the delete, the session lands in the history of the profile the sensor holds
// active after it, and nothing stays kept, also across the next start.
TEST_F(RefusedChanges, ASessionOfAProfileWhoseDeleteWaitedLandsUnderTheActiveOne) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  const auto end_fault = BreakJournal(Fault::kDiskFull);
  ASSERT_TRUE(dm_->DeleteProfile());  // Bob, the sensor's profile
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetFileProblem(PROFILES_FILE) == Problem::kNotRecorded && dm_->IsAllDataReady(); }))
      << test_support::DataManagerReport(*dm_, *driver_);
  ASSERT_EQ(NameOf(dm_->GetRemoteProfile()), "Bob");
  FitnessSessionData session = Session("walked as Bob");
  session.profile_name = "Bob";
  ASSERT_TRUE(dm_->SaveFitnessSession(dm_->FindProfileIndex("Bob"), session));
  end_fault();
  ASSERT_TRUE(WaitUntil([&] {
    return SensorFile(PROFILES_FILE).find("Bob") == std::string::npos &&
           SensorFile(ACTIVITY_LOG_FILE).find("walked as Bob") != std::string::npos && dm_->GetKeptSessionCount() == 0 &&
           Settled();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  ASSERT_EQ(CountEntries(SensorFile(PROFILES_FILE)), 2u);
  ASSERT_EQ(CountEntries(SensorFile(ACTIVITY_LOG_FILE)), 2u);
  const std::string active = ActiveProfile();
  ProfileSet listed;
  ParseProfileSet(listed, SensorFile(PROFILES_FILE));
  const size_t slot = listed.FindIndex(active);
  ASSERT_LT(slot, 2u) << active;
  const std::string own = active == "Ann" ? "ann" : "cy";
  EXPECT_EQ(Notes(slot), (std::vector<std::string>{own, "walked as Bob"}));

  EndProgram();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(WaitUntil([&] { return Settled(); })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(dm_->GetKeptSessionCount(), 0u);
  EXPECT_EQ(test_support::ReadFileText(WriteJournal::DefaultPath()).find("walked as Bob"), std::string::npos);
  EXPECT_EQ(Notes(slot), (std::vector<std::string>{own, "walked as Bob"}));
}

// An answer that cannot be read while the link stays up (a write's, a read-back's): the change is
// settled on that link, and a session ended meanwhile reaches the sensor without a reconnect.
TEST_F(RefusedChanges, ASessionAfterAnUnreadableAnswerOnALiveLinkReachesTheSensor) {
  for (const char* request : {"WRITE", "READ"}) {
    SCOPED_TRACE(request);
    ASSERT_NO_FATAL_FAILURE(StartOnBob());
    const int settled = CountInLog("an answer could not be read; ActivityLog.txt is read again");
    const auto requests = sim_->Engine().Requests().size();
    sim_->OverrideNextReply("garbled", request);
    ASSERT_TRUE(dm_->DeleteActivity(1, 1));  // Bob's "bob"
    ASSERT_TRUE(WaitUntil([&] { return CountInLog("an answer could not be read; ActivityLog.txt is read again") == settled + 1; }))
        << test_support::DataManagerReport(*dm_, *driver_);
    FitnessSessionData session = Session("after the garbled answer");
    session.profile_name = "Bob";
    ASSERT_TRUE(dm_->SaveFitnessSession(1, session));
    ASSERT_TRUE(WaitUntil([&] {
      return SensorFile(ACTIVITY_LOG_FILE).find("after the garbled answer") != std::string::npos &&
             dm_->GetKeptSessionCount() == 0 && Settled();
    }, std::chrono::seconds(10))) << test_support::DataManagerReport(*dm_, *driver_);
    EXPECT_EQ(Notes(1), (std::vector<std::string>{"after the garbled answer"}));
    EXPECT_EQ(dm_->GetFileProblem(ACTIVITY_LOG_FILE), Problem::kNone);
    EXPECT_GT(sim_->Engine().Requests().size(), requests);
    EXPECT_TRUE(dm_->IsConnected()) << "settled on the same link";
  }
}

// A new profile saved on a full sensor: its switch is taken, its file refused, and the sensor
// refuses the switch back as well. The profile is read again at once: the Fitness section and the
// Profiles page are usable, showing the sensor's real profile, without a reconnect.
TEST_F(RefusedChanges, ARefusedSwitchBackLeavesTheProfileUsable) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  sim_->Engine().SetStorage(sim_->Engine().StoredBytes());
  sim_->OverrideNextReply("OK", "SET profiles");         // the save's own switch
  sim_->OverrideNextReply("ERR_PARAM", "SET profiles");  // the switch back
  const int refused = CountInLog("Failed to update device profile during undo (1)");
  QV_API::ProfileData edited = dm_->GetLocalProfile();
  SetName(edited, "Fresh");
  ASSERT_TRUE(dm_->UpdateLocalProfile(edited));
  ASSERT_TRUE(dm_->SaveProfile());
  ASSERT_TRUE(WaitUntil([&] {
    return CountInLog("Failed to update device profile during undo (1)") == refused + 1 && Settled();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_FALSE(dm_->IsProfileBusy());
  EXPECT_FALSE(dm_->IsProfileChanging());
  EXPECT_FALSE(dm_->IsActivityLogBusy());
  EXPECT_TRUE(IsReady(dm_->GetProfileState()));
  EXPECT_EQ(NameOf(dm_->GetRemoteProfile()), ActiveProfile());
  EXPECT_EQ(CountEntries(SensorFile(PROFILES_FILE)), 3u);
  sim_->Engine().SetStorage(0);
  dm_->StartFitnessSession();
  EXPECT_TRUE(dm_->IsFitnessSessionActive());
}

// A curve save that waits for its record, then another curve made the sensor's: only the save's
// switch is dropped. Both reach the sensor: the chosen curve stays active and the save's text is
// written; the line said so, and goes once the save is on the sensor.
TEST_F(RefusedChanges, AChoiceOfAnotherCurveDropsOnlyAWaitingSavesSwitch) {
  ASSERT_NO_FATAL_FAILURE(StartOnBob());
  const auto end_fault = SaveJogWhileTheDiskIsFull();
  ASSERT_TRUE(dm_->UpdateLocalCurveSelection(2));
  ASSERT_TRUE(dm_->UpdateRemoteCurveSelection());
  std::string why;
  ASSERT_TRUE(WaitUntil([&] {
    return ActiveCurve() == "Run" && dm_->GetFileProblem(CURVES_FILE, &why) == Problem::kNotRecorded &&
           dm_->IsAllDataReady();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_NE(why.find("Saving Curves.txt goes on without making its record the sensor's active one: making Run the "
                     "sensor's curve took that place."),
            std::string::npos)
      << why;
  end_fault();
  ASSERT_TRUE(WaitUntil([&] { return SensorFile(CURVES_FILE).find("\"1111\"") != std::string::npos && Settled(); }))
      << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(ActiveCurve(), "Run");
  EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), 3u);
  EXPECT_EQ(dm_->GetFileProblem(CURVES_FILE), Problem::kNone);
}

}  // namespace
}  // namespace vantrel::data_manager
