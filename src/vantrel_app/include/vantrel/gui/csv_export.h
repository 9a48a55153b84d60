// The activity log's CSV text and its export into a folder under a name never used before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/data_manager/activity_log.h"
#include "vantrel/platform/file_handle.h"

namespace vantrel::gui {

// One activity as the CSV holds it.
struct CsvActivity {
  uint64_t started_at_ms = 0;
  float duration_seconds = 0.0f;
  float distance_meters = 0.0f;
  float calories = 0.0f;
};

// One CSV field as RFC 4180 asks: a text holding a comma, a double quote, a carriage return or
// a line feed is put in double quotes with its inner quotes doubled; any other text as it is.
std::string CsvField(std::string_view text);

// "Started At,DurationSeconds,DistanceMeters,Calories" and one line per activity in the given
// order (local start time "%Y-%m-%d %H:%M:%S", numbers in the default stream format), each line
// ended by a line feed.
std::string ActivityCsvText(const std::vector<CsvActivity>& activities);

inline constexpr std::string_view kExportBaseName = "Activity_Log_Backup";
inline constexpr std::string_view kExportExtension = ".csv";
// The highest n tried for "Activity_Log_Backup(n).csv" before the export gives up.
inline constexpr int kMaxExportNumber = 999;

// The n-th candidate name: n = 0 "Activity_Log_Backup.csv", else "Activity_Log_Backup(n).csv".
std::string ExportFileName(int n);

struct ExportResult {
  std::filesystem::path path;  // the written file; empty on failure
  std::string error;           // why it failed, for the user; empty on success
};

using CreateFileFunction = std::function<platform::OpenedFile(const std::filesystem::path&)>;

// Writes `text` into a new file in `folder`, trying the candidate names in order. A name that
// exists already (a symbolic link included) is skipped; every other failure, and running out of
// names, ends the export with an error. A file whose writing failed is removed again.
ExportResult ExportTextFile(const std::filesystem::path& folder, std::string_view text,
                            const CreateFileFunction& create = platform::CreateNewFile);

// The CSV text of one profile's activity log, built under the log's two locks.
std::string WriteActivityLogCsv(const data_manager::ActivityLog& log);

// Exports the log into the user's Downloads folder. Without a Downloads folder (no home):
// "Failed to find download folder path!" at error level, and an empty path with an empty error.
ExportResult ExportActivityLogToDownloads(const data_manager::ActivityLogPtr& log,
                                  const CreateFileFunction& create = platform::CreateNewFile);

}  // namespace vantrel::gui
