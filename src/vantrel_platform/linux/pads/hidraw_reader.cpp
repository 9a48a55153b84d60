// Raw HID reports through hidraw: every read returns one whole report; the queue is drained
// and the newest report kept.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vantrel/platform/hid_report_reader.h"

namespace vantrel::platform {
namespace {

constexpr int kMaxReportsPerRead = 256;  // bounds one call against a flooding device
constexpr size_t kMaxReportSize = 4096;  // hidraw's HID_MAX_BUFFER_SIZE

class HidrawReader final : public HidReportReader {
 public:
  explicit HidrawReader(int fd) : fd_(fd) {}
  ~HidrawReader() override { close(fd_); }

  HidReadResult ReadNewest(uint8_t* buffer, size_t size) override {
    HidReadResult result{HidReadStatus::kNone, 0};
    for (int i = 0; i < kMaxReportsPerRead; ++i) {
      const ssize_t n = read(fd_, scratch_, sizeof(scratch_));
      if (n > 0) {
        result.count = std::min(static_cast<size_t>(n), size);
        std::memcpy(buffer, scratch_, result.count);
        result.status = HidReadStatus::kReport;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return {HidReadStatus::kError, 0};  // ENODEV after removal, EIO, or end of file
    }
    return result;
  }

 private:
  const int fd_;
  uint8_t scratch_[kMaxReportSize];
};

}  // namespace

std::unique_ptr<HidReportReader> OpenHidReportReader(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<HidrawReader>(fd);
}

}  // namespace vantrel::platform
