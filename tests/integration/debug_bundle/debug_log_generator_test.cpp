/*
 * Tests the debug log generator by building a scratch app-data tree with configs, a driver log,
 * version files and a SteamVR drivers folder. Each test runs a gathering on the generator's worker
 * thread through Start, waits until IsRunning turns false, then Joins. It then checks the step log
 * (time stamps stripped by StepLines), the copies in the support folder and the zip archive read
 * with libzip. Other tests plant symbolic links, files in a folder's place, a forced fstat error
 * or an undeletable archive path, and check that each step reports its own failure while the rest
 * still run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "test_support/file_text.h"
#include "test_support/log_count.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/config_data.h"
#include "vantrel/common/logger.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/debug_log_generator.h"
#include "vantrel/platform/folder_handle.h"

namespace {

// fstat is wrapped at link time in this test program: while set, it fails with this error.
std::atomic<int> g_fstat_error{0};

}  // namespace

// With link-time wrapping, calls to fstat reach __wrap_fstat, and __real_fstat reaches the C
// library's own fstat, so the hook can pass calls through.
extern "C" int __real_fstat(int fd, struct stat* info);

// The error is loaded once and checked. Setting errno and returning -1 follows the C library's
// failure convention, so callers report the chosen error as the system's reason: EIO gives
// "Input/output error". At zero every call passes through unchanged, including the test's own
// fstat on the held step log.
extern "C" int __wrap_fstat(int fd, struct stat* info) {
  if (const int error = g_fstat_error.load(); error != 0) {
    errno = error;
    return -1;
  }
  return __real_fstat(fd, info);
}

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFileText;
using test_support::TempAppData;

// Parent folders are made first so a file can go at any depth. The temporary stream is closed at
// the end of the statement, so the file is complete on return. Binary mode keeps "\n" as written,
// so byte-for-byte comparisons hold.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The step log without its time stamps; separators become "--".
std::vector<std::string> StepLines() {
  std::istringstream in(ReadFileText(GetDebugFolder() / kDebugLogFile));
  // A bracketed run of digits and a space, then the rest is captured: "[12345] Done." gives
  // "Done.".
  const std::regex stamped(R"(^\[\d+\] (.*)$)");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, stamped)) {
      lines.push_back(match[1]);
    } else if (line == std::string(44, '-')) {
      lines.push_back("--");
    } else if (!line.empty()) {
      lines.push_back("unstamped: " + line);
    }
  }
  return lines;
}

// Entry names and the texts of the files in the archive.
std::map<std::string, std::string> ZipEntries(const fs::path& path) {
  std::map<std::string, std::string> entries;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  // On failure libzip's error code is reported and an empty map is returned, so lookups in the
  // test fail instead of crashing.
  if (archive == nullptr) {
    ADD_FAILURE() << "cannot open " << path << ": " << error;
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The buffer is sized from the entry's stated size. Folder entries such as "steamvr/" get
    // empty text, and an entry that cannot be opened keeps zero bytes.
    std::string text(stat.size, '\0');
    if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(file, text.data(), text.size());
      zip_fclose(file);
    }
    entries[stat.name] = text;
  }
  // zip_discard closes the archive without writing anything back.
  zip_discard(archive);
  return entries;
}

class DebugBundle : public ::testing::Test {
 protected:
  // Leftovers of earlier tests are removed first so every test starts from the same tree. The
  // fixture writes two configs, a driver log, app version 1.2.3, and driver version 1.2.4 in a
  // "00vantrel" folder under the SteamVR drivers folder. It also makes an empty "lighthouse"
  // folder for the driver listing.
  DebugBundle() {
    for (const char* folder : {"support", "debug", "config"}) fs::remove_all(TempAppData::VantrelFolder() / folder);
    fs::remove_all(Root());
    WriteFile(TempAppData::VantrelFolder() / "config" / "autogen_do_not_edit.json", "{\"program\":1}");
    WriteFile(TempAppData::VantrelFolder() / "config" / "driver_config.json", "{\"driver\":2}");
    // Flushing puts the program's own log on disk before any gathering, which the archive is
    // expected to contain as logs/vantrel_app.log.
    GetLogger()->info("before the bundle");
    GetLogger()->flush();
    WriteFile(TempAppData::VantrelFolder() / "logs" / "steamvr_driver.log", "driver log line\n");
    WriteFile(folders_.app_base / "version.txt", "1.2.3\n");
    WriteFile(folders_.steamvr_drivers / "00vantrel" / "version.txt", "1.2.4\n");
    fs::create_directories(folders_.steamvr_drivers / "lighthouse");
  }

  static fs::path Root() { return TempAppData::Root() / "bundle"; }
  static fs::path Support() { return GetSupportFolder(); }

  // Join comes after IsRunning has turned false, so the worker thread has ended before the test
  // reads any file.
  void Gather(DebugLogGenerator& generator) {
    generator.Start();
    ASSERT_TRUE(test_support::WaitUntil([&] { return !generator.IsRunning(); }));
    generator.Join();
  }
  void Gather() {
    DebugLogGenerator generator(folders_);
    Gather(generator);
  }

  // All three folders lie under Root(), so removing Root() takes away the app base, the SteamVR
  // drivers folder and the openvr paths file together.
  DebugLogGenerator::Folders folders_{Root() / "base", Root() / "steam" / "drivers", Root() / "openvr" / "openvrpaths.vrpath"};
};

TEST_F(DebugBundle, GathersEverythingIntoTheSupportFolderAndItsArchive) {
  Gather();
  // Each step logs a header, then "Done.", then a separator line, in this order.
  const std::vector<std::string> expected = {"Starting debug log gathering...", "--",
                                             "Copying logs...", "Done.", "--",
                                             "Copying configs...", "Done.", "--",
                                             "Copying version files...", "Done.", "--",
                                             "Listing SteamVR drivers...", "Done.", "--",
                                             "Debug log gathering complete."};
  EXPECT_EQ(StepLines(), expected);

  EXPECT_EQ(ReadFileText(Support() / "versions" / "app_version.txt"), "1.2.3\n");
  EXPECT_EQ(ReadFileText(Support() / "versions" / "driver_version.txt"), "1.2.4\n");
  const std::string list = ReadFileText(Support() / "steamvr" / "drivers_list.txt");
  EXPECT_NE(list.find("00vantrel\n"), std::string::npos);
  EXPECT_NE(list.find("lighthouse\n"), std::string::npos);

  // Entry names are relative to the support folder, and folders appear as entries with a trailing
  // slash.
  const auto entries = ZipEntries(Support() / kDebugBundleZip);
  EXPECT_EQ(entries.at("config/driver_config.json"), "{\"driver\":2}");
  EXPECT_EQ(entries.at("logs/steamvr_driver.log"), "driver log line\n");
  EXPECT_EQ(entries.at("versions/app_version.txt"), "1.2.3\n");
  EXPECT_EQ(entries.at("steamvr/drivers_list.txt"), list);
  EXPECT_TRUE(entries.contains("logs/vantrel_app.log"));
  EXPECT_TRUE(entries.contains("steamvr/"));
  // The step log lies outside the bundle.
  for (const auto& [name, text] : entries) EXPECT_EQ(name.find(kDebugLogFile), std::string::npos) << name;
}

// Removing Root() leaves no version files, no drivers folder and no openvr paths file. Only the
// tail of the step log is compared, because the earlier steps are unchanged. The listing step
// writes no "Done.", but its steamvr folder is still made, and the configs still reach the
// archive.
TEST_F(DebugBundle, WithoutSteamVRAndVersionFileEachStepSaysWhatIsMissing) {
  fs::remove_all(Root());
  Gather();
  const std::vector<std::string> lines = StepLines();
  const std::vector<std::string> versions = {
      "Copying version files...",
      "App version file does not exist " + (folders_.app_base / "version.txt").string(),
      "driver version file does not exist " +
          (folders_.steamvr_drivers / "00vantrel" / "version.txt").string(),
      "Done.", "--", "Listing SteamVR drivers...", "--", "Debug log gathering complete."};
  // Takes the last versions.size() lines; the cast makes the offset a signed iterator difference.
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(versions.size()), lines.end()), versions);
  EXPECT_TRUE(fs::is_directory(Support() / "steamvr"));
  EXPECT_FALSE(fs::exists(Support() / "steamvr" / "drivers_list.txt"));
  EXPECT_TRUE(ZipEntries(Support() / kDebugBundleZip).contains("config/autogen_do_not_edit.json"));
}

// CopyConfigs is called directly, with a stream and an opened handle to the support folder, so the
// config step runs alone. run strips every "[digits] " stamp from its output.
TEST_F(DebugBundle, ConfigFolderMissingEmptyOrWithAnUnreadableEntry) {
  DebugLogGenerator generator(folders_);
  const fs::path config = TempAppData::VantrelFolder() / "config";
  fs::create_directories(Support());
  const platform::OpenedFolder support = platform::OpenRootFolder(Support());
  ASSERT_TRUE(support.handle);
  const auto run = [&] {
    std::ostringstream out;
    generator.CopyConfigs(out, *support.handle);
    std::string text = std::regex_replace(out.str(), std::regex(R"(\[\d+\] )"), "");
    return text;
  };

  fs::remove_all(config);
  // A missing config folder is reported, but the support folder's config subfolder is still made.
  EXPECT_EQ(run(), "Copying configs...\nConfig directory does not exist\n");
  EXPECT_TRUE(fs::is_directory(Support() / "config"));

  fs::create_directories(config);
  EXPECT_EQ(run(), "Copying configs...\nDone.\n");

  // A link to nothing cannot be read; the entries beside it are still copied.
  WriteFile(config / "good.json", "{}");
  // The link points to a file that does not exist. Copying it fails with its path and an error,
  // and good.json is still copied.
  fs::create_symlink(config / "gone.json", config / "broken.json");
  const std::string text = run();
  EXPECT_TRUE(text.starts_with("Copying configs...\nFailed to copy config file " + (config / "broken.json").string() +
                               ", error: "))
      << text;
  EXPECT_TRUE(text.ends_with("\nDone.\n")) << text;
  EXPECT_EQ(ReadFileText(Support() / "config" / "good.json"), "{}");

  // An entry whose kind cannot be learned: the system's reason, not "no regular file".
  fs::remove(config / "broken.json");
  // While fstat fails with EIO, good.json's kind cannot be learned. The error text gives the path
  // and the system's reason. The error is reset at once so later calls work.
  g_fstat_error = EIO;
  const std::string unstated = run();
  g_fstat_error = 0;
  const std::string good = (config / "good.json").string();
  EXPECT_EQ(unstated, "Copying configs...\nFailed to copy config file " + good + ", error: " + good +
                          ": Input/output error\nDone.\n");
}

// A file left in the support folder is packed on the next run. No entry name contains ".zip", so
// the earlier archive in the same folder is not packed into the new one. Starting one generator
// twice checks that it runs again after Join.
TEST_F(DebugBundle, ASecondRunReplacesTheArchiveWithoutPackingTheOldOne) {
  Gather();
  WriteFile(Support() / "left_over.txt", "from before");
  DebugLogGenerator generator(folders_);
  Gather(generator);
  Gather(generator);  // the same generator again
  const auto entries = ZipEntries(Support() / kDebugBundleZip);
  EXPECT_TRUE(entries.contains("left_over.txt"));
  for (const auto& [name, text] : entries) EXPECT_EQ(name.find(".zip"), std::string::npos) << name;
}

// A folder with content at the archive's path cannot be deleted. The last two step lines report
// the delete failure and a non-zero exit code from the packing command, and copies made by earlier
// steps stay.
TEST_F(DebugBundle, AFailingArchiveStepIsLoggedAndTheCopiesStay) {
  // An archive path that cannot be removed nor written: a folder with something inside.
  WriteFile(Support() / kDebugBundleZip / "blocker", "x");
  Gather();
  const std::vector<std::string> lines = StepLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("Failed to delete old zip: ")) << lines[lines.size() - 2];
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(Compress-Archive command failed with exit code [1-9]\d*)")))
      << lines.back();
  EXPECT_EQ(ReadFileText(Support() / "config" / "driver_config.json"), "{\"driver\":2}");
}

TEST_F(DebugBundle, StartWhileAGatheringRunsDoesNothing) {
  // Log files enough that a gathering outlasts the Starts below (on a busy machine one may still
  // end sooner: then the round is run again); gone afterwards.
  constexpr int kOldLogs = 300;
  const auto oldLog = [](int i) { return TempAppData::VantrelFolder() / "logs" / ("old_" + std::to_string(i) + ".log"); };
  // The destructor deletes the 300 logs even when an ASSERT returns from the test early.
  struct RemoveOldLogs {
    const decltype(oldLog)& path;
    ~RemoveOldLogs() {
      for (int i = 0; i < kOldLogs; ++i) fs::remove(path(i));
    }
  } removeOldLogs{oldLog};
  for (int i = 0; i < kOldLogs; ++i) WriteFile(oldLog(i), "line\n");
  const fs::path steps = GetDebugFolder() / kDebugLogFile;
  bool startedWhileRunning = false;
  for (int round = 0; round < 5 && !startedWhileRunning; ++round) {
    DebugLogGenerator generator(folders_);
    fs::remove(steps);
    generator.Start();
    EXPECT_TRUE(generator.IsRunning());
    // The run's step log, held open: a later run would put a new file in its place.
    int held = -1;
    // The held descriptor keeps the first run's file. Comparing its inode with the path's inode
    // after the run shows whether a later gathering made a new file in its place.
    ASSERT_TRUE(test_support::WaitUntil([&] { return (held = open(steps.c_str(), O_RDONLY | O_CLOEXEC)) >= 0; }));
    // Read once the step log exists; if the gathering has already ended, this round proves nothing
    // and the loop tries again, up to five rounds.
    startedWhileRunning = generator.IsRunning();
    generator.Start();
    generator.Start();
    // A long limit, because copying 300 logs on a busy machine can take a while.
    ASSERT_TRUE(test_support::WaitUntil([&] { return !generator.IsRunning(); }, std::chrono::seconds(60)));
    generator.Join();
    struct stat first {}, now {};
    const bool statted = fstat(held, &first) == 0 && stat(steps.c_str(), &now) == 0;
    close(held);
    ASSERT_TRUE(statted);
    if (startedWhileRunning) {
      EXPECT_EQ(first.st_ino, now.st_ino) << "a second gathering ran";
      EXPECT_NE(ReadFileText(steps).find("Debug log gathering complete."), std::string::npos) << ReadFileText(steps);
    }
  }
  EXPECT_TRUE(startedWhileRunning) << "every gathering ended before the second Start";
}

// With a file where the support folder belongs, the step log holds exactly one line, starting
// "Fatal exception: ", and the generator is no longer running.
TEST_F(DebugBundle, AnUncreatableSupportFolderLeavesOneFatalLine) {
  WriteFile(Support(), "a file where the folder belongs");
  DebugLogGenerator generator(folders_);
  Gather(generator);
  EXPECT_FALSE(generator.IsRunning());
  const std::string log = ReadFileText(GetDebugFolder() / kDebugLogFile);
  EXPECT_TRUE(log.starts_with("Fatal exception: ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// With a file where the debug folder belongs, the step log cannot be made. The error goes once to
// the program log, and the file is removed again afterwards.
TEST_F(DebugBundle, AnUncreatableDebugFolderIsReportedInTheProgramLog) {
  WriteFile(GetDebugFolder(), "a file where the folder belongs");
  Gather();
  EXPECT_EQ(test_support::CountInLog("Debug log generator 2-level error: "), 1);
  fs::remove(GetDebugFolder());
}


// The driver whose manifest names "00vantrel" is chosen from the registered list, whatever its
// folder is called, and its 2.0.0 version file is copied. With only the other driver registered,
// the version falls back to Steam's drivers folder (1.2.4).
TEST_F(DebugBundle, ADriverRegisteredWithSteamVRGivesTheDriverVersion) {
  // vrpathreg's list: another driver first, then ours in an installed folder of any name.
  const fs::path other = Root() / "elsewhere" / "other";
  const fs::path ours = Root() / "installed" / "vantrel_driver";
  WriteFile(other / "driver.vrdrivermanifest", R"({"name": "other"})");
  WriteFile(other / "version.txt", "9.9.9\n");
  WriteFile(ours / "driver.vrdrivermanifest", R"({"alwaysActivate": true, "name": "00vantrel"})");
  WriteFile(ours / "version.txt", "2.0.0\n");
  WriteFile(folders_.openvr_paths, R"({"config": ["/x"], "external_drivers": [")" + other.string() + R"(", ")" +
                                       ours.string() + R"("], "version": 1})");
  Gather();
  EXPECT_EQ(ReadFileText(Support() / "versions" / "driver_version.txt"), "2.0.0\n");

  // Registered nowhere useful: Steam's own drivers folder.
  WriteFile(folders_.openvr_paths, R"({"external_drivers": [")" + other.string() + R"("]})");
  Gather();
  EXPECT_EQ(ReadFileText(Support() / "versions" / "driver_version.txt"), "1.2.4\n");
}

// Only string entries that are absolute paths in an external_drivers array are kept. A missing or
// non-array key, a top-level array, truncated JSON and empty text all give no folders.
TEST(RegisteredDriverFolders, OnlyAbsoluteFolderTextsOfTheDriversList) {
  const std::pair<const char*, std::vector<fs::path>> cases[] = {
      {R"({"external_drivers": ["/a/00vantrel", "relative", 3, null, "/b"]})", {"/a/00vantrel", "/b"}},
      {R"({"external_drivers": null})", {}},
      {R"({"external_drivers": "/a"})", {}},
      {R"({"runtime": ["/a"]})", {}},
      {R"(["/a"])", {}},
      {"{\"external_drivers\": [\"/a\"", {}},
      {"", {}},
  };
  for (const auto& [text, folders] : cases) EXPECT_EQ(RegisteredDriverFolders(text), folders) << text;

  std::string many = R"({"external_drivers": [)";
  // kMaxRegisteredDrivers + 11 copies of "/d" come back as exactly kMaxRegisteredDrivers entries:
  // the list is capped, and duplicates are not merged.
  for (size_t i = 0; i < kMaxRegisteredDrivers + 10; ++i) many += R"("/d",)";
  many += R"("/d"]})";
  EXPECT_EQ(RegisteredDriverFolders(many).size(), kMaxRegisteredDrivers);
}

// Each archive entry's Unix mode.
std::map<std::string, unsigned> ZipModes(const fs::path& path) {
  std::map<std::string, unsigned> modes;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return modes;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
    // For a Unix entry the mode is the upper 16 bits of the external attributes; a regular file
    // gives 0100644. Other systems record 0, which fails the later check.
    modes[zip_get_name(archive, static_cast<zip_uint64_t>(i), 0)] = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
  }
  zip_discard(archive);
  return modes;
}

// Links are planted in the logs folder, inside the support folder (one to a file, one to a
// folder), and at the paths the bundle writes to. The secret must stay unchanged and absent from
// the archive. The links at written paths must become regular files, and the planted log must be
// logged as a failed copy.
TEST_F(DebugBundle, LinksAreNeitherReadNorWrittenThroughAndEntriesHaveOrdinaryModes) {
  const fs::path secret = Root() / "private" / "secret.txt";
  WriteFile(secret, "not for the bundle");
  const fs::path logs = TempAppData::VantrelFolder() / "logs";
  fs::create_symlink(secret, logs / "planted.log");
  fs::create_directories(Support());
  fs::create_symlink(secret, Support() / "planted.txt");
  fs::create_directory_symlink(secret.parent_path(), Support() / "planted_folder");
  // Links already where the bundle writes its files (a log's copy, the drivers list, the step
  // log): each replaced by the file, its target left alone.
  const fs::path written[] = {Support() / "logs" / "steamvr_driver.log", Support() / "steamvr" / "drivers_list.txt",
                              GetDebugFolder() / kDebugLogFile};
  for (const fs::path& path : written) {
    fs::create_directories(path.parent_path());
    fs::create_symlink(secret, path);
  }
  Gather();

  EXPECT_EQ(ReadFileText(secret), "not for the bundle");
  for (const fs::path& path : written) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
  EXPECT_FALSE(fs::exists(Support() / "logs" / "planted.log"));
  EXPECT_EQ(ReadFileText(Support() / "logs" / "steamvr_driver.log"), "driver log line\n");
  const std::string drivers = ReadFileText(Support() / "steamvr" / "drivers_list.txt");
  EXPECT_NE(drivers.find("lighthouse\n"), std::string::npos) << drivers;
  const std::string steps = ReadFileText(GetDebugFolder() / kDebugLogFile);
  EXPECT_NE(steps.find("Debug log gathering complete."), std::string::npos) << steps;
  EXPECT_NE(steps.find("Failed to copy log file " + (logs / "planted.log").string()), std::string::npos) << steps;

  const auto entries = ZipEntries(Support() / kDebugBundleZip);
  for (const auto& [name, text] : entries) {
    EXPECT_EQ(name.find("planted"), std::string::npos) << name;
    EXPECT_EQ(text.find("not for the bundle"), std::string::npos) << name;
  }
  EXPECT_EQ(entries.at("logs/steamvr_driver.log"), "driver log line\n");
  for (const auto& [name, mode] : ZipModes(Support() / kDebugBundleZip)) {
    // Folders must carry 040755 and files 0100644.
    EXPECT_EQ(mode, name.ends_with("/") ? (S_IFDIR | 0755u) : (S_IFREG | 0644u)) << name << std::oct << " " << mode;
  }
  // The planted link is removed so later tests that copy the logs folder do not meet it.
  fs::remove(logs / "planted.log");
}

// A bundle folder planted as a link to a folder elsewhere: nothing is written inside the link's
// target; the step that needs the folder fails with a line naming it, the other steps still run.
TEST_F(DebugBundle, NothingIsWrittenThroughALinkedFolder) {
  const fs::path elsewhere = Root() / "elsewhere";
  const std::string refused = " is a symbolic link, not followed";
  struct Case {
    fs::path folder;
    std::string line;  // the step log's line saying so; empty: the step log itself is refused
  };
  const Case cases[] = {
      {GetDebugFolder(), ""},
      {Support(), "Fatal exception: " + Support().string() + refused},
      {Support() / "logs", "Failed to copy log files, error: " + (Support() / "logs").string() + refused},
      {Support() / "config", "Failed to copy config files, error: " + (Support() / "config").string() + refused},
      {Support() / "versions", "Failed to copy version files, error: " + (Support() / "versions").string() + refused},
      {Support() / "steamvr", "Failed to list SteamVR drivers, error: " + (Support() / "steamvr").string() + refused},
  };
  // Each case points one folder at an empty "elsewhere". After the run, "elsewhere" must still be
  // empty and the folder still a link.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.folder.string());
    // Both folders are cleared each round so only this case's link is present.
    for (const fs::path& folder : {GetDebugFolder(), Support()}) fs::remove_all(folder);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(k.folder.parent_path());
    fs::create_directory_symlink(elsewhere, k.folder);
    const std::string program_line = "Debug log generator 2-level error: " + k.folder.string() + refused;
    // Counting before the run lets the check see exactly the one line this run adds.
    const int program_lines = test_support::CountInLog(program_line);
    Gather();
    EXPECT_TRUE(fs::is_empty(elsewhere)) << fs::directory_iterator(elsewhere)->path();
    EXPECT_TRUE(fs::is_symlink(k.folder));
    // With the debug folder linked there is no step log, so only the program log records the
    // refusal.
    if (k.line.empty()) {
      EXPECT_EQ(test_support::CountInLog(program_line), program_lines + 1);
      continue;
    }
    const std::string steps = ReadFileText(GetDebugFolder() / kDebugLogFile);
    EXPECT_NE(steps.find(k.line), std::string::npos) << steps;
    // A linked support folder stops everything after the fatal line. For any other folder the
    // gathering completes, and the archive still holds the driver config unless the config step
    // was the one refused.
    if (k.folder != Support()) {
      EXPECT_NE(steps.find("Debug log gathering complete."), std::string::npos) << steps;
      EXPECT_TRUE(ZipEntries(Support() / kDebugBundleZip).contains("config/driver_config.json") ||
                  k.folder == Support() / "config");
    }
  }
  for (const fs::path& folder : {GetDebugFolder(), Support()}) fs::remove_all(folder);
}

// The version files in the app and driver folders named at build time must each hold
// kConfigVersion followed by a newline.
TEST(Versions, TheProgramsAndTheDriversVersionFilesHoldTheConfigurationsVersion) {
  const std::string expected = std::string(config::kConfigVersion) + "\n";
  EXPECT_EQ(ReadFileText(fs::path(VANTREL_APP_FOLDER) / "version.txt"), expected);
  EXPECT_EQ(ReadFileText(fs::path(VANTREL_DRIVER_FOLDER) / "version.txt"), expected);
}

}  // namespace
}  // namespace vantrel::gui
