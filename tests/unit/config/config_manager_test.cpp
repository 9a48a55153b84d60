// The manager's file store and its answer rules, without sockets (nothing is connected).
#include "vantrel/common/config_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "fakes/fake_file_handle.h"
#include "test_support/file_text.h"
#include "test_support/temp_app_data.h"

namespace vantrel::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ReadFileText;

// Uses the real config file in the temporary app data folder; SetUp removes the config folder so
// each test starts without a file.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(folder_); }
  void WriteFile(const std::string& text) {
    fs::create_directories(folder_);
    // Binary mode keeps the bytes exactly as given, with no newline translation.
    std::ofstream(file_, std::ios::binary) << text;
  }
  // Returns the runtime_error text, or "no error" if the body finished; other exception types pass
  // through and fail the test.
  std::string ExpectRuntimeError(const std::function<void()>& body) {
    try {
      body();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  }

  test_support::TempAppData app_data_;
  fs::path folder_ = test_support::TempAppData::VantrelFolder() / "config";
  fs::path file_ = folder_ / "app_config.json";
};

TEST_F(ConfigFileTest, ProgramCreatesItsFileWithTheDefaults) {
  // The path for true ends in another file name, and the program's manager built below must not
  // create that file.
  EXPECT_EQ(GetConfigFilePath(true).filename(), "autogen_do_not_edit.json");
  {
    ClientConfigManager manager;
    EXPECT_EQ(ReadFileText(file_), ToFileText(ConfigData{}));
    EXPECT_NE(ReadFileText(file_).find("\"theme\": \"Default\""), std::string::npos);
  }
  // The file is unchanged after the manager is destroyed.
  EXPECT_EQ(ReadFileText(file_), ToFileText(ConfigData{}));
  EXPECT_FALSE(fs::exists(folder_ / "autogen_do_not_edit.json"));
}

TEST_F(ConfigFileTest, ValidFilesLoadWithoutBeingRewritten) {
  // Valid JSON without usable keys loads as the absent-key values and stays on disk as written,
  // although those values differ from the defaults.
  for (const char* text : {"{}", "[1,2]"}) {
    WriteFile(text);
    ClientConfigManager manager;
    const ConfigData c = manager.GetConfig();
    EXPECT_EQ(c.theme, 0);
    EXPECT_EQ(c.max_head_turn_joystick, 0.0f);
    EXPECT_EQ(c.head_turn_speed_multiplier, 0.0f);
    EXPECT_EQ(c.version, kConfigVersion);
    EXPECT_EQ(ReadFileText(file_), text);
  }
  // Enum names and bool words in strings are read as ParseConfig reads them.
  WriteFile(R"({"movement_mode": "Native", "auto_pause": "off"})");
  ClientConfigManager manager;
  EXPECT_EQ(manager.GetConfig().movement_mode, 0);
  EXPECT_FALSE(manager.GetConfig().auto_pause);
}

TEST_F(ConfigFileTest, DamagedFilesAreReplacedByTheDefaultsWithAWarning) {
  // Blank text, a cut-off value and invalid UTF-8 inside a string all count as corruption and are
  // overwritten.
  for (const std::string& text : std::vector<std::string>{"   \n", "{\"auto_pause\": fal", "{\"a\": \"\xff\"}"}) {
    WriteFile(text);
    { ClientConfigManager manager; }
    EXPECT_EQ(ReadFileText(file_), ToFileText(ConfigData{})) << text;
  }
  EXPECT_NE(test_support::TempAppData::ReadAppLog().find(
                "[warning] Corrupted JSON detected at " + file_.string() + ", overwriting with defaults"),
            std::string::npos);
}

TEST_F(ConfigFileTest, FileThatCannotBeOpenedFailsTheConstruction) {
  // A folder cannot be opened as the file; the message carries the system error number.
  fs::create_directories(file_);  // a folder where the file should be
  EXPECT_EQ(ExpectRuntimeError([] { ClientConfigManager manager; }), "Failed to open config file (Error: 21)");
  // Putting a plain file where the config folder belongs makes the path below it fail in another
  // way, with its own number.
  fs::remove_all(test_support::TempAppData::VantrelFolder() / "config");
  fs::create_directories(test_support::TempAppData::VantrelFolder());
  std::ofstream(folder_) << "a file where the folder should be";
  EXPECT_EQ(ExpectRuntimeError([] { ClientConfigManager manager; }), "Failed to open config file (Error: 20)");
  fs::remove(folder_);
}

TEST_F(ConfigFileTest, EveryHandleFailureHasItsText) {
  using fakes::FakeFileState;
  struct Case {
    std::function<void(FakeFileState&)> arrange;
    bool write;
    const char* message;
  };
  // Each case breaks one step of the fake handle; a write_limit of 3 accepts fewer bytes than the
  // 8-byte text, which is an incomplete write.
  const Case cases[] = {
      {[](FakeFileState& s) { s.fail_seek = true; }, false, "Failed to seek to start of file"},
      {[](FakeFileState& s) { s.fail_size = true; }, false, "Failed to get file size"},
      {[](FakeFileState& s) { s.fail_read = true; }, false, "Failed to read file"},
      {[](FakeFileState& s) { s.fail_seek = true; }, true, "Failed to seek to start of file"},
      {[](FakeFileState& s) { s.fail_truncate = true; }, true, "Failed to truncate file"},
      {[](FakeFileState& s) { s.fail_write = true; }, true, "Failed to write file"},
      {[](FakeFileState& s) { s.write_limit = 3; }, true, "Incomplete write to file"},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<FakeFileState>();
    state->content = "{}";
    c.arrange(*state);
    // The handle shares its state with the test, so content and counters can be read after each
    // call.
    fakes::FakeFileHandle handle(state);
    EXPECT_EQ(ExpectRuntimeError([&] {
                if (c.write) {
                  WriteConfigText(&handle, "{\"a\": 1}");
                } else {
                  ReadConfigText(&handle);
                }
              }),
              c.message);
  }
  // A null handle is refused with its own text on both paths.
  EXPECT_EQ(ExpectRuntimeError([] { ReadConfigText(nullptr); }), "File handle is invalid");
  EXPECT_EQ(ExpectRuntimeError([] { WriteConfigText(nullptr, ""); }), "File handle is invalid");

  auto state = std::make_shared<FakeFileState>();
  // The extra key shows that reading returns the whole content, not only what ParseConfig uses.
  state->content = "{\"theme\": \"Light\", \"long\": \"tail\"}";
  fakes::FakeFileHandle handle(state);
  EXPECT_EQ(ReadConfigText(&handle), state->content);
  // Writing a shorter text must truncate, leaving no tail of the longer old content.
  WriteConfigText(&handle, "{}");
  EXPECT_EQ(state->content, "{}");
  state->content.clear();
  // Empty content reads back as an empty string, not as an error.
  EXPECT_EQ(ReadConfigText(&handle), "");
}

TEST_F(ConfigFileTest, SizeFailureOnLoadFailsTheConstruction) {
  auto state = std::make_shared<fakes::FakeFileState>();
  state->fail_size = true;
  ConfigManagerOptions options;
  options.open_file = [state](const fs::path&) {
    return platform::OpenedFile{std::make_unique<fakes::FakeFileHandle>(state), 0};
  };
  // A size failure while loading surfaces as the manager's own text, not the handle's "Failed to
  // get file size".
  EXPECT_EQ(ExpectRuntimeError([&] { ClientConfigManager manager(options); }), "Failed to read size of config file");
}

// Drives the answer rules by handing messages straight to the callback.
class ConfigSyncRulesTest : public ::testing::Test {
 protected:
  // The manager gets the test's clock and a fake file, so time moves only when now_ changes and
  // file_ counts the writes.
  ConfigManagerOptions Options() {
    ConfigManagerOptions options;
    options.now = [this] { return now_; };
    options.open_file = [this](const fs::path&) {
      return platform::OpenedFile{std::make_unique<fakes::FakeFileHandle>(file_), 0};
    };
    return options;
  }
  static std::string Message(ConfigData c) { return ToMessageText(c); }

  test_support::TempAppData app_data_;
  std::shared_ptr<fakes::FakeFileState> file_ = std::make_shared<fakes::FakeFileState>();
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
};

TEST_F(ConfigSyncRulesTest, ProgramTakesOnlyIsActiveAndOnlyWhenRecordsDiffer) {
  ClientConfigManager program(Options());
  ConfigData own = program.GetConfig();
  own.movement_mode = 2;
  // writes is taken after SetConfig so that only writes caused by messages are counted.
  program.SetConfig(own, false);
  const int writes = file_->writes;

  ConfigData driver;
  driver.theme = 3;  // not compared
  driver.movement_mode = 2;
  // Equal to the program's record but for theme, which operator== ignores, so nothing is taken or
  // stored.
  program.OnConfigMessage(Message(driver));
  EXPECT_EQ(file_->writes, writes);

  driver.is_active = true;
  driver.movement_mode = 0;
  // Now the records differ; the program takes is_active alone, keeps its own movement_mode and
  // theme, and stores once.
  program.OnConfigMessage(Message(driver));
  EXPECT_EQ(file_->writes, writes + 1);
  EXPECT_TRUE(program.GetConfig().is_active);
  EXPECT_EQ(program.GetConfig().movement_mode, 2);
  EXPECT_EQ(program.GetConfig().theme, 1);
  // The accepted message counts as hearing from the peer, so there is no timeout yet.
  EXPECT_FALSE(program.CheckPeerTimeout());
}

TEST_F(ConfigSyncRulesTest, ARepeatedMessageFollowsTheSameRulesAsAFreshOne) {
  ClientConfigManager program(Options());
  ConfigData driver;
  driver.is_active = true;
  const std::string first = Message(driver);
  program.OnConfigMessage(first);
  ASSERT_TRUE(program.GetConfig().is_active);

  // Silence clears is_active; the same message again (a new stamp only) sets it once more.
  now_ += 2s;
  ASSERT_TRUE(program.CheckPeerTimeout());
  ASSERT_FALSE(program.GetConfig().is_active);
  std::string again = first;
  const size_t stamp = again.find("\"stamp\":") + 8;
  // Changing the first stamp digit makes the text differ from the first one only in its stamp.
  again[stamp] = again[stamp] == '9' ? '8' : '9';
  program.OnConfigMessage(again);
  EXPECT_TRUE(program.GetConfig().is_active);
  EXPECT_FALSE(program.CheckPeerTimeout());

  // Another version after a repeated text is still seen as such.
  driver.version = "2.4.5";
  program.OnConfigMessage(Message(driver));
  EXPECT_TRUE(program.HasVersionMismatch());
  // Dropping the closing brace makes the JSON invalid, and it must throw although it nearly
  // matches a text seen before.
  EXPECT_THROW(program.OnConfigMessage(again.substr(0, again.size() - 1)), nlohmann::json::parse_error);
}

TEST_F(ConfigSyncRulesTest, DriverTakesEverySettingButIsActive) {
  // The driver takes the program's settings but keeps its own is_active.
  ServerConfigManager driver(Options());
  driver.SetIsActive(true);
  ConfigData program;
  program.sprint_button = 7;
  program.theme = 4;
  program.is_active = false;
  driver.OnConfigMessage(Message(program));
  EXPECT_EQ(driver.GetConfig().sprint_button, 7);
  EXPECT_EQ(driver.GetConfig().theme, 4);
  EXPECT_TRUE(driver.GetConfig().is_active);
  // The taken settings are stored in the driver's file, with the button written by name.
  EXPECT_NE(file_->content.find("\"sprint_button\": \"Trackpad Click\""), std::string::npos);

  // The program's answer carries the driver's is_active; only the theme differs, so the records
  // are equal and nothing is stored.
  const int writes = file_->writes;
  program.is_active = true;
  program.theme = 2;
  driver.OnConfigMessage(Message(program));
  EXPECT_EQ(driver.GetConfig().theme, 4);
  EXPECT_EQ(file_->writes, writes);
}

TEST_F(ConfigSyncRulesTest, OtherVersionRaisesAStickyMismatchAndChangesNothingElse) {
  ClientConfigManager program(Options());
  const ConfigData before = program.GetConfig();
  ConfigData driver;
  driver.is_active = true;
  driver.movement_mode = 0;
  // A trailing space, a newer number and an empty string each count as another version, as does a
  // message with no version key.
  for (const std::string version : {"2.4.4 ", "2.4.5", ""}) {
    driver.version = version;
    program.OnConfigMessage(Message(driver));
  }
  auto j = nlohmann::json::parse(Message(driver));
  j.erase("version");
  program.OnConfigMessage(j.dump());
  EXPECT_TRUE(program.HasVersionMismatch());
  // None of those messages changed the record, not even is_active.
  EXPECT_EQ(program.GetConfig(), before);
  EXPECT_TRUE(program.CheckPeerTimeout());  // nothing of our version accepted

  // The user interface hands back a copy taken before the flag was raised.
  program.SetConfig(before, false);
  // The flag stays raised after SetConfig with that copy and after a message of the matching
  // version.
  EXPECT_TRUE(program.HasVersionMismatch());
  driver.version = kConfigVersion;
  program.OnConfigMessage(Message(driver));
  EXPECT_TRUE(program.HasVersionMismatch());

  EXPECT_THROW(program.OnConfigMessage("not json at all"), nlohmann::json::parse_error);
}

TEST_F(ConfigSyncRulesTest, PeerIsSilentFromOneMillisecondPastTheLimit) {
  ClientConfigManager program(Options());
  ConfigData driver;
  driver.is_active = true;
  // Before any message the peer counts as silent.
  EXPECT_TRUE(program.CheckPeerTimeout());
  program.OnConfigMessage(Message(driver));
  EXPECT_TRUE(program.GetConfig().is_active);
  // At 1000.999 ms after the message the peer is still heard; at 1001 ms it is silent, which
  // clears is_active.
  now_ += 1000ms + 999us;
  EXPECT_FALSE(program.CheckPeerTimeout());
  EXPECT_TRUE(program.GetConfig().is_active);
  now_ += 1us;
  EXPECT_TRUE(program.CheckPeerTimeout());
  EXPECT_FALSE(program.GetConfig().is_active);
}

TEST_F(ConfigSyncRulesTest, SetConfigKeepsOrTakesIsActive) {
  ServerConfigManager driver(Options());
  driver.SetIsActive(true);
  ConfigData edited = driver.GetConfig();
  edited.is_active = false;
  edited.auto_start = true;
  // With false the driver keeps its own is_active and takes and stores the other edits; with true
  // it takes is_active from the copy.
  driver.SetConfig(edited, false);
  EXPECT_TRUE(driver.GetConfig().is_active);
  EXPECT_TRUE(driver.GetConfig().auto_start);
  EXPECT_NE(file_->content.find("\"auto_start\": true"), std::string::npos);
  driver.SetConfig(edited, true);
  EXPECT_FALSE(driver.GetConfig().is_active);
}

TEST_F(ConfigSyncRulesTest, TheDriversReconnectRequestIsItsOwnAndAnOlderDriverAsksNone) {
  ClientConfigManager program(Options());
  ConfigData driver;
  // The program takes reconnect_controllers from the driver's message even though is_active stays
  // false.
  driver.reconnect_controllers = true;
  program.OnConfigMessage(Message(driver));
  EXPECT_TRUE(program.GetConfig().reconnect_controllers);
  EXPECT_FALSE(program.GetConfig().is_active);
  // The user interface hands back a copy without it; the driver's word stays.
  ConfigData edited = program.GetConfig();
  edited.reconnect_controllers = false;
  program.SetConfig(edited, false);
  EXPECT_TRUE(program.GetConfig().reconnect_controllers);
  // A driver that does not know the key.
  auto older = nlohmann::json::parse(Message(driver));
  older.erase("reconnect_controllers");
  // A message without the key clears the request instead of keeping the last value.
  program.OnConfigMessage(older.dump());
  EXPECT_FALSE(program.GetConfig().reconnect_controllers);
  program.OnConfigMessage(Message(driver));
  // Silence clears the request as well as is_active.
  now_ += 2s;
  EXPECT_TRUE(program.CheckPeerTimeout());
  EXPECT_FALSE(program.GetConfig().reconnect_controllers) << "a silent driver asks nothing";

  ServerConfigManager own(Options());
  // The second argument raises the driver's own request; a program answer carrying the default
  // false for that key does not clear it, while the answer's other settings are taken.
  own.SetIsActive(false, true);
  ConfigData answer;
  answer.sprint_button = 3;
  own.OnConfigMessage(Message(answer));
  EXPECT_EQ(own.GetConfig().sprint_button, 3);
  EXPECT_TRUE(own.GetConfig().reconnect_controllers);
}

TEST_F(ConfigSyncRulesTest, FailedWriteOnReceiveIsThrownAndTheMessageNotCounted) {
  ClientConfigManager program(Options());
  file_->fail_write = true;
  ConfigData driver;
  driver.is_active = true;
  // The failed write escapes OnConfigMessage, and the message does not count as hearing from the
  // peer.
  EXPECT_THROW(program.OnConfigMessage(Message(driver)), std::runtime_error);
  EXPECT_TRUE(program.CheckPeerTimeout());
  file_->fail_write = false;
}

}  // namespace
}  // namespace vantrel::config
