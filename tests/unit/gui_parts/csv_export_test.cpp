/*
 * Tests CSV text building and the export of that text to a numbered backup file. CsvField quotes
 * one field, ActivityCsvText builds the header plus one row per activity, and ExportTextFile
 * writes text into a folder and returns an ExportResult holding either the written path or an
 * error message. ExportTextFile also accepts a callback that opens each candidate path, which the
 * last two tests replace to get a short write or names that are always taken. Each CsvExport test
 * works in its own fresh temporary folder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_support/case_name.h"
#include "test_support/file_text.h"
#include "vantrel/gui/csv_export.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;

struct FieldCase {
  const char* name;
  const char* text;
  const char* field;
};

class CsvFieldCases : public testing::TestWithParam<FieldCase> {};

// A field is quoted only when it holds a comma, a double quote, a line feed or a carriage return;
// inner quotes are doubled, so my "best" run becomes "my ""best"" run", and the empty string stays
// empty.
TEST_P(CsvFieldCases, QuotesOnlyWhatCsvNeedsQuoted) { EXPECT_EQ(CsvField(GetParam().text), GetParam().field); }

INSTANTIATE_TEST_SUITE_P(
    Csv, CsvFieldCases,
    testing::Values(FieldCase{"plain", "12.5", "12.5"}, FieldCase{"empty", "", ""},
                    FieldCase{"comma", "hills, then flat", "\"hills, then flat\""},
                    FieldCase{"quote", "my \"best\" run", "\"my \"\"best\"\" run\""},
                    FieldCase{"line_feed", "line one\nline two", "\"line one\nline two\""},
                    FieldCase{"carriage_return", "a\rb", "\"a\rb\""}),
    test_support::CaseName{});

class CsvExport : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the folder unique per run and per test.
    folder_ = fs::temp_directory_path() / ("vantrel-csv-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run whose TearDown never happened, before creating the
    // folder fresh.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(CsvExport, TextHasTheHeaderAndOneLinePerActivityInOrder) {
  // Start times are formatted in local time, so the zone is pinned to UTC for a fixed expected
  // text.
  ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
  tzset();
  // Timestamps are milliseconds since the epoch (1000 becomes 00:00:01); floats print without
  // trailing zeros, so 1800.0f is 1800 and 0.0f is 0, and rows keep the order given rather than
  // being sorted by time.
  const std::string text = ActivityCsvText({{1772723220000ULL, 1800.0f, 4321.5f, 250.25f}, {1000ULL, 59.0f, 0.5f, 0.0f}});
  EXPECT_EQ(text,
            "Started At,DurationSeconds,DistanceMeters,Calories\n"
            "2026-03-05 15:07:00,1800,4321.5,250.25\n"
            "1970-01-01 00:00:01,59,0.5,0\n");
}

TEST_F(CsvExport, LaterExportsTakeTheNextNumberedName) {
  // Existing files are not overwritten: the first export takes the plain name, later ones (1), (2)
  // and so on.
  const ExportResult first = ExportTextFile(folder_, "one");
  const ExportResult second = ExportTextFile(folder_, "two");
  const ExportResult third = ExportTextFile(folder_, "three");
  EXPECT_EQ(first.path, folder_ / "Activity_Log_Backup.csv");
  EXPECT_EQ(second.path, folder_ / "Activity_Log_Backup(1).csv");
  EXPECT_EQ(third.path, folder_ / "Activity_Log_Backup(2).csv");
  EXPECT_EQ(test_support::ReadFileText(first.path), "one");
  EXPECT_EQ(test_support::ReadFileText(third.path), "three");
  EXPECT_TRUE(third.error.empty());
}

TEST_F(CsvExport, NeverFollowsASymbolicLinkAtTheName) {
  const fs::path target = folder_ / "elsewhere.txt";
  { std::ofstream(target) << "keep me"; }
  // A link to a real file and a dangling link both make their names count as taken, so the export
  // lands on (2) without writing through either link.
  fs::create_symlink(target, folder_ / "Activity_Log_Backup.csv");
  fs::create_symlink(folder_ / "missing.txt", folder_ / "Activity_Log_Backup(1).csv");  // dangling

  const ExportResult result = ExportTextFile(folder_, "data");
  EXPECT_EQ(result.path, folder_ / "Activity_Log_Backup(2).csv");
  EXPECT_EQ(test_support::ReadFileText(target), "keep me");
  EXPECT_FALSE(fs::exists(folder_ / "missing.txt"));
}

TEST_F(CsvExport, AMissingFolderIsReportedNotShownAsSuccess) {
  // The error text carries the system's message for the failed open, and no path is reported.
  const ExportResult result = ExportTextFile(folder_ / "no-such-folder", "data");
  EXPECT_TRUE(result.path.empty());
  EXPECT_NE(result.error.find("No such file or directory"), std::string::npos) << result.error;
}

// A file handle whose first write stores two bytes and whose later writes fail.
class ShortThenFailingFile final : public platform::FileHandle {
 public:
  // The counter belongs to the test, so the test can read how many writes were attempted after the
  // handle is gone.
  explicit ShortThenFailingFile(int* writes) : writes_(writes) {}
  bool SeekToStart() override { return true; }
  std::optional<uint64_t> Size() override { return 0; }
  bool TruncateHere() override { return true; }
  std::optional<size_t> Read(char*, size_t) override { return std::nullopt; }
  std::optional<size_t> Write(const char*, size_t count) override {
    // Post-increment: the first call sees 0 and goes on, every later call fails.
    if ((*writes_)++ > 0) return std::nullopt;
    return std::min<size_t>(count, 2);
  }

 private:
  int* writes_;
};

TEST_F(CsvExport, AFailedWriteRemovesTheFileAndReportsIt) {
  int writes = 0;
  const auto create = [&](const fs::path& path) {
    // Leaves a file on disk so the test can see that the failed export deletes it.
    std::ofstream(path) << "partial";  // what the failed write leaves behind
    return platform::OpenedFile{std::make_unique<ShortThenFailingFile>(&writes), 0};
  };
  // Ten bytes: the first write stores two, the write for the remaining eight fails, which is why
  // exactly two writes are expected.
  const ExportResult result = ExportTextFile(folder_, "0123456789", create);
  EXPECT_TRUE(result.path.empty());
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(fs::exists(folder_ / "Activity_Log_Backup.csv"));
}

TEST_F(CsvExport, GivesUpAfterTheLastNumberedName) {
  int tried = 0;
  fs::path last;
  // Every name is refused as existing, so the export walks the whole name sequence.
  const auto all_taken = [&](const fs::path& path) {
    ++tried;
    last = path;
    return platform::OpenedFile{nullptr, EEXIST};
  };
  const ExportResult result = ExportTextFile(folder_, "data", all_taken);
  EXPECT_TRUE(result.path.empty());
  EXPECT_FALSE(result.error.empty());
  // The plain name plus the numbered ones up to (999) make kMaxExportNumber + 1 tries before it
  // gives up.
  EXPECT_EQ(tried, kMaxExportNumber + 1);
  EXPECT_EQ(last.filename(), "Activity_Log_Backup(999).csv");
}

}  // namespace
}  // namespace vantrel::gui
