// The data manager's rig with the faults of the journal's disk: full, or its lock held by another
// copy of the program.
#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "data_manager_rig.h"
#include "sensor_file_fixtures.h"
#include "test_support/journal_disk/journal_disk.h"
#include "vantrel/platform/file_lock.h"

namespace vantrel::data_manager {

// Three curves and three profiles, the middle one of each to be made active.
inline constexpr const char* kThreeCurves =
    R"([{"curvename":"Walk","maxpulses":"4","sprintbutton":"8192"},)"
    R"({"curvename":"Jog","maxpulses":"6","sprintbutton":"8192"},)"
    R"({"curvename":"Run","maxpulses":"9","sprintbutton":"8192"}])";
inline constexpr const char* kThreeProfiles =
    R"([{"profilename":"Ann","nummagnets":"2"},{"profilename":"Bob","nummagnets":"2"},)"
    R"({"profilename":"Cy","nummagnets":"2"}])";

class JournalFaults : public DataManagerRig {
 protected:
  // The journal's lock as another copy of the program holds it.
  static platform::HeldLock HoldJournalLock() {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    const fs::path folder = WriteJournal::DefaultPath().parent_path();
    fs::create_directories(folder);
    return platform::LockFile(folder / "pending_writes.lock", 1s);
  }

  // The sensor holding three curves, the first one active, then the program connected to it.
  void StartOnThreeCurves() {
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    PutSensorFile(CURVES_FILE, ManyCurves(3));
    ASSERT_NO_FATAL_FAILURE(PutActiveCurve("Curve0", 0));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
  }

  // The journal's disk refuses writes: full, or another copy holds the journal's lock. Returns
  // what ends the fault.
  enum class Fault { kDiskFull, kLockHeld };
  static const char* Reason(Fault fault) {
    return fault == Fault::kDiskFull ? "No space left on device" : "another copy of the program holds the journal";
  }
  static std::function<void()> BreakJournal(Fault fault) {
    if (fault == Fault::kDiskFull) {
      test_support::SetJournalSyncError(ENOSPC);
      return [] { test_support::SetJournalSyncError(0); };
    }
    auto held = std::make_shared<platform::HeldLock>(HoldJournalLock());
    EXPECT_TRUE(held->lock);
    return [held] { held->lock.reset(); };
  }

  static FitnessSessionData Session(const std::string& note) {
    FitnessSessionData session;
    session.start_time = 1700000000000;
    session.duration = 600;
    session.distance = 1500.0f;
    session.note = note;
    return session;
  }

  // After the test's faults are gone: a new program on the same sensor finds its files whole and
  // aligned, and nothing left in the journal.
  void ExpectWholeAfterTheNextStart(size_t curves, size_t profiles) {
    EndProgram();
    if (!sim_->IsPlugged()) {
      ASSERT_TRUE(sim_->Replug());
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(test_support::WaitUntil([&] { return dm_->IsAllDataReady() && dm_->GetPendingChangeCount() == 0; }));
    EXPECT_EQ(CountEntries(SensorFile(CURVES_FILE)), curves);
    EXPECT_EQ(dm_->GetCurveCount(), curves);
    ASSERT_NO_FATAL_FAILURE(ExpectSensorAligned(SensorFile(PROFILES_FILE), SensorFile(ACTIVITY_LOG_FILE), profiles));
    EXPECT_EQ(dm_->GetProfileCount(), profiles);
  }
};

}  // namespace vantrel::data_manager
