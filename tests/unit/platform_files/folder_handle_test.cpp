// Folders held open and walked without following a link: a link planted anywhere on the way,
// or after the folder was opened, is never written through.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "test_support/file_text.h"
#include "test_support/temp_app_data.h"
#include "vantrel/platform/folder_handle.h"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFileText;

class FolderHandleTest : public ::testing::Test {
 protected:
  FolderHandleTest() {
    fs::remove_all(base_);
    fs::create_directories(root_);
    fs::create_directories(elsewhere_);
  }

  // Walks `parts` from the root, creating missing folders: the last folder, or the first error.
  OpenedFolder Walk(const std::vector<std::string>& parts) {
    OpenedFolder folder = OpenRootFolder(root_);
    for (const std::string& part : parts) {
      if (!folder.handle) break;
      folder = folder.handle->OpenFolder(part, true);
    }
    return folder;
  }

  static bool WriteNew(const FolderHandle& folder, const std::string& name, const std::string& text) {
    OpenedFile file = folder.CreateNewFile(name);
    return file.handle && WriteAll(*file.handle, text.data(), text.size());
  }

  test_support::TempAppData app_data_;
  const fs::path base_ = test_support::TempAppData::Root() / "folders";
  const fs::path root_ = base_ / "root";
  const fs::path elsewhere_ = base_ / "elsewhere";
};

TEST_F(FolderHandleTest, AWalkCreatesMissingFoldersAndFilesGoInsideTheLastOne) {
  OpenedFolder folder = Walk({"support", "steamvr"});
  ASSERT_TRUE(folder.handle) << folder.error;
  EXPECT_EQ(folder.handle->Shown(), root_ / "support" / "steamvr");
  ASSERT_TRUE(WriteNew(*folder.handle, "drivers_list.txt", "lighthouse\n"));
  EXPECT_EQ(ReadFileText(root_ / "support" / "steamvr" / "drivers_list.txt"), "lighthouse\n");
  // A second walk opens what is there.
  EXPECT_TRUE(Walk({"support", "steamvr"}).handle);
  // Anything under the name, the file itself too: never opened again as new.
  EXPECT_EQ(folder.handle->CreateNewFile("drivers_list.txt").error, EEXIST);
}

// A link planted at any folder on the way, to a folder or to nothing, or a file there: the walk
// stops at it, and nothing is made or written inside the link's target.
TEST_F(FolderHandleTest, AWalkStopsAtALinkOrAFileOnTheWay) {
  const std::vector<std::string> way = {"support", "steamvr", "deeper"};
  for (size_t at = 0; at < way.size(); ++at) {
    for (const char* kind : {"link to a folder", "link to nothing", "file"}) {
      SCOPED_TRACE(std::string(kind) + " at " + way[at]);
      fs::remove_all(root_);
      fs::remove_all(elsewhere_);
      fs::create_directories(elsewhere_);
      fs::path planted = root_;
      for (size_t i = 0; i < at; ++i) planted /= way[i];
      fs::create_directories(planted);
      planted /= way[at];
      int expected = ELOOP;
      if (std::string(kind) == "file") {
        std::ofstream(planted) << "x";
        expected = ENOTDIR;
      } else {
        fs::create_directory_symlink(std::string(kind) == "link to nothing" ? elsewhere_ / "gone" : elsewhere_, planted);
      }
      const OpenedFolder folder = Walk(way);
      EXPECT_FALSE(folder.handle);
      EXPECT_EQ(folder.error, expected);
      EXPECT_TRUE(fs::is_empty(elsewhere_));
      EXPECT_FALSE(fs::exists(elsewhere_ / "gone"));
    }
  }
}

TEST_F(FolderHandleTest, NamesAreSingleComponents) {
  const OpenedFolder root = OpenRootFolder(root_);
  ASSERT_TRUE(root.handle);
  for (const std::string name : {"", ".", "..", "a/b", "../elsewhere"}) {
    SCOPED_TRACE("'" + name + "'");
    EXPECT_EQ(root.handle->OpenFolder(name, true).error, EINVAL);
    EXPECT_EQ(root.handle->CreateNewFile(name).error, EINVAL);
    EXPECT_EQ(root.handle->Remove(name), EINVAL);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere_));
}

TEST_F(FolderHandleTest, RemoveTakesALinkItselfAnEmptyFolderOrAFile) {
  const OpenedFolder root = OpenRootFolder(root_);
  ASSERT_TRUE(root.handle);
  std::ofstream(elsewhere_ / "target.txt") << "kept";
  fs::create_symlink(elsewhere_ / "target.txt", root_ / "file_link");
  fs::create_directory_symlink(elsewhere_, root_ / "folder_link");
  fs::create_directories(root_ / "empty");
  fs::create_directories(root_ / "full" / "inside");
  std::ofstream(root_ / "plain.txt") << "x";
  for (const char* name : {"file_link", "folder_link", "empty", "plain.txt"}) {
    EXPECT_EQ(root.handle->Remove(name), 0) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / name))) << name;
  }
  EXPECT_EQ(root.handle->Remove("full"), ENOTEMPTY);
  EXPECT_EQ(root.handle->Remove("none"), ENOENT);
  EXPECT_EQ(ReadFileText(elsewhere_ / "target.txt"), "kept");
}

// A folder moved away once it is held, and a link put in its place: what is written through the
// handle, or through its held path, still lands in the held folder.
TEST_F(FolderHandleTest, AHeldFolderIsWrittenEvenWhenALinkTakesItsPlace) {
  OpenedFolder folder = Walk({"support"});
  ASSERT_TRUE(folder.handle);
  fs::rename(root_ / "support", root_ / "moved");
  fs::create_directory_symlink(elsewhere_, root_ / "support");
  ASSERT_TRUE(WriteNew(*folder.handle, "by_handle.txt", "a"));
  std::ofstream(folder.handle->Held() / "by_path.txt") << "b";
  EXPECT_EQ(ReadFileText(root_ / "moved" / "by_handle.txt"), "a");
  EXPECT_EQ(ReadFileText(root_ / "moved" / "by_path.txt"), "b");
  EXPECT_TRUE(fs::is_empty(elsewhere_));
}

}  // namespace
}  // namespace vantrel::platform
