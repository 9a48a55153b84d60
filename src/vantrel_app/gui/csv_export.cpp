// Activity-log CSV text and the exclusive creation of the export file.
#include "vantrel/gui/csv_export.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>
#include <system_error>

#include "vantrel/common/logger.h"

namespace vantrel::gui {

std::string CsvField(std::string_view text) {
  // A field is quoted only when it holds a comma, quote, CR or LF, and inner quotes are doubled.
  // For example, a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

std::string LocalStartTime(uint64_t started_at_ms) {
  const auto seconds = static_cast<std::time_t>(started_at_ms / 1000);
  std::tm local{};
  char text[64] = "";
  // If the local time conversion fails, the field is left empty.
  if (localtime_r(&seconds, &local) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string Number(float value) {
  std::ostringstream out;
  // The classic locale keeps the decimal point as '.', so numbers never add stray commas. The
  // default precision gives 6 significant digits, so 1234.5678 is written as 1234.57.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

}  // namespace

std::string ActivityCsvText(const std::vector<CsvActivity>& activities) {
  std::string text = "Started At,DurationSeconds,DistanceMeters,Calories\n";
  for (const CsvActivity& a : activities) {
    text += CsvField(LocalStartTime(a.started_at_ms));
    text += ',';
    text += CsvField(Number(a.duration_seconds));
    text += ',';
    text += CsvField(Number(a.distance_meters));
    text += ',';
    text += CsvField(Number(a.calories));
    text += '\n';
  }
  return text;
}

std::string ExportFileName(int n) {
  std::string name(kExportBaseName);
  // n = 0 gives the base name, and n = 2 gives the base name followed by (2) before the extension.
  if (n > 0) name += "(" + std::to_string(n) + ")";
  name += kExportExtension;
  return name;
}

ExportResult ExportTextFile(const std::filesystem::path& folder, std::string_view text,
                            const CreateFileFunction& create) {
  // Names are tried from n = 0 up to kMaxExportNumber. EEXIST moves on to the next name, and any
  // other error stops the export.
  for (int n = 0; n <= kMaxExportNumber; ++n) {
    const std::filesystem::path path = folder / ExportFileName(n);
    platform::OpenedFile file = create(path);
    if (!file.handle) {
      if (file.error == EEXIST) continue;
      const std::string reason = std::strerror(file.error);
      GetLogger()->error("Failed to create export file {}: {}", path.string(), reason);
      return {{}, "Could not create " + path.string() + ": " + reason};
    }
    const bool written = platform::WriteAll(*file.handle, text.data(), text.size());
    // The file is closed before a failed write removes the partial file.
    file.handle.reset();  // closes the file
    if (!written) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      GetLogger()->error("Failed to write export file {}", path.string());
      return {{}, "Could not write " + path.string()};
    }
    return {path, {}};
  }
  // Every candidate name already existed.
  GetLogger()->error("Failed to export activity log: {} names in use in {}", kMaxExportNumber + 1,
                             folder.string());
  return {{}, "Too many earlier exports in " + folder.string() + "; move or delete some of them."};
}

}  // namespace vantrel::gui
