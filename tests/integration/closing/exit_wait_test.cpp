// The window's close against the stand-in sensor: the loop keeps the link for writes under way
// only as long as the exit wait; then the program ends and what is unfinished stays in the
// journal, finished on the next start.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "test_support/data_manager_wait.h"
#include "test_support/driver_under_test.h"
#include "test_support/file_text.h"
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

  std::string SensorCurves() {
    const auto stored = sim_.Engine().File("Curves.txt");
    return stored ? QV_API::DecodeQVDiskfile(*stored) : std::string();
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

}  // namespace
}  // namespace vantrel::gui
