// The data manager against the stand-in sensor: activities, write errors, lost links, damaged
// files, a sensor without files, and a data manager destroyed while the driver runs on.
#include "data_manager_rig.h"
#include "test_support/log_count.h"
#include "vantrel/common/constants.h"

namespace vantrel::data_manager {
namespace {

using namespace std::chrono_literals;
using QV_API::CurveData;
using test_support::CountInLog;
using test_support::WaitUntil;

// The program's activities of a slot equal those in the sensor's file.
void ExpectActivitiesEqualSensor(DeviceDataManager& dm, const std::string& sensor_text, size_t slot) {
  ActivityLogSet sensor;
  ParseActivityLogSet(sensor, sensor_text);
  ASSERT_NE(sensor.GetAt(slot), nullptr);
  const auto program = dm.GetActivityLog(slot)->Snapshot();
  const auto stored = sensor.GetAt(slot)->Snapshot();
  ASSERT_EQ(program.size(), stored.size());
  for (size_t i = 0; i < program.size(); ++i) {
    EXPECT_EQ(program[i].id, stored[i].id);
    EXPECT_EQ(program[i].notes, stored[i].notes);
    EXPECT_EQ(program[i].distanceMeters, stored[i].distanceMeters);
  }
}

TEST_F(DataManagerRig, ActivitiesSavedAndDeletedAreReadBackFromTheSensor) {
  ASSERT_NO_FATAL_FAILURE(Start());
  FitnessSessionData session;
  session.start_time = 1700000000000;
  session.duration = 61;
  session.distance = 123.5f;
  session.calories = 9.25f;
  session.note = "felt good";
  const auto synced = [&] { return dm_->GetActivityLogState() == SyncState::Synced; };
  ASSERT_TRUE(dm_->SaveFitnessSession(0, session));
  ASSERT_TRUE(WaitUntil(synced));
  ASSERT_EQ(dm_->GetActivityLog(0)->GetCount(), 1u);
  const auto saved = dm_->GetActivityLog(0)->GetAt(0);
  EXPECT_EQ(saved->id, 1);
  EXPECT_EQ(saved->durationSeconds, 61.0f);
  EXPECT_EQ(saved->startedAt, 1700000000000u);
  ExpectActivitiesEqualSensor(*dm_, SensorFile(ACTIVITY_LOG_FILE), 0);

  ASSERT_TRUE(dm_->DeleteActivity(0, 1));
  ASSERT_TRUE(WaitUntil(synced));
  EXPECT_EQ(dm_->GetActivityLog(0)->GetCount(), 0u);
  ASSERT_TRUE(dm_->SaveFitnessSession(0, session));
  ASSERT_TRUE(WaitUntil(synced));
  // The list was read back into a new list after the delete, so ids start again after 0.
  EXPECT_EQ(dm_->GetActivityLog(0)->GetAt(0)->id, 1);
  ASSERT_TRUE(dm_->DeleteAllActivities(0));
  ASSERT_TRUE(WaitUntil(synced));
  EXPECT_EQ(dm_->GetActivityLog(0)->GetCount(), 0u);
  ExpectActivitiesEqualSensor(*dm_, SensorFile(ACTIVITY_LOG_FILE), 0);
}

TEST_F(DataManagerRig, WriteAnsweredWithAnErrorWordIsReadBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string before = SensorFile(CURVES_FILE);
  sim_->Engine().SetWriteError("ERR_FILE");
  CurveData curve = dm_->GetLocalCurve();
  SetName(curve, "Lost");
  ASSERT_TRUE(dm_->UpdateLocalCurve(curve));
  ASSERT_TRUE(dm_->SaveCurve());
  ASSERT_TRUE(WaitUntil([&] {
    return dm_->GetCurveSetState() == SyncState::Synced && dm_->GetCurveState() == SyncState::Modified &&
           !dm_->IsSavingToSensor();
  })) << test_support::DataManagerReport(*dm_, *driver_);
  EXPECT_EQ(CountInLog("Failed to update curves file (4)"), 1);
  EXPECT_EQ(SensorFile(CURVES_FILE), before);
  // The program's set is the sensor's file again, and the sensor's curve the one it had; the
  // editor keeps the refused curve, unsaved, to be saved again.
  EXPECT_EQ(dm_->GetCurveCount(), 1u);
  EXPECT_TRUE(dm_->IsNewCurveName("Lost"));
  EXPECT_EQ(Fields(sim_->Engine().ActiveCurveText()).at(13), "Default");
  EXPECT_EQ(NameOf(dm_->GetLocalCurve()), "Lost");

  FitnessSessionData session;
  ASSERT_TRUE(dm_->SaveFitnessSession(0, session));
  ASSERT_TRUE(WaitUntil([&] { return dm_->GetActivityLogState() == SyncState::Synced; }));
  EXPECT_EQ(CountInLog("Failed to update activity log during session save (4)"), 1);
  EXPECT_EQ(dm_->GetActivityLog(0)->GetCount(), 0u);
}

// The save's file write was still queued when the link went: it is written on the next
// connect to the same sensor, before the file is read again.
TEST_F(DataManagerRig, DisconnectWhileAWriteIsQueuedFinishesItOnTheNextConnect) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The sensor never answers the curve: the driver gives up on the link while the file write
  // is still queued behind it.
  sim_->InjectFaultAt(sensor_sim::UsbFault::kStall, "SET curve");
  CurveData curve = dm_->GetLocalCurve();
  SetName(curve, "Queued");
  ASSERT_TRUE(dm_->UpdateLocalCurve(curve));
  ASSERT_TRUE(dm_->SaveCurve());
  EXPECT_EQ(dm_->GetCurveSetState(), SyncState::Writing);
  ASSERT_TRUE(WaitUntil([&] { return !dm_->IsConnected(); }));
  EXPECT_EQ(dm_->GetCurveState(), SyncState::None);
  EXPECT_EQ(dm_->GetCurveSetState(), SyncState::None);
  EXPECT_FALSE(dm_->IsAllDataReady());
  EXPECT_TRUE(RequestsStartingWith("WRITE filesystem Curves").empty());
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(RequestsStartingWith("WRITE filesystem Curves").size(), 1u);
  EXPECT_EQ(dm_->GetCurveCount(), 2u);
  EXPECT_NE(SensorFile(CURVES_FILE).find("Queued"), std::string::npos);
}

// One bad reply to a first read (noise, or a late reply of an earlier link read in its place)
// must not leave the resource loading for as long as the link lasts.
TEST_F(DataManagerRig, AGarbledFirstReadIsAskedAgainOnTheSameLink) {
  struct Case {
    const char* request;
    SyncState (DeviceDataManager::*state)();
  };
  const Case cases[] = {
      {"GET curve", &DeviceDataManager::GetCurveState},
      {"GET profiles", &DeviceDataManager::GetProfileState},
      {"GET bootmode", &DeviceDataManager::GetBootModeState},
      {"GET device", &DeviceDataManager::GetCurveState},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    sim_->OverrideNextReply("garbled", k.request);
    const int links = CountInLog("Serial connected on");
    driver_ = std::make_shared<device_driver::VantrelDriver>(test_support::FastDriverTiming());
    dm_ = std::make_unique<DeviceDataManager>(driver_);
    driver_->Connect(test_support::SimSerialTransport(*sim_));
    // No upkeep: the link is never connected again.
    ASSERT_TRUE(test_support::WaitDataManagerReady(*dm_, *driver_, [] {}));
    EXPECT_EQ((dm_.get()->*k.state)(), SyncState::Synced);
    EXPECT_EQ(CountInLog("Serial connected on"), links + 1);
    EXPECT_EQ(RequestsStartingWith(k.request).size(), 2u);
  }
}

// A link lost during the first reads (a reply later than the transport waits): the upkeep
// connects again and every resource is read anew.
TEST_F(DataManagerRig, ALinkLostDuringTheFirstReadsIsReadAnewAfterTheReconnect) {
  ASSERT_NO_FATAL_FAILURE(StartSensor());
  sim_->InjectFaultAt(sensor_sim::UsbFault::kStall, "GET profiles");
  const int links = CountInLog("Serial connected on");
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  // At least: a busy machine may drop another link on the way.
  EXPECT_GE(CountInLog("Serial connected on"), links + 2);
  EXPECT_GE(RequestsStartingWith("GET curve").size(), 2u);
  EXPECT_EQ(dm_->GetProfileState(), SyncState::Synced);
}

TEST_F(DataManagerRig, DamagedFileIsReportedAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::string stored;  // as the sensor holds it
  };
  const Case cases[] = {
      {"invalid JSON", QV_API::EncodeQVDiskfile("[{\"curvename\":\"A\"")},
      {"value that does not convert", QV_API::EncodeQVDiskfile(R"([{"curvename":"A"},{"curvename":"B","y1":"x"}])")},
      {"root of the wrong type", QV_API::EncodeQVDiskfile("42")},
      {"failed decode", "!!not-base64!!"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    sim_->Engine().PutFile(CURVES_FILE, k.stored);
    ASSERT_NO_FATAL_FAILURE(StartProgram(false));
    // The device thread carries on: the later files and records are read.
    ASSERT_TRUE(WaitUntil([&] {
      return dm_->IsFileDamaged(CURVES_FILE) && dm_->GetActivityLogState() == SyncState::Synced &&
             dm_->GetProfileSetState() == SyncState::Synced && dm_->GetCurveState() == SyncState::Synced;
    }));
    EXPECT_EQ(dm_->GetCurveSetState(), SyncState::None);
    EXPECT_TRUE(dm_->IsCurveEditLocked());
    EXPECT_TRUE(dm_->HasDamagedFile());
    EXPECT_FALSE(dm_->SaveCurve());
    EXPECT_FALSE(dm_->DeleteCurve());
    EXPECT_EQ(*sim_->Engine().File(CURVES_FILE), k.stored);
    EXPECT_TRUE(RequestsStartingWith("WRITE filesystem Curves").empty());
  }
  EXPECT_GE(CountInLog("Curves.txt on the sensor is damaged"), 4);
  // A good file on the next connect clears the mark.
  PutSensorFile(CURVES_FILE, R"([{"curvename":"Fine","maxpulses":"6"}])");
  driver_->Disconnect(false);
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_FALSE(dm_->HasDamagedFile());
  EXPECT_EQ(dm_->GetCurveCount(), 1u);
}

TEST_F(DataManagerRig, SensorWithoutFilesGetsThemFromItsActiveRecords) {
  sensor_sim::EngineOptions options;
  options.seed_files = false;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_TRUE(WaitUntil([&] { return dm_->IsCurveSynced() && dm_->GetProfileSetState() == SyncState::Synced &&
                                     dm_->GetProfileState() == SyncState::Synced; }));
  EXPECT_EQ(CountInLog("Curves.txt not found, creating from default curve."), 1);
  EXPECT_EQ(CountInLog("ActivityLog.txt not found, one will be created on save."), 1);
  EXPECT_EQ(dm_->GetCurveCount(), 1u);
  EXPECT_EQ(dm_->GetProfileCount(), 1u);
  EXPECT_NE(SensorFile(CURVES_FILE).find(R"("curvename":"Default")"), std::string::npos);
  EXPECT_NE(SensorFile(PROFILES_FILE).find(R"("profilename":"Default")"), std::string::npos);
  EXPECT_FALSE(sim_->Engine().File(ACTIVITY_LOG_FILE).has_value());
  EXPECT_EQ(dm_->GetActivityLogState(), SyncState::Synced);
}

TEST_F(DataManagerRig, DestroyedDataManagerIsNotCalledBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Destroyed with reads in flight, then the driver connects, answers and disconnects again.
  driver_->Disconnect(false);
  driver_->Connect(test_support::SimSerialTransport(*sim_));
  dm_.reset();
  // A first attempt can fail on a loaded machine; connect again as the rig does.
  if (!WaitUntil([&] { return driver_->GetState() == test_support::kConnected; }, 3s)) {
    driver_->Disconnect(false);
    ASSERT_NO_FATAL_FAILURE(Connect(false));
  }
  // Answers arrive (or not, see Connect) for a data manager that is gone.
  device_driver::DeviceData info{};
  WaitUntil([&] { return driver_->GetDeviceData(&info); }, 2s);
  driver_->Disconnect(false);
  EXPECT_EQ(driver_->GetState(), test_support::kDisconnected);
}

}  // namespace
}  // namespace vantrel::data_manager
