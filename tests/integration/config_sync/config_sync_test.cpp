// The configuration sync between the program (this process) and a driver-side peer process,
// over the real configuration ports.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "test_support/child_process.h"
#include "test_support/file_text.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/config_manager.h"

namespace vantrel::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFileText;
using test_support::WaitUntil;

class ConfigSyncTest : public ::testing::Test {
 protected:
  // Each case starts from its own clean state: no program settings and no driver-side file
  // left by an earlier case.
  void SetUp() override {
    fs::remove_all(test_support::TempAppData::VantrelFolder() / "config");
    fs::remove_all(driver_dir_);
    fs::create_directories(driver_dir_);
  }
  test_support::ChildProcess StartDriver(const std::string& version, int run_ms) {
    return test_support::ChildProcess(
        {VANTREL_CONFIG_SYNC_PEER, (driver_dir_ / "autogen_do_not_edit.json").string(), version, std::to_string(run_ms)});
  }

  test_support::TempAppData app_data_;
  fs::path driver_dir_ = test_support::TempAppData::Root() / "driver";
};

TEST_F(ConfigSyncTest, SettingsFlowToTheDriverAndIsActiveToTheProgram) {
  ConfigManagerOptions options;
  options.silence_limit = 150ms;
  ClientConfigManager program(options);
  ConfigData settings = program.GetConfig();
  settings.movement_mode = 2;
  settings.sprint_button = 7;
  settings.theme = 4;
  program.SetConfig(settings, false);
  program.Connect();

  auto driver = StartDriver(kConfigVersion, 1000);
  EXPECT_TRUE(WaitUntil([&] { return program.GetConfig().is_active; }));
  EXPECT_FALSE(program.CheckPeerTimeout());
  ASSERT_EQ(driver.Wait(), 0);

  const auto report = nlohmann::json::parse(driver.Output());
  EXPECT_FALSE(report.at("mismatch").get<bool>());
  EXPECT_FALSE(report.at("silent").get<bool>());
  EXPECT_EQ(report.at("config").at("movement_mode"), "Joystick Direction");
  EXPECT_EQ(report.at("config").at("sprint_button"), "Trackpad Click");
  EXPECT_EQ(report.at("config").at("theme"), "Christmas");
  EXPECT_TRUE(report.at("config").at("is_active").get<bool>());
  const std::string driver_file = ReadFileText(driver_dir_ / "autogen_do_not_edit.json");
  EXPECT_NE(driver_file.find("\"movement_mode\": \"Joystick Direction\""), std::string::npos) << driver_file;

  EXPECT_FALSE(program.HasVersionMismatch());
  EXPECT_EQ(program.GetConfig().movement_mode, 2);
  // The driver has gone quiet: silence clears is_active.
  EXPECT_TRUE(WaitUntil([&] { return program.CheckPeerTimeout(); }));
  EXPECT_FALSE(program.GetConfig().is_active);
  program.Disconnect();
}

TEST_F(ConfigSyncTest, AnotherVersionGetsNoAnswerAndTheFlagStays) {
  ClientConfigManager program;
  ConfigData settings = program.GetConfig();
  settings.movement_mode = 0;
  program.SetConfig(settings, false);
  program.Connect();

  auto other = StartDriver("2.4.5", 1000);
  EXPECT_TRUE(WaitUntil([&] { return program.HasVersionMismatch(); }));
  ASSERT_EQ(other.Wait(), 0);
  auto report = nlohmann::json::parse(other.Output());
  EXPECT_TRUE(report.at("silent").get<bool>());
  EXPECT_EQ(report.at("config").at("movement_mode"), "Body Relative");
  EXPECT_FALSE(program.GetConfig().is_active);
  EXPECT_TRUE(program.CheckPeerTimeout());

  // A driver of our version is answered again, but the flag stays raised.
  auto same = StartDriver(kConfigVersion, 1000);
  EXPECT_TRUE(WaitUntil([&] { return program.GetConfig().is_active; }));
  ASSERT_EQ(same.Wait(), 0);
  report = nlohmann::json::parse(same.Output());
  EXPECT_EQ(report.at("config").at("movement_mode"), "Native");
  EXPECT_TRUE(program.HasVersionMismatch());
  program.Disconnect();
}

TEST_F(ConfigSyncTest, DisconnectAndReconnectWhileTheDriverPublishes) {
  ClientConfigManager program;
  program.Connect();
  auto driver = StartDriver(kConfigVersion, 1500);
  ASSERT_TRUE(WaitUntil([&] { return program.GetConfig().is_active; }));
  program.Disconnect();  // joins the receive thread while messages keep coming
  program.Disconnect();
  program.Connect();
  ConfigData settings = program.GetConfig();
  settings.right_hand_sprint = true;
  program.SetConfig(settings, false);
  ASSERT_EQ(driver.Wait(), 0);
  const auto report = nlohmann::json::parse(driver.Output());
  EXPECT_TRUE(report.at("config").at("right_hand_sprint").get<bool>());
  EXPECT_FALSE(report.at("silent").get<bool>());
  program.Disconnect();
}

TEST_F(ConfigSyncTest, ASecondCopyThatNeverConnectsNeverWritesTheFile) {
  const fs::path file = GetConfigFilePath(false);
  ClientConfigManager first;
  first.Connect();
  ConfigManagerOptions held;
  held.write_after_connect = true;
  {
    auto second = std::make_unique<ClientConfigManager>(held);
    ConfigData settings = first.GetConfig();
    settings.auto_start = true;  // the first copy's change, after the second copy loaded
    first.SetConfig(settings, false);
    const std::string written = ReadFileText(file);
    second->SetConfig(second->GetConfig(), false);
    second.reset();
    EXPECT_EQ(ReadFileText(file), written);
  }
  first.Disconnect();

  // Connected, the held copy writes what changed before.
  ClientConfigManager later(held);
  ConfigData settings = later.GetConfig();
  EXPECT_TRUE(settings.auto_start);
  settings.right_hand_sprint = true;
  later.SetConfig(settings, false);
  EXPECT_EQ(ReadFileText(file).find("\"right_hand_sprint\": true"), std::string::npos);
  later.Connect();
  EXPECT_NE(ReadFileText(file).find("\"right_hand_sprint\": true"), std::string::npos);
  later.Disconnect();
}

// A copy that waited for the first to end works on the file as that copy left it, also when it
// read the file half written at its start; what it changed while waiting is kept.
TEST_F(ConfigSyncTest, ACopyThatWaitedTakesTheFileAsTheOtherLeftIt) {
  const fs::path file = GetConfigFilePath(false);
  ConfigManagerOptions held;
  held.write_after_connect = true;
  for (const bool halfWritten : {false, true}) {
    SCOPED_TRACE(halfWritten ? "half written at the start" : "whole at the start");
    fs::remove(file);
    auto first = std::make_unique<ClientConfigManager>();
    if (halfWritten) std::ofstream(file, std::ios::trunc) << "{\"auto_st";
    ClientConfigManager second(held);
    ConfigData settings = first->GetConfig();
    settings.auto_start = true;  // the first copy's change, after the second copy loaded
    first->SetConfig(settings, false);
    first.reset();
    second.Connect();
    EXPECT_TRUE(second.GetConfig().auto_start);
    second.Disconnect();
  }
  EXPECT_NE(ReadFileText(file).find("\"auto_start\": true"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::config
