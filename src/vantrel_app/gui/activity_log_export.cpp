// The activity log's CSV export into the user's Downloads folder.
#include "vantrel/common/logger.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/csv_export.h"

namespace vantrel::gui {

std::string WriteActivityLogCsv(const data_manager::ActivityLog& log) {
  std::vector<CsvActivity> rows;
  {
    // The outer lock is held only while the snapshot is copied into rows. The CSV text is built
    // after the lock is released.
    const auto outer = log.LockOuter();
    for (const QV_API::ActivityData& a : log.Snapshot()) {
      rows.push_back({a.startedAt, a.durationSeconds, a.distanceMeters, a.calories});
    }
  }
  return ActivityCsvText(rows);
}

ExportResult ExportActivityLogToDownloads(const data_manager::ActivityLogPtr& log, const CreateFileFunction& create) {
  const std::filesystem::path folder = GetDownloadsFolder();
  // Without a Downloads folder, the result is an empty ExportResult with no error text.
  if (folder.empty()) {
    GetLogger()->error("Failed to find download folder path!");
    return {};
  }
  // A null log still exports a CSV that holds only the header line.
  return ExportTextFile(folder, log ? WriteActivityLogCsv(*log) : ActivityCsvText({}), create);
}

}  // namespace vantrel::gui
