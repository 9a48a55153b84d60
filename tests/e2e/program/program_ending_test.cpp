// The real program keeps the user's data however it ends: a hang-up (logout, a closed terminal)
// or the display going away closes as the window's close does, so a running fitness session is
// written to the sensor.
#include <signal.h>

#include <random>

#include <nlohmann/json.hpp>

#include "program_rig.h"
#include "vantrel/sensor_link/disk_file_codec.h"

namespace vantrel::e2e {
namespace {

class ProgramEndingTest : public ProgramRig {
 protected:
  // "Auto Start" on: a session starts as soon as the sensor's profile is known.
  void SetAutoStart(bool on) {
    config::ClientConfigManager file;
    auto settings = file.GetConfig();
    settings.auto_start = on;
    file.SetConfig(settings, false);
  }

  size_t SavedActivities() {
    const auto stored = sim_.Engine().File("ActivityLog.txt");
    const std::string text = stored ? QV_API::DecodeQVDiskfile(*stored) : std::string();
    size_t count = 0;
    for (size_t at = text.find("\"startedAt\""); at != std::string::npos; at = text.find("\"startedAt\"", at + 1)) ++count;
    return count;
  }

  // Starts the program walking briskly with "Auto Start" on and waits until its session has
  // counted well over the 3.048 m a session needs to be kept on close.
  void StartWalkingSession() {
    SetAutoStart(true);
    // 40 pulses a second, 2 magnets, a 4 cm shaft: about 2.5 m a second.
    sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(40.0));
    activitiesBefore_ = SavedActivities();
    x11_capture::X11Session x(xvfb_.Display());
    ASSERT_TRUE(StartUntilStreaming(x));
    ASSERT_TRUE(test_support::WaitUntil(
        [&] {
          for (const std::string& request : sim_.Engine().Requests()) {
            if (request.rfind("READ filesystem ActivityLog", 0) == 0) return true;
          }
          return false;
        },
        20s))
        << "the activity log was never read";
    std::this_thread::sleep_for(5s);  // counted steps are whole seconds
  }

  size_t activitiesBefore_ = 0;
};

TEST_F(ProgramEndingTest, AHangUpSavesTheRunningSessionAndShutsDownInOrder) {
  StartWalkingSession();
  ASSERT_FALSE(HasFatalFailure());
  program_->Signal(SIGHUP);
  EXPECT_EQ(program_->Wait(30s), 0);
  EXPECT_TRUE(InOrder(ProgramLog(), {"Caught SIGHUP. Shutting down...", "Shutting down.", "Shutdown complete."}));
  EXPECT_EQ(SavedActivities(), activitiesBefore_ + 1) << "the session was lost";
}

// A long activity log on a sensor at 115200 baud takes seconds each way: the close keeps the
// link until the session's write is taken and read back, so the log stays whole.
TEST_F(ProgramEndingTest, ClosingWaitsForALongWriteToTheSensor) {
  std::mt19937 random(7);
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 1800; ++i) {
    std::string note;
    for (int c = 0; c < 14; ++c) note += static_cast<char>('a' + random() % 26);
    list.push_back({{"id", i + 1}, {"startedAt", 1700000000000ull + i}, {"durationSeconds", 60.0}, {"notes", note}});
  }
  const std::string stored = QV_API::EncodeQVDiskfile(nlohmann::json::array({list}).dump());
  ASSERT_GT(stored.size(), 40000u);
  ASSERT_LT(stored.size(), 60000u);
  sim_.Engine().PutFile("ActivityLog.txt", stored);
  sim_.SetBaudRate(115200);
  StartWalkingSession();
  ASSERT_FALSE(HasFatalFailure());
  program_->Signal(SIGHUP);
  EXPECT_EQ(program_->Wait(60s), 0);
  EXPECT_EQ(SavedActivities(), activitiesBefore_ + 1) << "the log was cut";
}

TEST_F(ProgramEndingTest, ASigtermWhileShuttingDownEndsAtOnce) {
  StartWalkingSession();
  ASSERT_FALSE(HasFatalFailure());
  program_->Signal(SIGHUP);  // the orderly close begins, saving the session
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(30s), -1) << "not ended by the signal";
  const std::string log = ProgramLog();
  EXPECT_TRUE(InOrder(log, {"Caught SIGHUP. Shutting down...", "Caught SIGTERM while shutting down. Ending at once."}));
  EXPECT_EQ(log.find("Shutdown complete."), std::string::npos);
}

TEST_F(ProgramEndingTest, TheDisplayGoingAwaySavesTheSessionAndShutsDownInOrder) {
  StartWalkingSession();
  ASSERT_FALSE(HasFatalFailure());
  xvfb_.Stop();
  EXPECT_EQ(program_->Wait(30s), 0);
  EXPECT_TRUE(InOrder(ProgramLog(), {"Lost the connection to the display. Closing.", "Shutting down.",
                                     "Shutdown complete."}));
  EXPECT_EQ(SavedActivities(), activitiesBefore_ + 1) << "the session was lost";
}

}  // namespace
}  // namespace vantrel::e2e
