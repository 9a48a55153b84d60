// The Sensor Settings pages against the stand-in sensor: a device object whose driver talks to
// the sensor over a real pty, the user-interface context built on it (its data manager), and
// the headless harness drawing one section per frame.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support/data_manager_wait.h"
#include "test_support/driver_under_test.h"
#include "test_support/gui/imgui_harness.h"
#include "test_support/sim_serial_port.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/config_data.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/sensor_link/disk_file_codec.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::gui {

// "Profiles.txt" with a metric "Default" and an imperial "Guest".
constexpr const char* kTwoProfiles =
    R"([{"incline":"0","metric":"true","nummagnets":"2","profilename":"Default","shaftdiameter":"4","weight":"80"},)"
    R"({"incline":"2","metric":"false","nummagnets":"4","profilename":"Guest","shaftdiameter":"1.5","weight":"150"}])";


class SensorSettingsRig : public ::testing::Test {
 protected:
  ~SensorSettingsRig() override {
    if (device_) device_->Shutdown();
  }

  // Starts the sensor with `files` (name -> plain text) in place of its own, connects through
  // the device object's upkeep and waits until every resource of the data manager is ready.
  void Start(sensor_sim::EngineOptions options = {}, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    // Nothing an earlier case left unfinished is kept for this sensor.
    std::filesystem::remove(data_manager::WriteJournal::DefaultPath());
    sim_ = std::make_unique<sensor_sim::UsbSensorSim>(std::move(options));
    for (const auto& [name, text] : files) sim_->Engine().PutFile(name, QV_API::EncodeQVDiskfile(text));
    ASSERT_TRUE(sim_->Start());
    device_ = std::make_shared<device::VantrelDevice>(
        true, DriverTransportMode::USB,
        [this](DriverTransportMode) { return std::shared_ptr(test_support::SimSerialTransport(*sim_)); },
        test_support::FastDriverTiming());
    context_ = std::make_unique<GUIContext>(device_);
    context_->dpiScale = 1.0f;
    ASSERT_TRUE(test_support::WaitDataManagerReady(Dm(), *device_->GetDriver(), [&] { device_->UpdateConnection(); }));
  }

  // The harness draws `section` in every frame from now on. A stepped number input's text field
  // has the ID of its label, made where the harness does not see it; `stepped` names those
  // inputs so that their labels find the text fields.
  void Show(std::function<void()> section, std::vector<std::string> stepped = {}) {
    ui_.SetWidgets([section = std::move(section), stepped = std::move(stepped)] {
      section();
      for (const std::string& label : stepped) ImGui::GetID(label.c_str());
    });
  }

  // Runs frames until `done` holds (bounded by WaitUntil's limit).
  bool FramesUntil(const std::function<bool()>& done) {
    return test_support::WaitUntil([&] {
      ui_.Frames(1);
      return done();
    });
  }
  // Runs frames until every resource is ready again after a write.
  bool FramesUntilReady() { return FramesUntil([&] { return Dm().IsAllDataReady(); }); }

  data_manager::DeviceDataManager& Dm() { return context_->dataManager; }

  // A file as the sensor stores it now, decoded.
  std::string SensorFile(const std::string& name) {
    const auto stored = sim_->Engine().File(name);
    return stored ? QV_API::DecodeQVDiskfile(*stored) : std::string();
  }

  test_support::TempAppData app_data_;
  std::unique_ptr<sensor_sim::UsbSensorSim> sim_;
  std::shared_ptr<device::VantrelDevice> device_;
  std::unique_ptr<GUIContext> context_;
  config::ConfigData config_;
  data_frame::JoystickFrame joystick_{};
  test_support::ImGuiHarness ui_{ImVec2(1400.0f, 1000.0f)};
};

}  // namespace vantrel::gui
