// A data manager on a VantrelDriver connected to the stand-in sensor over a real pty.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "test_support/data_manager_wait.h"
#include "test_support/driver_under_test.h"
#include "test_support/sim_serial_port.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/constants.h"
#include "vantrel/data_manager/device_data_manager.h"
#include "vantrel/data_manager/sensor_files.h"
#include "vantrel/sensor_link/disk_file_codec.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::data_manager {

class DataManagerRig : public ::testing::Test {
 protected:
  // Starts the sensor, builds the driver and the data manager, connects and waits until every
  // resource is ready.
  void Start(sensor_sim::EngineOptions options = {}) {
    ASSERT_NO_FATAL_FAILURE(StartSensor(std::move(options)));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
  }

  // The sensor alone, so a test can prepare its files before the program connects. Nothing
  // left unfinished by an earlier case is kept for it.
  void StartSensor(sensor_sim::EngineOptions options = {}) {
    EndProgram();
    std::filesystem::remove(WriteJournal::DefaultPath());
    sim_ = std::make_unique<sensor_sim::UsbSensorSim>(std::move(options));
    ASSERT_TRUE(sim_->Start());
  }

  // The sensor holding these files (name, text), then the program connected to it.
  void StartWithFiles(std::initializer_list<std::pair<const char*, std::string>> files,
                      sensor_sim::EngineOptions options = {}) {
    ASSERT_NO_FATAL_FAILURE(StartSensor(std::move(options)));
    for (const auto& [name, text] : files) PutSensorFile(name, text);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
  }

  // The sensor holding these profiles, each with one activity (id 1) of its notes, the first one
  // active, then the program connected to it.
  struct ProfileWithActivity {
    std::string name;
    int magnets;
    std::string notes;
  };
  void StartWithProfileActivities(const std::vector<ProfileWithActivity>& profiles) {
    nlohmann::json profile_file = nlohmann::json::array();
    nlohmann::json log_file = nlohmann::json::array();
    for (const ProfileWithActivity& p : profiles) {
      profile_file.push_back(
          nlohmann::json::object({{"profilename", p.name}, {"nummagnets", std::to_string(p.magnets)}}));
      log_file.push_back(nlohmann::json::array({nlohmann::json::object({{"id", 1}, {"notes", p.notes}})}));
    }
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    PutSensorFile(PROFILES_FILE, profile_file.dump());
    PutSensorFile(ACTIVITY_LOG_FILE, log_file.dump());
    if (!profiles.empty()) {
      ASSERT_NO_FATAL_FAILURE(PutActiveProfile(profiles.front().name, 0));
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram());
  }

  // The program ends at once, whatever it was doing (its journal stays on disk).
  void EndProgram() {
    dm_.reset();
    driver_.reset();
  }

  void StartProgram(bool wait_ready = true) {
    driver_ = std::make_shared<device_driver::VantrelDriver>(test_support::FastDriverTiming());
    dm_ = std::make_unique<DeviceDataManager>(driver_);
    ASSERT_NO_FATAL_FAILURE(Connect(wait_ready));
  }

  // A reply still on its way when a link closes can reach the next link in its place; the
  // driver then never gets its "GET device" answer. Such an attempt is dropped and made again.
  void Connect(bool wait_ready = true) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 3; ++attempt) {
      driver_->Connect(test_support::SimSerialTransport(*sim_));
      const bool connected = test_support::WaitUntil([&] {
        const int state = driver_->GetState();
        if (state == test_support::kDisconnected) driver_->Connect(test_support::SimSerialTransport(*sim_));
        return state == test_support::kConnected;
      });
      QV_API::DeviceData info{};
      if (connected && test_support::WaitUntil([&] { return driver_->GetDeviceData(&info); }, 3s)) {
        if (wait_ready) {
          ASSERT_TRUE(WaitReady());
        }
        return;
      }
      driver_->Disconnect(false);
    }
    FAIL() << "the driver did not connect to the stand-in sensor";
  }

  // Connects a dropped link again, as the program's upkeep does.
  ::testing::AssertionResult WaitReady() {
    return test_support::WaitDataManagerReady(*dm_, *driver_, [&] {
      if (driver_->GetState() == test_support::kDisconnected) driver_->Connect(test_support::SimSerialTransport(*sim_));
    });
  }

  // A file as the sensor stores it, an encoded text put there before the connect.
  std::string SensorFile(const std::string& name) {
    const auto stored = sim_->Engine().File(name);
    return stored ? QV_API::DecodeQVDiskfile(*stored) : std::string();
  }
  void PutSensorFile(const std::string& name, const std::string& text) {
    sim_->Engine().PutFile(name, QV_API::EncodeQVDiskfile(text));
  }

  // The sensor's active curve or profile, as a program that set it from the sensor's list left it.
  void PutActiveCurve(const std::string& name, int position) {
    const std::string line =
        "SET curve 1,8192,false,10000,25000,6.00,14500,17000,18200,23000,26000,0," + std::to_string(position) + "," + name;
    ASSERT_EQ(sim_->Engine().HandleLine(line, 0), "OK");
  }

  void PutActiveProfile(const std::string& name, int position) {
    ASSERT_EQ(sim_->Engine().HandleLine("SET profiles " + std::to_string(position) + "," + name + ",80.00,0.00,4.00,2,true", 0),
              "OK");
  }

  // The sensor's active curve or profile fields.
  static std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end = text.find(','); ; end = text.find(',', start)) {
      out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  // The program's curve set, entry by entry (leaves the sensor's curve selected).
  std::vector<QV_API::CurveData> ProgramCurves() {
    std::vector<QV_API::CurveData> out;
    for (size_t i = 0; i < dm_->GetCurveCount(); ++i) {
      EXPECT_TRUE(dm_->UpdateLocalCurveSelection(i));
      out.push_back(dm_->GetLocalCurve());
    }
    dm_->ResetLocalCurve();
    return out;
  }

  std::vector<std::string> RequestsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : sim_->Engine().Requests()) {
      if (r.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }

  test_support::TempAppData app_data_;
  std::unique_ptr<sensor_sim::UsbSensorSim> sim_;
  std::shared_ptr<device_driver::VantrelDriver> driver_;
  std::unique_ptr<DeviceDataManager> dm_;
};

}  // namespace vantrel::data_manager
