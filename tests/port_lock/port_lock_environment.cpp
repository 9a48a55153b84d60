// Linked into every test program that binds the fixed channel ports (RESOURCE_LOCK
// vantrel_ports). ctest's resource lock only orders the tests of one ctest run; this lock also
// orders test programs of other build folders on the same machine. Taken before the first
// test runs, held until the process exits; listing the tests does not take it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace {

class PortLockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto path = std::filesystem::temp_directory_path() / "vantrel-ports.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd_, 0) << "cannot open " << path;
    int rc;
    do {
      rc = flock(fd_, LOCK_EX);  // bounded by the test's time-out
    } while (rc != 0 && errno == EINTR);
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[maybe_unused]] ::testing::Environment* const kPortLock =
    ::testing::AddGlobalTestEnvironment(new PortLockEnvironment);

}  // namespace
