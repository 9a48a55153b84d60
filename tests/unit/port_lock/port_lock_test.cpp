// The tests' port lock: any user takes a lock file another one created, and a wait says what it
// waits for and, when it runs out, who holds the lock.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "test_support/port_lock.h"

namespace vantrel::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of its own under the temporary folder, open to every user.
class LockFolder {
 public:
  LockFolder() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-lock-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    chmod(path_.c_str(), 0755);
  }
  ~LockFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path File() const { return path_ / "ports.lock"; }

 private:
  fs::path path_;
};

// Holds a flock on `path` through a descriptor of its own, as another test program would.
class Holder {
 public:
  explicit Holder(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
    locked_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
  }
  ~Holder() { Release(); }
  bool Locked() const { return locked_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool locked_ = false;
};

TEST(PortLock, AnotherUserTakesTheLockFileTheFirstOneCreated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  LockFolder folder;
  {
    const mode_t old_mask = umask(077);
    PortLock first;
    std::ostringstream notes;
    EXPECT_EQ(first.Take(folder.File(), 1s, notes), "");
    umask(old_mask);
  }
  struct stat st {};
  ASSERT_EQ(stat(folder.File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644U) << "readable by every user whatever the umask";

  // The second user works inside the shared folder, entered before it became that user: the
  // temporary folder above may be private to the first one (mktemp -d makes it 0700).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(folder.File().parent_path().c_str()) != 0) _exit(3);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    PortLock second;
    std::ostringstream notes;
    _exit(second.Take(folder.File().filename(), 5s, notes).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second user could not take the lock (1), become that user (2) or "
                                       "enter the shared folder (3)";
}

TEST(PortLock, AWaitSaysOnceWhatItWaitsForAndTheTimeOutNamesTheHolder) {
  LockFolder folder;
  Holder holder(folder.File());
  ASSERT_TRUE(holder.Locked());
  PortLock waiter;
  std::ostringstream notes;
  const std::string error = waiter.Take(folder.File(), 300ms, notes);
  EXPECT_NE(error.find("gave up waiting for the port lock " + folder.File().string()), std::string::npos) << error;
  EXPECT_NE(error.find("held by pid " + std::to_string(getpid())), std::string::npos) << error;
  EXPECT_EQ(notes.str(), "Waiting for the port lock " + folder.File().string() + " (held by pid " +
                             std::to_string(getpid()) + ")\n");

  // Released during the wait: taken then.
  std::ostringstream later_notes;
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    holder.Release();
  });
  PortLock later;
  EXPECT_EQ(later.Take(folder.File(), 60s, later_notes), "");
  release.join();
  EXPECT_NE(later_notes.str().find("Waiting for the port lock"), std::string::npos);
}

TEST(PortLock, AFileThatCannotBeOpenedIsNamedInTheError) {
  PortLock lock;
  std::ostringstream notes;
  const std::string error = lock.Take("/nonexistent-folder/ports.lock", 1s, notes);
  EXPECT_NE(error.find("cannot open the port lock /nonexistent-folder/ports.lock"), std::string::npos) << error;
}

}  // namespace
}  // namespace vantrel::test_support
