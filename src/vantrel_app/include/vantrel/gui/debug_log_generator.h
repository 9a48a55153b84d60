// The debug-log bundle: the program's logs, both configuration files, the version files and the
// list of SteamVR drivers, copied into the support folder and zipped there, on a worker thread
// that writes a step log of its own into the debug folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vantrel/platform/folder_handle.h"

namespace vantrel::gui {

// The application-data folder joined with "debug" (the step log). Creates nothing.
std::filesystem::path GetDebugFolder();

inline constexpr const char* kDebugLogFile = "debug_log.txt";
inline constexpr const char* kDebugBundleZip = "Vantrel_DebugLogs.zip";

// The absolute folders of an openvrpaths.vrpath text's "external_drivers" list, at most
// kMaxRegisteredDrivers; none for a text that is not such a document.
inline constexpr size_t kMaxRegisteredDrivers = 256;
std::vector<std::filesystem::path> RegisteredDriverFolders(std::string_view openvrPaths);

class DebugLogGenerator {
 public:
  // Where the bundle's outside files are looked for.
  struct Folders {
    std::filesystem::path app_base;         // holds the program's "version.txt"
    std::filesystem::path steamvr_drivers;  // SteamVR's drivers folder; empty when unknown
    std::filesystem::path openvr_paths;     // SteamVR's openvrpaths.vrpath; empty when unknown
  };
  // The program's folder, Steam's SteamVR drivers folder and SteamVR's list of registered folders.
  static Folders DefaultFolders();

  explicit DebugLogGenerator(Folders folders = DefaultFolders());
  // Waits for a gathering in progress: it only copies a few files.
  ~DebugLogGenerator();
  DebugLogGenerator(const DebugLogGenerator&) = delete;
  DebugLogGenerator& operator=(const DebugLogGenerator&) = delete;

  // Starts a gathering on the worker thread; nothing while one runs. A finished worker that was
  // not joined yet is joined first.
  void Start();
  bool IsRunning() const { return running_.load(); }
  // Joins the worker when there is one. Not from the worker itself.
  void Join();

  // The worker body: every step, each logging its own failures into the step log.
  void GatherDebugLogsThread();

  // "[<seconds since the Unix epoch>] <text>\n".
  static void LogLine(std::ostream& out, const std::string& text);

  // The steps, each writing into the step log `out`; `support` is the bundle's folder, held open
  // (its folders are opened inside it, never through a symbolic link).
  void CopyLogs(std::ostream& out, const platform::FolderHandle& support) const;
  void CopyConfigs(std::ostream& out, const platform::FolderHandle& support) const;
  void CopyVersionFiles(std::ostream& out, const platform::FolderHandle& support) const;
  void ListSteamVRDrivers(std::ostream& out, const platform::FolderHandle& support) const;
  void ZipBundle(std::ostream& out, const platform::FolderHandle& support) const;

  // The driver's "version.txt": in the first folder registered with SteamVR (openvrpaths.vrpath's
  // "external_drivers") whose driver.vrdrivermanifest is named "00vantrel", else in SteamVR's
  // drivers folder / "00vantrel".
  std::filesystem::path DriverVersionFile() const;

 private:
  Folders folders_;
  std::thread worker_;
  std::atomic<bool> running_{false};
};

}  // namespace vantrel::gui
