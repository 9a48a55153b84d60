// The window's close against the stand-in sensor: the loop keeps the link for writes under way
// only as long as the exit wait; then the program ends and what is unfinished stays in the
// journal, finished on the next start.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "test_support/data_manager_wait.h"
#include "test_support/driver_under_test.h"
#include "test_support/file_text.h"
#include "test_support/journal_disk/journal_disk.h"
#include "test_support/log_count.h"
#include "test_support/sim_serial_port.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/data_manager/record_fields.h"
#include "vantrel/gui/windowless_renderer.h"
#include "vantrel/sensor_link/disk_file_codec.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::gui {
namespace {

using namespace std::chrono_literals;

class ExitWait : public ::testing::Test {
 protected:
  ExitWait() {
    std::filesystem::remove(data_manager::WriteJournal::DefaultPath());
    ImGui::CreateContext();  // the loop applies the colour theme to ImGui's style
  }
  ~ExitWait() override {
    End();
    ImGui::DestroyContext();
  }

  // The program up to its loop: the device on the sensor, the renderer's context with its data
  // manager ready.
  void Start(driver_transport::SerialTiming link = test_support::FastSerialTiming()) {
    device_ = std::make_shared<device::VantrelDevice>(
        true, DriverTransportMode::USB,
        [this, link](DriverTransportMode) { return std::shared_ptr(test_support::SimSerialTransport(sim_, link)); },
        test_support::FastDriverTiming());
    running_ = true;
    renderer_ = std::make_unique<WindowlessRenderer>(&running_, device_);
    ASSERT_TRUE(test_support::WaitDataManagerReady(Dm(), *device_->GetDriver(), [&] { device_->UpdateConnection(); }));
  }
  // The program's last steps: the renderer (with its data manager) gone, the device shut down.
  void End() {
    renderer_.reset();
    if (device_) device_->Shutdown();
    device_.reset();
  }

  data_manager::DeviceDataManager& Dm() { return renderer_->Context().dataManager; }

  std::string SensorCurves() { return SensorFile("Curves.txt"); }
  std::string SensorFile(const std::string& name) {
    const auto stored = sim_.Engine().File(name);
    return stored ? QV_API::DecodeQVDiskfile(*stored) : std::string();
  }

  // A finished session saved while the journal's disk is full: held in memory only.
  void SaveSessionTheDiskRefuses(const std::string& note) {
    test_support::SetJournalSyncError(ENOSPC);
    data_manager::FitnessSessionData session;
    session.start_time = 1700000000000;
    session.duration = 600;
    session.distance = 1500.0f;
    session.note = note;
    ASSERT_TRUE(Dm().SaveFitnessSession(0, session));
    ASSERT_TRUE(test_support::WaitUntil([&] {
      const auto unsaved = Dm().GetUnsavedWork();
      return unsaved.sessions == 1 && !unsaved.why.empty();
    }));
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  test_support::TempAppData app_data_;
  sensor_sim::UsbSensorSim sim_;
  std::shared_ptr<device::VantrelDevice> device_;
  std::atomic<bool> running_{false};
  std::unique_ptr<WindowlessRenderer> renderer_;
};

TEST_F(ExitWait, WritesStillUnderWayAtTheLimitStayInTheJournalAndTheProgramEnds) {
  ASSERT_TRUE(sim_.Start());
  // A link that waits long for a reply, so a write the sensor does not answer stays under way
  // far beyond the exit wait below.
  driver_transport::SerialTiming patient = test_support::FastSerialTiming();
  patient.frame_limit = 20s;
  patient.send_limit = 30s;
  ASSERT_NO_FATAL_FAILURE(Start(patient));
  // A curve save whose first chunk the sensor never answers.
  sim_.InjectFaultAt(sensor_sim::UsbFault::kStall, "WRITE filesystem Curves");
  QV_API::CurveData curve = Dm().GetLocalCurve();
  data_manager::SetName(curve, "KeptOnClose");
  ASSERT_TRUE(Dm().UpdateLocalCurve(curve));
  ASSERT_TRUE(Dm().SaveCurve());
  ASSERT_TRUE(test_support::WaitUntil([&] {
    for (const std::string& request : sim_.Engine().Requests()) {
      if (request.rfind("WRITE filesystem Curves", 0) == 0) return true;
    }
    return false;
  }));

  renderer_->Context().exitSaveWait = 200ms;
  config::ClientConfigManager config;
  std::atomic<bool> close_request{true};
  EXPECT_TRUE(renderer_->RunLoop(config, &close_request));
  EXPECT_FALSE(running_.load());
  EXPECT_TRUE(Dm().IsSavingToSensor()) << "the write ended within the wait";
  EXPECT_EQ(test_support::CountInLog("Closing after 0.2 s with writes to the sensor unfinished"), 1);
  End();
  const auto journal = [] { return test_support::ReadFileText(data_manager::WriteJournal::DefaultPath()); };
  EXPECT_NE(journal().find("KeptOnClose"), std::string::npos) << journal();

  // The next start finishes the change and clears it from the journal.
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return SensorCurves().find("KeptOnClose") != std::string::npos && journal().find("KeptOnClose") == std::string::npos;
  })) << SensorCurves() << "\n" << journal();
}

// A session the disk refused keeps the closing window (the saving screen) while the disk is
// tried again; once it takes it, the session is written and saved, and the window goes.
TEST_F(ExitWait, ASessionTheDiskRefusedIsWaitedForAndKeptOnceTheDiskFrees) {
  ASSERT_TRUE(sim_.Start());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SaveSessionTheDiskRefuses("freed while closing"));
  std::thread freeing([] {
    std::this_thread::sleep_for(1500ms);
    test_support::SetJournalSyncError(0);
  });
  renderer_->Context().exitSaveWait = 25s;
  config::ClientConfigManager config;
  std::atomic<bool> close_request{true};
  EXPECT_TRUE(renderer_->RunLoop(config, &close_request));
  freeing.join();
  EXPECT_FALSE(renderer_->Context().unsavedNotice.load()) << "nothing was lost";
  EXPECT_EQ(Dm().GetUnsavedWork().updates, 0u);
  EXPECT_EQ(Count(SensorFile("ActivityLog.txt"), "freed while closing"), 1u) << "saved on the sensor before it went";
  End();
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return Count(SensorFile("ActivityLog.txt"), "freed while closing") == 1 && Dm().GetKeptSessionCount() == 0;
  })) << SensorFile("ActivityLog.txt");
}

// When the disk still refuses it at the end of the wait, the closing window says what is lost
// before it goes, until the user closes it ("Close Now##unsaved") or its own wait has passed.
TEST_F(ExitWait, ASessionTheDiskStillRefusesIsToldBeforeTheWindowGoes) {
  ASSERT_TRUE(sim_.Start());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SaveSessionTheDiskRefuses("lost on close"));
  GUIContext& context = renderer_->Context();
  context.exitSaveWait = 300ms;
  context.unsavedNoticeWait = 60s;
  std::thread user([&] {
    // Reads the notice, then closes it.
    if (test_support::WaitUntil([&] { return context.unsavedNotice.load(); })) context.unsavedAcknowledged.store(true);
  });
  config::ClientConfigManager config;
  std::atomic<bool> close_request{true};
  const auto closed_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(renderer_->RunLoop(config, &close_request));
  user.join();
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 30s) << "closed by the user, not the notice's own wait";
  EXPECT_TRUE(context.unsavedNotice.load());
  EXPECT_EQ(test_support::CountInLog("the closing window says what is lost"), 1);
  End();  // the journal's end tries once more, in vain
  test_support::SetJournalSyncError(0);
  EXPECT_EQ(test_support::CountInLog("are lost at the program's end (1 of them finished session(s)"), 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Dm().GetKeptSessionCount(), 0u);
  EXPECT_EQ(Count(SensorFile("ActivityLog.txt"), "lost on close"), 0u);
}

}  // namespace
}  // namespace vantrel::gui
