// The instance lock on its real path: whatever lies there, one copy takes it and the others are
// told who holds it; a path that cannot be used is told with its mend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/case_name.h"
#include "test_support/temp_app_data.h"
#include "vantrel/app/instance_lock.h"

namespace vantrel::client_thread {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public testing::Test {
 protected:
  InstanceLockTest() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~InstanceLockTest() override { fs::remove_all(dir_); }

  test_support::TempAppData appData_;
  const fs::path dir_ = test_support::TempAppData::Root() / "instance_lock_test";
  const fs::path path_ = dir_ / "app_instance.lock";
};

struct NonFileCase {
  const char* name;
  void (*make)(const fs::path& path, const fs::path& elsewhere);
};

class NonFileTest : public InstanceLockTest, public testing::WithParamInterface<NonFileCase> {};

// A non-file at the path is set aside, never followed or written through, and the lock made anew
// and held: a second copy is told the first holds it, by its process id.
TEST_P(NonFileTest, IsSetAsideAndTheLockHeldOnANewFile) {
  const fs::path elsewhere = dir_ / "elsewhere";
  GetParam().make(path_, elsewhere);
  InstanceLock first(path_);
  ASSERT_EQ(first.Try().kind, InstanceLockState::kTaken);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
  const fs::path aside = dir_ / "app_instance.lock.damaged.1";
  EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << "not set aside";
  if (fs::is_directory(fs::symlink_status(aside))) {
    EXPECT_TRUE(fs::exists(aside / "kept"));
  }
  if (fs::is_symlink(fs::symlink_status(aside))) {
    EXPECT_EQ(fs::read_symlink(aside), elsewhere);
    if (std::string(GetParam().name) == "DanglingLink") {
      EXPECT_FALSE(fs::exists(elsewhere)) << "made through the link";
    } else {
      EXPECT_EQ(fs::file_size(elsewhere), 4u) << "written through the link";
    }
  }
  EXPECT_NE(test_support::TempAppData::ReadAppLog().find(
                "is set aside as " + aside.string() + " and a new lock file is made"),
            std::string::npos);

  InstanceLock second(path_);
  const InstanceLockState state = second.Try();
  EXPECT_EQ(state.kind, InstanceLockState::kHeldByAnother);
  EXPECT_EQ(state.holder, getpid());
  EXPECT_FALSE(fs::exists(dir_ / "app_instance.lock.damaged.2")) << "the held lock was set aside";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, NonFileTest,
    testing::Values(NonFileCase{"Folder",
                                [](const fs::path& path, const fs::path&) {
                                  fs::create_directory(path);
                                  std::ofstream(path / "kept") << "x";
                                }},
                    NonFileCase{"DanglingLink",
                                [](const fs::path& path, const fs::path& elsewhere) {
                                  fs::create_symlink(elsewhere, path);
                                }},
                    NonFileCase{"LinkToAFile",
                                [](const fs::path& path, const fs::path& elsewhere) {
                                  std::ofstream(elsewhere) << "data";
                                  fs::create_symlink(elsewhere, path);
                                }}),
    test_support::CaseName());

TEST_F(InstanceLockTest, IsTakenOnceItsHolderLetsGo) {
  auto first = std::make_unique<InstanceLock>(path_);
  ASSERT_EQ(first->Try().kind, InstanceLockState::kTaken);
  InstanceLock second(path_);
  EXPECT_EQ(second.Try().kind, InstanceLockState::kHeldByAnother);
  first.reset();
  EXPECT_EQ(second.Try().kind, InstanceLockState::kTaken);
  EXPECT_EQ(second.Try().kind, InstanceLockState::kTaken) << "taken once, kept";
}

// A lock file this user cannot open (here through the seam: root opens any file) is never
// passed over: the copy does not start and is told the path, the error and the mend, logged once.
TEST_F(InstanceLockTest, AFileThisUserCannotOpenIsToldWithItsMend) {
  InstanceLock lock(path_, [](const fs::path& path) {
    platform::LockTaking taking;
    taking.held.error = EACCES;
    taking.problem = path.string() + ": Permission denied";
    return taking;
  });
  const size_t logStart = test_support::TempAppData::ReadAppLog().size();
  for (int i = 0; i < 2; ++i) {
    const InstanceLockState state = lock.Try();
    EXPECT_EQ(state.kind, InstanceLockState::kUnusable);
    EXPECT_EQ(state.problem, path_.string() + ": Permission denied. It may belong to another user. Once no copy of "
                                              "Vantrel runs, remove it (rm \"" + path_.string() + "\") or move it away.");
  }
  const std::string log = test_support::TempAppData::ReadAppLog().substr(logStart);
  const std::string line = "Cannot take the instance lock, so Vantrel does not start yet: " + path_.string();
  ASSERT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged again";
}

}  // namespace
}  // namespace vantrel::client_thread
