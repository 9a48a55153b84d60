// The debug-log bundle's worker and its copy steps; the archive step is in debug_bundle_zip.cpp.
#include "vantrel/gui/debug_log_generator.h"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "regular_file.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/platform/user_folders.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;

// Source name handed to RunLogged, with a line number, so the worker's errors are reported under
// this site.
constexpr const char* kSource = "vantrel_app/debug_log_generator";

// The name our driver's manifest must carry, and the folder looked for under the SteamVR drivers
// folder when no registered folder matches.
constexpr const char* kDriverFolderName = "00vantrel";
// Caps passed to ReadRegularFile: 1 MiB for the OpenVR paths file, 64 KiB for a manifest.
constexpr size_t kOpenVRPathsMaxBytes = 1 << 20;
constexpr size_t kManifestMaxBytes = 64 << 10;

// A registered folder holds our driver when its manifest names it so.
bool IsOurDriverFolder(const fs::path& folder) {
  // When ReadRegularFile gives no text, the folder counts as not ours.
  const auto text = ReadRegularFile(folder / "driver.vrdrivermanifest", kManifestMaxBytes);
  if (!text) return false;
  // Parsed without exceptions: malformed JSON yields a discarded value, which fails the object
  // check below.
  const nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return false;
  const auto name = manifest.find("name");
  return name != manifest.end() && name->is_string() && name->get<std::string>() == kDriverFolderName;
}

// A blank line, 44 dashes and another blank line between the bundle's steps.
void Separator(std::ostream& out) { out << '\n' << std::string(44, '-') << "\n\n"; }

// One of the bundle's folders, walked from the bundle's root (the application-data folder, the
// user's own) without following a link below it; missing folders are created.
std::unique_ptr<platform::FolderHandle> OpenFromRoot(const fs::path& folder) {
  // The root is created first, then the target is reached by its path relative to the root, e.g.
  // <root>/debug becomes debug.
  const fs::path root = GetAppDataFolder();
  fs::create_directories(root);
  return OpenBundleFolder(root, folder.lexically_relative(root));
}

// The texts of one folder copy step.
struct FolderCopy {
  // Subfolder name used both under the application-data folder (source) and under the support
  // folder (target).
  const char* folder;
  const char* first_line;
  const char* missing_source;
  const char* entry_failed;
  const char* step_failed;
};

constexpr FolderCopy kLogsCopy{"logs", "Copying logs...", "Log directory does not exist", "Failed to copy log file ",
                               "Failed to copy log files, error: "};
constexpr FolderCopy kConfigsCopy{"config", "Copying configs...", "Config directory does not exist",
                                  "Failed to copy config file ", "Failed to copy config files, error: "};

void CopyFolder(std::ostream& out, const platform::FolderHandle& support, const FolderCopy& copy) {
  DebugLogGenerator::LogLine(out, copy.first_line);
  try {
    const fs::path source = GetAppDataFolder() / copy.folder;
    // Opened before the source is checked; a failure here ends the whole step through the outer
    // catch.
    const std::unique_ptr<platform::FolderHandle> target = OpenBundleFolder(support, copy.folder);
    if (!fs::exists(source)) {
      DebugLogGenerator::LogLine(out, copy.missing_source);
      return;
    }
    // Only the top level is walked, and each entry is tried on its own, so one failing file is
    // logged and the rest are still copied.
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
      try {
        CopyRegularFile(entry.path(), *target, entry.path().filename().string());
      } catch (const std::exception& error) {
        DebugLogGenerator::LogLine(out, copy.entry_failed + entry.path().string() + ", error: " + error.what());
      }
    }
    DebugLogGenerator::LogLine(out, "Done.");
  } catch (const std::exception& error) {
    DebugLogGenerator::LogLine(out, copy.step_failed + std::string(error.what()));
  }
}

}  // namespace

// The debug folder holds the bundle's log text; the support folder holds the copied files and the
// archive.
fs::path GetDebugFolder() { return GetAppDataFolder() / "debug"; }

// Paths the platform cannot give become empty, which the version and driver-list steps treat as
// missing.
DebugLogGenerator::Folders DebugLogGenerator::DefaultFolders() {
  return Folders{GetAppBaseDirectory(), platform::SteamVRDriversFolder().value_or(fs::path{}),
                 platform::OpenVRPathsFile().value_or(fs::path{})};
}

// Reads the external_drivers array, keeping at most kMaxRegisteredDrivers absolute paths.
// Non-strings and relative paths are skipped, and malformed JSON or a missing array gives an empty
// list.
std::vector<fs::path> RegisteredDriverFolders(std::string_view openvrPaths) {
  std::vector<fs::path> folders;
  const nlohmann::json document = nlohmann::json::parse(openvrPaths, nullptr, false);
  if (!document.is_object()) return folders;
  const auto drivers = document.find("external_drivers");
  if (drivers == document.end() || !drivers->is_array()) return folders;
  for (const nlohmann::json& entry : *drivers) {
    if (folders.size() == kMaxRegisteredDrivers) break;
    if (!entry.is_string()) continue;
    const fs::path folder(entry.get<std::string>());
    if (folder.is_absolute()) folders.push_back(folder);
  }
  return folders;
}

DebugLogGenerator::DebugLogGenerator(Folders folders) : folders_(std::move(folders)) {}

DebugLogGenerator::~DebugLogGenerator() { Join(); }

void DebugLogGenerator::Start() {
  // A second Start while the worker runs does nothing.
  if (running_.load()) return;
  // A finished worker the caller has not joined: a joinable thread must not be replaced.
  Join();
  // Set before the thread starts, so a caller polling right after Start already sees the work as
  // under way.
  running_ = true;
  worker_ = std::thread(&DebugLogGenerator::GatherDebugLogsThread, this);
}

void DebugLogGenerator::Join() {
  if (worker_.joinable()) worker_.join();
}

void DebugLogGenerator::LogLine(std::ostream& out, const std::string& text) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  out << '[' << seconds << "] " << text << '\n';
}

void DebugLogGenerator::GatherDebugLogsThread() {
  RunLogged(kSource, 292, "GatherDebugLogsThread", [this] {
    // Cleared however the gathering ends, so the user interface never waits for ever.
    struct ClearRunning {
      std::atomic<bool>& running;
      // Runs on return and on any exception leaving the try, including ones not derived from
      // std::exception.
      ~ClearRunning() { running = false; }
    } clear_running{running_};
    try {
      running_ = true;
      // Both folders are opened before anything is written; a failure here goes to the fatal
      // handler below.
      const std::unique_ptr<platform::FolderHandle> debug = OpenFromRoot(GetDebugFolder());
      const std::unique_ptr<platform::FolderHandle> support = OpenFromRoot(GetSupportFolder());
      // The log text lives in the debug folder, apart from the support folder, so the archive
      // built at the end does not contain it.
      NewTextFile out(*debug, kDebugLogFile);
      LogLine(out, "Starting debug log gathering...");
      Separator(out);
      CopyLogs(out, *support);
      Separator(out);
      CopyConfigs(out, *support);
      Separator(out);
      CopyVersionFiles(out, *support);
      Separator(out);
      ListSteamVRDrivers(out, *support);
      Separator(out);
      LogLine(out, "Debug log gathering complete.");
      // The archive step comes last, so it packs everything the copy steps wrote.
      ZipBundle(out, *support);
    } catch (const std::exception& error) {
      try {
        // The fatal message goes through a new NewTextFile on the same name; if that fails too,
        // both messages go to the program log.
        NewTextFile out(*OpenFromRoot(GetDebugFolder()), kDebugLogFile);
        out << "Fatal exception: " << error.what() << '\n';
      } catch (const std::exception& second) {
        GetLogger()->error("Debug log generator 2-level error: {}, {}", error.what(), second.what());
      }
    }
  });
}

void DebugLogGenerator::CopyLogs(std::ostream& out, const platform::FolderHandle& support) const {
  CopyFolder(out, support, kLogsCopy);
}

void DebugLogGenerator::CopyConfigs(std::ostream& out, const platform::FolderHandle& support) const {
  CopyFolder(out, support, kConfigsCopy);
}

// Picks the first registered folder whose manifest names our driver, otherwise 00vantrel under the
// SteamVR drivers folder. With both paths empty the result is the relative path
// 00vantrel/version.txt.
fs::path DebugLogGenerator::DriverVersionFile() const {
  if (!folders_.openvr_paths.empty()) {
    if (const auto text = ReadRegularFile(folders_.openvr_paths, kOpenVRPathsMaxBytes)) {
      for (const fs::path& folder : RegisteredDriverFolders(*text)) {
        if (IsOurDriverFolder(folder)) return folder / "version.txt";
      }
    }
  }
  return folders_.steamvr_drivers / kDriverFolderName / "version.txt";
}

void DebugLogGenerator::CopyVersionFiles(std::ostream& out, const platform::FolderHandle& support) const {
  try {
    LogLine(out, "Copying version files...");
    const std::unique_ptr<platform::FolderHandle> versions = OpenBundleFolder(support, "versions");
    try {
      const fs::path app_version = folders_.app_base / "version.txt";
      if (fs::exists(app_version)) {
        CopyRegularFile(app_version, *versions, "app_version.txt");
      } else {
        LogLine(out, "App version file does not exist " + app_version.string());
      }
    } catch (const std::exception& error) {
      LogLine(out, "Failed to copy app version file, error: " + std::string(error.what()));
    }
    try {
      const fs::path driver_version = DriverVersionFile();
      // A relative path, as from an empty drivers folder, is reported as missing rather than
      // looked up against the working directory.
      if (driver_version.is_absolute() && fs::exists(driver_version)) {
        CopyRegularFile(driver_version, *versions, "driver_version.txt");
      } else {
        LogLine(out, "driver version file does not exist " + driver_version.string());
      }
    } catch (const std::exception& error) {
      LogLine(out, "Failed to copy driver version file, error: " + std::string(error.what()));
    }
    LogLine(out, "Done.");
  } catch (const std::exception& error) {
    LogLine(out, "Failed to copy version files, error: " + std::string(error.what()));
  }
}

void DebugLogGenerator::ListSteamVRDrivers(std::ostream& out, const platform::FolderHandle& support) const {
  try {
    LogLine(out, "Listing SteamVR drivers...");
    const std::unique_ptr<platform::FolderHandle> steamvr = OpenBundleFolder(support, "steamvr");
    const fs::path& drivers = folders_.steamvr_drivers;
    // Without a drivers folder the step ends with no list and no Done. line.
    if (drivers.empty() || !fs::exists(drivers)) return;
    NewTextFile list(*steamvr, "drivers_list.txt");
    for (const fs::directory_entry& entry : fs::directory_iterator(drivers)) {
      try {
        // Only the entries' names are listed, one per line, not their contents.
        list << entry.path().filename().string() << '\n';
      } catch (const std::exception& error) {
        LogLine(out, "Failed to list driver, error: " + std::string(error.what()));
      }
    }
    list.flush();
    LogLine(out, "Done.");
  } catch (const std::exception& error) {
    LogLine(out, "Failed to list SteamVR drivers, error: " + std::string(error.what()));
  }
}

}  // namespace vantrel::gui
