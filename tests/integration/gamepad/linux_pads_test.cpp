// The real Linux pad layer on this machine. CI machines have no /dev/input, hidraw or uinput:
// there the clean "not available" path runs for real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_support/log_count.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/gamepad/windows_virtual_gamepad_interface.h"

namespace vantrel::virtual_gamepad_interface {
namespace {

// Opens the node and closes it at once, so the test learns whether this user can really use it,
// not merely whether the path exists. O_CLOEXEC keeps the short-lived descriptor out of any child
// process started meanwhile.
bool CanOpen(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(LinuxPadsTest, MissingDevicesGiveTheNotInstalledPathWithoutThrowing) {
  // A writable uinput node is what the pad layer must report as its bus being installed, so the
  // two answers have to agree either way.
  const bool uinput = CanOpen("/dev/uinput", O_WRONLY);
  // Both read and search rights on the directory are needed to list the event nodes and open them.
  const bool input = access("/dev/input", R_OK | X_OK) == 0;
  auto pad = std::make_shared<WindowsVirtualGamepadInterface>();
  EXPECT_EQ(pad->IsViGEmBusInstalled(), uinput);
  // Only the negative case is checked, because a readable /dev/input does not by itself mean that
  // hiding works.
  if (!input) {
    EXPECT_FALSE(pad->IsHidHideInstalled());
  }
  // The counts are read before Start, so the checks after it measure exactly one new line from
  // this Start, whatever earlier tests in the process logged.
  const int hid = test_support::CountInLog("HID Hide is not installed. Hiding XInput devices will not work.");
  const int bus = test_support::CountInLog("ViGEmBus is not installed. Merging XInput devices will not work.");
  pad->Start();
  if (!pad->IsHidHideInstalled()) {
    EXPECT_EQ(test_support::CountInLog("HID Hide is not installed. Hiding XInput devices will not work."), hid + 1);
    EXPECT_FALSE(pad->SetHideDevices(true));
  }
  if (!uinput) {
    EXPECT_EQ(test_support::CountInLog("ViGEmBus is not installed. Merging XInput devices will not work."), bus + 1);
    // Merging is asked for even without the bus, and a fully deflected stick must still give false
    // from Update, so nothing is sent and nothing throws.
    pad->SetMergeDevices(true);
    data_frame::JoystickFrame frame;
    frame.y = 1.0f;
    EXPECT_FALSE(pad->Update(frame, 0, 1, false));
  }
  EXPECT_FALSE(pad->NeedsDeviceReconnect());
  pad->Stop();
}

TEST(LinuxPadsTest, EnumerationAndNodesOnThisMachine) {
  auto source = platform::MakeUdevPadDeviceSource();
  // Each pad must carry an instance id that starts with the prefix; rfind(prefix, 0) == 0 is a
  // starts-with test.
  const auto pads = source->Enumerate();  // empty or absent here is fine; no crash
  if (pads) {
    for (const auto& pad : *pads) EXPECT_EQ(pad.instance_id.rfind("HID\\VID_", 0), 0u) << pad.instance_id;
  }
  // A pad whose only node path does not exist must make CanOpenPadNodes answer false, not throw.
  platform::PadDeviceInfo ghost;
  ghost.event_nodes = {"/nonexistent/event0"};
  EXPECT_FALSE(source->CanOpenPadNodes({ghost}));
  EXPECT_EQ(platform::OpenEventNode("/nonexistent/event0"), nullptr);
  EXPECT_EQ(platform::OpenHidReportReader("/nonexistent/hidraw0"), nullptr);
  // An Interrupt before any BeginWatching must be harmless.
  source->Interrupt();
  if (source->BeginWatching()) {
    // The interrupt is sent before the wait starts, so the test expects it to be kept and to end
    // WaitForChange at once as kInterrupted rather than after the 5000 time-out.
    source->Interrupt();
    EXPECT_EQ(source->WaitForChange(5000), platform::PadWatchResult::kInterrupted);
    source->EndWatching();
  }
}

TEST(LinuxPadsTest, HidrawReaderKeepsTheNewestReportAndReportsTheEnd) {
  // A FIFO stands in for a hidraw node, and the pid in its name keeps parallel test runs apart.
  const auto fifo = std::filesystem::temp_directory_path() / ("vantrel-hidraw-" + std::to_string(getpid()));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer_keep = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  auto reader = platform::OpenHidReportReader(fifo);
  // Closed once the reader holds its own read end; the FIFO stays usable for the writer.
  close(writer_keep);
  ASSERT_NE(reader, nullptr);
  uint8_t buffer[8];
  // Nothing has been written yet: the read must not block and reports kNone.
  EXPECT_EQ(reader->ReadNewest(buffer, sizeof(buffer)).status, platform::HidReadStatus::kNone);
  const uint8_t report[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // One 12-byte report against an 8-byte buffer. Count 8 and buffer[7] == 8 show that the first
  // eight bytes were kept and the rest dropped.
  ASSERT_EQ(write(writer, report, sizeof(report)), 12);
  const auto got = reader->ReadNewest(buffer, sizeof(buffer));
  EXPECT_EQ(got.status, platform::HidReadStatus::kReport);
  EXPECT_EQ(got.count, 8u);  // truncated to the buffer
  EXPECT_EQ(buffer[7], 8);
  close(writer);
  // With the only writer closed, reading the FIFO hits end of file, which the reader must report
  // as kError.
  EXPECT_EQ(reader->ReadNewest(buffer, sizeof(buffer)).status, platform::HidReadStatus::kError);
  std::filesystem::remove(fifo);
}

}  // namespace
}  // namespace vantrel::virtual_gamepad_interface
