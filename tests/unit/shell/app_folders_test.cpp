/*
 * Checks how the program finds its folders: the base folder of the running executable, the support
 * folder under the test's application data folder, the boot mode names, and the downloads and
 * drivers folders worked out from HOME, XDG_CONFIG_HOME and a user-dirs.dirs file. The user-dirs
 * parser is fed text directly with a fixed home path. The HomeFolders fixture builds a separate
 * home folder for each test, and the test points HOME at it through UseHome before any query.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <fstream>

#include "test_support/scoped_env.h"
#include "test_support/temp_app_data.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/platform/user_folders.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempAppData;

TEST(AppFolders, BaseFolderIsTheRunningProgramsFolder) {
  const fs::path base = GetAppBaseDirectory();
  EXPECT_TRUE(base.is_absolute());
  // program_invocation_short_name is the glibc name the program was started under, without its
  // folder, so the base folder must hold a regular file of that name.
  EXPECT_TRUE(fs::is_regular_file(base / program_invocation_short_name)) << base;
}

TEST(AppFolders, SupportFolderLiesInTheApplicationDataFolderAndIsNotCreated) {
  EXPECT_EQ(GetSupportFolder(), TempAppData::VantrelFolder() / "support");
  // Asking for the folder does not make it, so it is still absent after the call above.
  EXPECT_FALSE(fs::exists(GetSupportFolder()));
}

TEST(AppFolders, BootModeNames) {
  EXPECT_EQ(BootModeFromName("GATT"), 0);
  // The expectations show that letter case does not matter and that "X_INPUT" and "xinput" name
  // the same mode.
  EXPECT_EQ(BootModeFromName("xinput"), 1);
  EXPECT_EQ(BootModeFromName("X_INPUT"), 1);
  EXPECT_EQ(BootModeFromName("gatt"), 0);
}

TEST(UserDirs, DownloadEntry) {
  const fs::path home = "/home/walker";
  // Each pair is user-dirs text and the folder expected from it; an empty expectation means no
  // folder. Comments, other keys, leading spaces and spaces round "=" are skipped, a trailing
  // slash is dropped, an escaped quote is kept and the last entry wins. An unquoted, unterminated,
  // relative or "$HOMEX" value gives no folder.
  const std::pair<const char*, const char*> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/walker/Downloads"},
      {"# c\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR = \"$HOME/Téléchargements\"", "/home/walker/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl/\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/with \\\"quote\\\"\"", "/home/walker/with \"quote\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/walker/b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", ""},          // the home folder: no Downloads folder
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"", ""},       // not the home variable
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", ""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated", ""},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", ""},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/other\"", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    const auto folder = platform::DownloadsFolderFromUserDirs(text, home);
    // value_or turns "no folder" into an empty path, so it compares equal to an empty expectation.
    EXPECT_EQ(folder.value_or(fs::path{}), fs::path(expected)) << text;
  }
}

class HomeFolders : public ::testing::Test {
 protected:
  HomeFolders() {
    // Naming the folder after the running test keeps the tests from sharing a home.
    home_ = TempAppData::Root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(home_ / ".config");
  }
  ~HomeFolders() override { fs::remove_all(home_); }

  fs::path home_;
  ScopedEnv home_env_{"HOME", nullptr};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", nullptr};
  void UseHome() { setenv("HOME", home_.c_str(), 1); }
};

TEST_F(HomeFolders, DownloadsFromUserDirsElseInTheHomeFolder) {
  UseHome();
  EXPECT_EQ(GetDownloadsFolder(), home_ / "Downloads");
  std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // Once ~/.config/user-dirs.dirs exists, its entry replaces the Downloads fallback.
  EXPECT_EQ(GetDownloadsFolder(), home_ / "Fetched");
  // XDG_CONFIG_HOME names where user-dirs.dirs lies.
  fs::create_directories(home_ / "cfg");
  std::ofstream(home_ / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/elsewhere\"\n";
  setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  EXPECT_EQ(GetDownloadsFolder(), fs::path("/elsewhere"));
}

TEST_F(HomeFolders, SteamVRDriversFolderPrefersTheDataFolderThenTheSteamLink) {
  UseHome();
  const fs::path below = fs::path("steamapps") / "common" / "SteamVR" / "drivers";
  const fs::path local = home_ / ".local" / "share" / "Steam" / below;
  const fs::path linked = home_ / ".steam" / "steam" / below;
  // Traced: with neither folder present, the .local/share path is given; with only the
  // .steam/steam one present, that one wins; once both exist, the .local/share one wins again.
  EXPECT_EQ(platform::SteamVRDriversFolder(), local);
  fs::create_directories(linked);
  EXPECT_EQ(platform::SteamVRDriversFolder(), linked);
  fs::create_directories(local);
  EXPECT_EQ(platform::SteamVRDriversFolder(), local);
}

}  // namespace
}  // namespace vantrel::gui
