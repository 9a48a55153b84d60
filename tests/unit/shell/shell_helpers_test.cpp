#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "fakes/fake_process_spawner.h"
#include "test_support/log_count.h"
#include "test_support/temp_app_data.h"
#include "vantrel/gui/shell_helpers.h"

namespace vantrel::gui {
namespace {

using test_fakes::FakeProcessSpawner;
using test_support::CountInLog;
using test_support::TempAppData;

TEST(ShellExecuteErrorText, GivesTheTextOfEachCode) {
  const std::pair<int, const char*> cases[] = {
      {0, "Out of memory or resources"}, {2, "File not found"}, {3, "Path not found"},
      {5, "Access denied"}, {8, "Out of memory"}, {26, "Sharing violation"},
      {27, "Association incomplete"}, {28, "DDE timeout"}, {29, "DDE failure"}, {30, "DDE busy"},
      {31, "No application associated with the file type"}, {32, "DLL not found"},
      {11, "Unknown ShellExecute error"}, {33, "Unknown ShellExecute error"}, {-1, "Unknown ShellExecute error"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(ShellExecuteErrorText(code), text) << code;
}

TEST(OpenUrl, HandsWebAddressesToTheOpenerAsOneArgument) {
  FakeProcessSpawner spawner;
  const std::string url = "https://example.invalid/report?a=1&b='x';`id`$(id)";
  EXPECT_TRUE(OpenUrl(url, spawner));
  EXPECT_TRUE(OpenUrl("HTTP://example.invalid", spawner));
  ASSERT_EQ(spawner.calls.size(), 2u);
  EXPECT_EQ(spawner.calls[0], (std::vector<std::string>{"xdg-open", url}));
}

TEST(OpenUrl, RefusesEverythingButWebAddresses) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  const std::string refused[] = {"",
                                 "file:///etc/passwd",
                                 "-h",
                                 "javascript:alert(1)",
                                 "https://",
                                 "https://example.invalid/\nsecond line",
                                 "https://example.invalid/a b",
                                 "https://example.invalid/" + std::string(9000, 'a'),
                                 "/tmp"};
  for (const std::string& url : refused) EXPECT_FALSE(OpenUrl(url, spawner)) << url;
  EXPECT_TRUE(spawner.calls.empty());
  EXPECT_EQ(CountInLog("Failed to open URL: file:///etc/passwd, Error 31: No application associated with the file type"), 1);
  // A line break in the address does not start a line of its own in the log.
  EXPECT_EQ(CountInLog("Failed to open URL: https://example.invalid/?second line, Error 31"), 1);
}

TEST(OpenUrl, ReportsAnOpenerThatCannotStart) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  spawner.result = ENOENT;
  EXPECT_FALSE(OpenUrl("https://example.invalid/missing-opener", spawner));
  EXPECT_EQ(CountInLog("Failed to open URL: https://example.invalid/missing-opener, Error 31: "
                       "No application associated with the file type"),
            1);
}

TEST(OpenPath, OpensExistingPathsByTheirAbsolutePath) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  const std::filesystem::path folder = TempAppData::Root() / "open-me";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(OpenPath(folder, spawner));
  ASSERT_EQ(spawner.calls.size(), 1u);
  EXPECT_EQ(spawner.calls[0], (std::vector<std::string>{"xdg-open", folder.string()}));
}

TEST(OpenPath, RefusesMissingPathsAndLogsFailedStarts) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  const std::filesystem::path missing = TempAppData::Root() / "not-there";
  EXPECT_FALSE(OpenPath(missing, spawner));
  EXPECT_FALSE(OpenPath("", spawner));
  EXPECT_TRUE(spawner.calls.empty());
  EXPECT_EQ(CountInLog("Failed to open path: " + missing.string() + ", Error 2: File not found"), 1);

  spawner.result = EACCES;
  EXPECT_FALSE(OpenPath(TempAppData::Root(), spawner));
  EXPECT_EQ(CountInLog("Failed to open path: " + TempAppData::Root().string() + ", Error 5: Access denied"), 1);
}

TEST(RevealInExplorer, OpensTheFolderHoldingThePath) {
  FakeProcessSpawner spawner;
  const std::filesystem::path file = TempAppData::Root() / "reveal.zip";
  std::ofstream(file) << "x";
  RevealInExplorer("", spawner);
  EXPECT_TRUE(spawner.calls.empty());
  RevealInExplorer(file.string(), spawner);
  ASSERT_EQ(spawner.calls.size(), 1u);
  EXPECT_EQ(spawner.calls[0], (std::vector<std::string>{"xdg-open", TempAppData::Root().string()}));
}

TEST(SystemProcessSpawner, StartsProgramsFromPathAndReportsMissingOnes) {
  platform::ProcessSpawner& spawner = platform::SystemProcessSpawner();
  EXPECT_EQ(spawner.Spawn({"true"}), 0);
  EXPECT_EQ(spawner.Spawn({"vantrel-no-such-program"}), ENOENT);
  EXPECT_EQ(spawner.Spawn({}), EINVAL);
}

}  // namespace
}  // namespace vantrel::gui
