// The file helpers when a system call under them fails: fsync and fstat are wrapped at link time
// in this test program, so a test can make the folder's sync, the file's sync or an fstat fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/file_text.h"
#include "test_support/temp_app_data.h"
#include "vantrel/platform/file_handle.h"

namespace {

// The error the next calls fail with while set; 0 lets them through.
std::atomic<int> g_folder_sync_error{0};
std::atomic<int> g_file_sync_error{0};
std::atomic<int> g_fstat_error{0};

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __real_fstat(int fd, struct stat* info);

extern "C" int __wrap_fsync(int fd) {
  struct stat info {};
  if (__real_fstat(fd, &info) == 0) {
    const int error = S_ISDIR(info.st_mode) ? g_folder_sync_error.load() : g_file_sync_error.load();
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return __real_fsync(fd);
}

extern "C" int __wrap_fstat(int fd, struct stat* info) {
  if (const int error = g_fstat_error.load(); error != 0) {
    errno = error;
    return -1;
  }
  return __real_fstat(fd, info);
}

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFileText;

class FileFaults : public ::testing::Test {
 protected:
  FileFaults() {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~FileFaults() override {
    g_folder_sync_error = 0;
    g_file_sync_error = 0;
    g_fstat_error = 0;
  }

  // The folder's entries other than `name`: left-over temporary files.
  size_t OtherEntries(const std::string& name) const {
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) count += entry.path().filename() != name;
    return count;
  }

  test_support::TempAppData app_data_;
  const fs::path folder_ = test_support::TempAppData::Root() / "files";
};

// The rename is what replaces the file: a failure before it changes nothing and is the result;
// a folder that cannot be synced after it leaves the new file in place, and says so apart.
TEST_F(FileFaults, AReplaceReportsWhatHappenedAtThePath) {
  struct Case {
    const char* name;
    std::atomic<int>* fault;
    int result;
    int unsynced;
    const char* text;
  };
  const Case cases[] = {
      {"no fault", nullptr, 0, 0, "new"},
      {"the file's sync fails", &g_file_sync_error, EIO, 0, "old"},
      {"the folder's sync fails after the rename", &g_folder_sync_error, 0, EIO, "new"},
  };
  const fs::path path = folder_ / "journal.json";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(ReplaceFileAtomically(path, "old"), 0);
    if (k.fault != nullptr) *k.fault = EIO;
    int unsynced = -1;
    EXPECT_EQ(ReplaceFileAtomically(path, "new", &unsynced), k.result);
    if (k.fault != nullptr) *k.fault = 0;
    EXPECT_EQ(unsynced, k.unsynced);
    EXPECT_EQ(ReadFileText(path), k.text);
    EXPECT_EQ(OtherEntries(path.filename()), 0u) << "a temporary file was left";
  }
}

TEST_F(FileFaults, ReadingASmallFileGivesTheSystemsReason) {
  const fs::path file = folder_ / "small.txt";
  { std::ofstream(file) << "twelve bytes"; }
  fs::create_symlink(file, folder_ / "link.txt");
  struct Case {
    const char* name;
    fs::path path;
    size_t limit;
    int fstat_fault;
    int error;
  };
  const Case cases[] = {
      {"whole", file, 12, 0, 0},
      {"missing", folder_ / "none.txt", 12, 0, ENOENT},
      {"a link", folder_ / "link.txt", 12, 0, ELOOP},
      {"a folder", folder_, 12, 0, EINVAL},
      {"larger than the limit", file, 11, 0, EFBIG},
      {"fstat fails", file, 12, EIO, EIO},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int error = -1;
    g_fstat_error = k.fstat_fault;
    const std::optional<std::string> text = ReadSmallFile(k.path, k.limit, &error);
    g_fstat_error = 0;
    EXPECT_EQ(error, k.error);
    EXPECT_EQ(text.has_value(), k.error == 0);
    if (text) {
      EXPECT_EQ(*text, "twelve bytes");
    }
  }
}

}  // namespace
}  // namespace vantrel::platform
