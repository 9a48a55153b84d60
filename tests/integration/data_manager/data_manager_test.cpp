// The data manager against the stand-in sensor: connect, curves, profiles, boot mode.
#include <algorithm>
#include <cstring>

#include "data_manager_rig.h"
#include "test_support/log_count.h"
#include "vantrel/common/constants.h"

namespace vantrel::data_manager {
namespace {

using QV_API::CurveData;
using QV_API::ProfileData;
using test_support::CountInLog;
using test_support::WaitUntil;

TEST_F(DataManagerRig, ConnectReadsRecordsThenTheListedFilesInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::string> seen;
  for (const auto& r : sim_->Engine().Requests()) {
    // Only this exact device query is dropped from the list; a device query with any other text
    // would still be collected and break the match.
    if (r.rfind("GET", 0) == 0 && r != "GET device Vantrel,0.1.0") seen.push_back(r);
    if (r.rfind("READ filesystem", 0) == 0) seen.push_back(r);
  }
  const std::vector<std::string> expected{"GET curve",         "GET profiles",
                                          "GET bootmode",      "GET filesystem",
                                          "READ filesystem Curves", "READ filesystem Profiles",
                                          "READ filesystem ActivityLog"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(NameOf(dm_->GetLocalCurve()), "Default");
  EXPECT_EQ(dm_->GetLocalProfile().nummagnets, 2);
  EXPECT_STREQ(dm_->GetBootMode().mode, "GATT");
  EXPECT_EQ(dm_->GetCurveCount(), 1u);
  EXPECT_EQ(dm_->GetProfileName(0), "Default");
  EXPECT_NE(dm_->GetActivityLog(0), nullptr);
  EXPECT_EQ(dm_->GetFitnessTrackerState(), FitnessTrackerState::Ready);
  EXPECT_TRUE(dm_->IsCurveSynced());
  EXPECT_FALSE(dm_->IsActivityLogBusy());
}

TEST_F(DataManagerRig, SavedAndDeletedCurvesEndEqualToTheSensorsFile) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CurveData run = dm_->GetLocalCurve();
  // A new name makes the save add an entry instead of replacing Default. The changed y1 lets the
  // comparison below tell the two curves apart.
  SetName(run, "Run");
  run.y1 = 1000;
  ASSERT_TRUE(dm_->UpdateLocalCurve(run));
  EXPECT_FALSE(dm_->IsCurveSynced());
  ASSERT_TRUE(dm_->SaveCurve());
  // WaitReady reconnects the link if it dropped during the save, as the program's upkeep does,
  // before the sync is waited for.
  ASSERT_TRUE(WaitReady());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsCurveSynced(); }));
  EXPECT_EQ(dm_->GetCurveCount(), 2u);
  // The new curve is appended at index 1 and becomes both the current and the sensor's active
  // curve.
  EXPECT_EQ(dm_->GetCurrentCurveIndex(), 1u);
  const auto active = Fields(sim_->Engine().ActiveCurveText());
  EXPECT_EQ(active.back(), "Run");
  EXPECT_EQ(active[12], "1");  // its position in the set

  // The sensor's file is parsed with the program's own parser and compared entry by entry.
  // ProgramCurves walks the selection and then resets it to the sensor's curve.
  CurveSet sensor_set;
  ParseCurveSet(sensor_set, SensorFile(CURVES_FILE));
  const auto program = ProgramCurves();
  ASSERT_EQ(program.size(), sensor_set.GetCount());
  for (size_t i = 0; i < program.size(); ++i) {
    EXPECT_EQ(NameOf(program[i]), NameOf(*sensor_set.GetAt(i)));
    EXPECT_EQ(program[i].y1, sensor_set.GetAt(i)->y1);
  }

  // Saving under a known name replaces the entry in place.
  run.y2 = 2000;
  ASSERT_TRUE(dm_->UpdateLocalCurve(run));
  ASSERT_TRUE(dm_->SaveCurve());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsCurveSynced(); }));
  EXPECT_EQ(dm_->GetCurveCount(), 2u);

  // The current entry, Run, is deleted, which leaves Default as the sensor's active curve. A
  // second delete has only one curve left and must be refused, with the warning logged exactly
  // once.
  ASSERT_TRUE(dm_->DeleteCurve());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsCurveSynced() && dm_->GetCurveCount() == 1; }));
  EXPECT_EQ(Fields(sim_->Engine().ActiveCurveText()).back(), "Default");
  EXPECT_EQ(SensorFile(CURVES_FILE).find("Run"), std::string::npos);
  EXPECT_FALSE(dm_->DeleteCurve());
  EXPECT_EQ(CountInLog("Attempted to delete the only remaining curve!"), 1);
}

TEST_F(DataManagerRig, DeletingACurveMakesItsNeighbourTheSensorsCurve) {
  struct Case {
    size_t deleted;
    const char* active;
    const char* position;
    std::vector<std::string> left;
  };
  // Worked cases with A active at position 0: deleting A makes B active at position 0; deleting B
  // makes C active at position 1; deleting C, which has no later neighbour, makes B active at
  // position 1.
  const Case cases[] = {{0, "B", "0", {"B", "C"}}, {1, "C", "1", {"A", "C"}}, {2, "B", "1", {"A", "B"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.deleted);
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    // This builds a JSON array of A, B and C. A comma is added only once the text is longer than
    // the opening bracket.
    std::string file = "[";
    for (const char* name : {"A", "B", "C"}) {
      file += std::string(file.size() > 1 ? "," : "") + R"({"curvename":")" + name +
              R"(","maxpulses":"6","sprintbutton":"8192","sprintmode":"1","y5":"30000"})";
    }
    PutSensorFile(CURVES_FILE, file + "]");
    ASSERT_NO_FATAL_FAILURE(PutActiveCurve("A", 0));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(dm_->UpdateLocalCurveSelection(k.deleted));
    // Selecting index 0 matches the sensor's active curve A, so the set stays Synced. Any other
    // selection differs from the sensor and shows as Modified.
    EXPECT_EQ(dm_->GetCurveSetState(), k.deleted == 0 ? SyncState::Synced : SyncState::Modified);
    ASSERT_TRUE(dm_->DeleteCurve());
    ASSERT_TRUE(WaitUntil([&] { return dm_->IsCurveSynced() && dm_->GetCurveCount() == 2; }));
    const auto active = Fields(sim_->Engine().ActiveCurveText());
    EXPECT_EQ(active.back(), k.active);
    EXPECT_EQ(active[12], k.position);
    const auto names = dm_->GetCurveNames();
    EXPECT_EQ(std::vector<std::string>(names->names), k.left);
  }
}

TEST_F(DataManagerRig, ProfileDeleteKeepsEachActivityListWithItsProfile) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfileActivities({{"P0", 2, "zero"}, {"P1", 2, "one"}, {"P2", 3, "two"}}));
  ASSERT_EQ(dm_->GetProfileCount(), 3u);
  ASSERT_TRUE(dm_->UpdateLocalProfileSelection(1));
  // P1 at index 1 is deleted, so P2 moves to position 1 and becomes active, and its three magnets
  // become the magnet count. The activity logs shift with their profiles: log 1 now holds "two"
  // and log 2 no longer exists.
  ASSERT_TRUE(dm_->DeleteProfile());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetProfileCount() == 2; }));
  EXPECT_EQ(Fields(sim_->Engine().ActiveProfileText())[1], "P2");
  EXPECT_EQ(Fields(sim_->Engine().ActiveProfileText())[0], "1");
  EXPECT_EQ(dm_->GetMagnetCount(), 3);
  EXPECT_EQ(dm_->GetActivityLog(0)->GetAt(0)->notes, "zero");
  EXPECT_EQ(dm_->GetActivityLog(1)->GetAt(0)->notes, "two");
  EXPECT_EQ(dm_->GetActivityLog(2), nullptr);
  ActivityLogSet sensor_logs;
  ParseActivityLogSet(sensor_logs, SensorFile(ACTIVITY_LOG_FILE));
  EXPECT_EQ(sensor_logs.GetCount(), 2u);
  EXPECT_EQ(SensorFile(PROFILES_FILE).find("P1"), std::string::npos);
}

TEST_F(DataManagerRig, SavedProfileGetsItsActivityListAfterTheReadBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ProfileData p = dm_->GetLocalProfile();
  SetName(p, "Ann");
  p.weight = 60;
  ASSERT_TRUE(dm_->UpdateLocalProfile(p));
  // The new profile's activity list exists only after the profile set is read back, so both the
  // readiness and the count of two are waited for.
  ASSERT_TRUE(dm_->SaveProfile());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetProfileCount() == 2; }));
  EXPECT_EQ(dm_->FindProfileIndex("Ann"), 1u);
  EXPECT_NE(dm_->GetActivityLog(1), nullptr);
  EXPECT_EQ(Fields(sim_->Engine().ActiveProfileText())[1], "Ann");
  EXPECT_EQ(dm_->GetRemoteProfile().weight, 60.0f);
  EXPECT_NE(SensorFile(PROFILES_FILE).find(R"("profilename":"Ann")"), std::string::npos);
}

TEST_F(DataManagerRig, BootModeWriteDropsTheLinkWhateverTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The same write is tried once accepted and once refused through a forced ERR_PARAM reply.
  // Either way the link drops and every state returns to None, and Connect brings the link back
  // before the next round.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    if (refused) sim_->OverrideNextReply("ERR_PARAM", "SET bootmode");
    QV_API::BootMode mode = dm_->GetBootMode();
    // Clearing the whole fixed-size field zeroes the bytes past the new terminator, so a shorter
    // name written after XINPUT keeps none of its tail.
    std::memset(mode.mode, 0, sizeof mode.mode);
    std::strcpy(mode.mode, refused ? "GATT" : "XINPUT");
    ASSERT_TRUE(dm_->UpdateLocalBootMode(mode));
    EXPECT_EQ(dm_->GetBootModeState(), SyncState::Modified);
    ASSERT_TRUE(dm_->UpdateRemoteBootMode());
    ASSERT_TRUE(WaitUntil([&] { return dm_->GetBootModeState() == SyncState::None && !dm_->IsConnected(); }));
    EXPECT_EQ(dm_->GetCurveState(), SyncState::None);
    EXPECT_EQ(CountInLog("Failed to update boot mode (1)"), refused ? 1 : 0);
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_STREQ(dm_->GetBootMode().mode, refused ? "GATT" : "XINPUT");
  }
}

TEST_F(DataManagerRig, ReverseModeFollowsTheHardware) {
  sensor_sim::EngineOptions options;
  // With this hardware version reverse mode is unsupported. Every curve, whether read, local,
  // example or saved, then carries reversemode 3, and the test checks each of them.
  options.identity.hardware_version = "HW1";
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_TRUE(WaitUntil([&] { return !dm_->SupportsReverseMode(); }));
  // The curve set may have been read before the device information: the rule rewrites it.
  ASSERT_TRUE(WaitUntil([&] { return ProgramCurves().front().reversemode == 3; }));
  EXPECT_EQ(dm_->GetLocalCurve().reversemode, 3);
  ASSERT_TRUE(dm_->ApplyExampleCurve());
  EXPECT_EQ(dm_->GetLocalCurve().reversemode, 3);
  ASSERT_TRUE(dm_->SaveCurve());
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsCurveSynced(); }));
  EXPECT_NE(SensorFile(CURVES_FILE).find(R"("reversemode":"3")"), std::string::npos);
}

TEST_F(DataManagerRig, RefusalsChangeNothingAndSendNothing) {
  // Another program's file may hold what this one never sends.
  ASSERT_NO_FATAL_FAILURE(
      StartWithFiles({{CURVES_FILE, R"([{"curvename":"Default","maxpulses":"6","sprintbutton":"8192"},)"
                                    R"({"curvename":"x,y","maxpulses":"6"},{"curvename":"Inf","maxpulses":"inf"}])"}}));
  // The request count is taken after the connect, so the final check sees only the requests made
  // by the refused calls.
  const size_t requests = sim_->Engine().Requests().size();
  CurveData curve = dm_->GetLocalCurve();
  // A comma, a line feed or a carriage return in a name is refused before anything changes.
  for (const char* name : {"a,b", "line\nbreak", "cr\r"}) {
    SetName(curve, name);
    EXPECT_FALSE(dm_->UpdateLocalCurve(curve)) << name;
  }
  ProfileData profile = dm_->GetLocalProfile();
  SetName(profile, "x,y");
  EXPECT_FALSE(dm_->UpdateLocalProfile(profile));
  // Index 5 lies past the three curves the file holds, so the selection is refused.
  EXPECT_FALSE(dm_->UpdateLocalCurveSelection(5));
  EXPECT_FALSE(dm_->UpdateLocalProfileSelection(5));
  EXPECT_EQ(dm_->GetProfileName(5), "");
  dm_->SelectExampleCurve(9);
  EXPECT_FALSE(dm_->ApplyExampleCurve());
  FitnessSessionData session;
  EXPECT_FALSE(dm_->SaveFitnessSession(5, session));
  EXPECT_FALSE(dm_->DeleteActivity(5, 1));
  EXPECT_FALSE(dm_->DeleteAllActivities(5));
  session.curve_name = "fast, then slow";  // a name, not a note: notes may hold commas
  EXPECT_FALSE(dm_->SaveFitnessSession(0, session));
  QV_API::BootMode mode = dm_->GetBootMode();
  // A comma in the boot mode parameter is refused just as it is in names.
  std::strcpy(mode.param, "0,1");
  EXPECT_FALSE(dm_->UpdateLocalBootMode(mode));
  // Entry 1 has a comma in its name and entry 2 has maxpulses "inf", so neither can be sent.
  // Deleting either would make the other one active, so the delete is refused as well.
  for (size_t unsendable : {1u, 2u}) {
    ASSERT_TRUE(dm_->UpdateLocalCurveSelection(unsendable));
    EXPECT_FALSE(dm_->UpdateRemoteCurveSelection());
    EXPECT_FALSE(dm_->DeleteCurve());  // its neighbour is the other one
  }
  ASSERT_TRUE(dm_->UpdateLocalCurveSelection(0));
  EXPECT_EQ(NameOf(dm_->GetLocalCurve()), "Default");
  EXPECT_EQ(NameOf(dm_->GetLocalProfile()), "Default");
  EXPECT_TRUE(dm_->IsAllDataReady());
  EXPECT_TRUE(dm_->IsCurveSynced());
  // Stream polls aside, nothing went to the sensor.
  const auto all = sim_->Engine().Requests();
  // Every request made after the count was taken must be a stream poll or a device query; any
  // other command fails the check.
  EXPECT_TRUE(std::all_of(all.begin() + static_cast<std::ptrdiff_t>(requests), all.end(),
                          [](const std::string& r) { return r.rfind("SET stream", 0) == 0 || r.rfind("GET device", 0) == 0; }));
}

}  // namespace
}  // namespace vantrel::data_manager
