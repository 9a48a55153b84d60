// Linux serial ports: libudev lookup, termios set-up, poll-based I/O with an eventfd to cancel.
#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "vantrel/platform/serial_port.h"

namespace vantrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Zero once the deadline has passed, which makes poll return at once.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

class LinuxSerialPort final : public SerialPort {
 public:
  LinuxSerialPort(std::string name, int fd, int cancel_fd) : name_(std::move(name)), fd_(fd), cancel_fd_(cancel_fd) {}
  ~LinuxSerialPort() override {
    ::ioctl(fd_, TIOCNXCL);  // a pty stays exclusive while the other side holds it open
    ::close(fd_);
    ::close(cancel_fd_);
  }

  const std::string& Name() const override { return name_; }

  // One deadline covers every retry, and a negative timeout acts as zero. Returns after the first
  // read with data, which may be fewer bytes than `size`.
  SerialResult Read(uint8_t* data, size_t size, int timeout_ms) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
      const SerialResult ready = Wait(POLLIN, RemainingMs(deadline));
      if (ready.status != SerialStatus::kOk) return ready;
      const ssize_t n = ::read(fd_, data, size);
      if (n > 0) return {SerialStatus::kOk, static_cast<size_t>(n), 0};
      if (n == 0) return {SerialStatus::kHangup, 0, 0};
      // Readiness with no data to read is retried until the deadline runs out.
      if (errno == EAGAIN || errno == EINTR) {
        if (RemainingMs(deadline) == 0) return {SerialStatus::kTimeout, 0, 0};
        continue;
      }
      // A pty whose master side has closed reports EIO, as does an unplugged USB device.
      if (errno == EIO) return {SerialStatus::kHangup, 0, EIO};
      return {SerialStatus::kError, 0, errno};
    }
  }

  // Writes first and waits for room only when the output queue is full: a request fits the
  // queue, so it normally costs one system call.
  SerialResult Write(const uint8_t* data, size_t size, int timeout_ms) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    size_t done = 0;
    while (done < size) {
      // write never looks at the cancel eventfd, so cancellation is checked before each call;
      // `done` tells how much went out.
      if (cancelled_.load()) return {SerialStatus::kCancelled, done, 0};
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        const SerialResult ready = Wait(POLLOUT, RemainingMs(deadline));
        if (ready.status != SerialStatus::kOk) return {ready.status, done, ready.error};
        continue;
      }
      if (n < 0 && errno == EIO) return {SerialStatus::kHangup, done, EIO};
      // A zero-byte write counts as an error with code 0.
      return {SerialStatus::kError, done, n < 0 ? errno : 0};
    }
    return {SerialStatus::kOk, done, 0};
  }

  void DiscardInput() override { ::tcflush(fd_, TCIFLUSH); }

  // The flag stops Write loops; the eventfd is never drained, so every later Wait returns
  // kCancelled and the cancel lasts for the rest of the port's life.
  void Cancel() override {
    cancelled_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(cancel_fd_, &one, sizeof one);
  }

 private:
  // kOk when fd_ is ready for `events`; the eventfd stays readable once cancelled.
  SerialResult Wait(short events, int timeout_ms) {
    pollfd fds[2] = {{fd_, events, 0}, {cancel_fd_, POLLIN, 0}};
    for (;;) {
      const int r = ::poll(fds, 2, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return {SerialStatus::kError, 0, errno};
      // Cancellation is checked before the timeout, so it wins when both hold.
      if (fds[1].revents != 0) return {SerialStatus::kCancelled, 0, 0};
      if (r == 0) return {SerialStatus::kTimeout, 0, 0};
      if ((fds[0].revents & POLLNVAL) != 0) return {SerialStatus::kError, 0, EBADF};
      // POLLHUP/POLLERR: let read or write report what happened.
      return {SerialStatus::kOk, 0, 0};
    }
  }

  std::string name_;
  int fd_;
  int cancel_fd_;
  std::atomic<bool> cancelled_{false};
};

// Raw 8N1 at 115200 both ways with no flow control; CLOCAL ignores modem lines and VMIN/VTIME 0
// keep read from waiting, since waiting is left to poll.
bool ConfigureRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) return false;
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

std::vector<std::string> FindSerialPorts(const std::string& vendor_id, const std::string& product_id) {
  // A set variable wins outright, and its path is returned unchecked.
  if (const char* forced = std::getenv(kSerialPortEnv); forced != nullptr && *forced != '\0') return {forced};
  std::vector<std::string> ports;
  udev* context = udev_new();
  if (context == nullptr) return ports;
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate != nullptr) {
    udev_enumerate_add_match_subsystem(enumerate, "tty");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* tty = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      if (tty == nullptr) continue;
      // The parent is owned by `tty` and released with it.
      udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
      const char* node = udev_device_get_devnode(tty);
      if (usb != nullptr && node != nullptr) {
        const char* vid = udev_device_get_sysattr_value(usb, "idVendor");
        const char* pid = udev_device_get_sysattr_value(usb, "idProduct");
        // The ids are compared as text, so case and leading zeros must match the sysfs attribute
        // exactly.
        if (vid != nullptr && pid != nullptr && vendor_id == vid && product_id == pid) ports.emplace_back(node);
      }
      udev_device_unref(tty);
    }
    udev_enumerate_unref(enumerate);
  }
  udev_unref(context);
  std::sort(ports.begin(), ports.end());
  return ports;
}

SerialOpenResult OpenSerialPort(const std::string& path) {
  // O_NOCTTY keeps the port from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {SerialOpenStatus::kOpenFailed, errno, nullptr};
  // TIOCEXCL makes later opens by others fail; ENOTTY is allowed so a non-terminal file can still
  // be opened.
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    const int error = errno;
    ::close(fd);
    return {SerialOpenStatus::kOpenFailed, error, nullptr};
  }
  if (!ConfigureRaw(fd)) {
    ::close(fd);
    // A termios failure is reported with error 0, not errno.
    return {SerialOpenStatus::kConfigFailed, 0, nullptr};
  }
  // Modem lines are best effort: a pty has none.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);
  ::tcflush(fd, TCIOFLUSH);
  const int cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel_fd < 0) {
    const int error = errno;
    ::close(fd);
    return {SerialOpenStatus::kOpenFailed, error, nullptr};
  }
  // The port object owns both descriptors from here and closes them when destroyed.
  return {SerialOpenStatus::kOpened, 0, std::make_unique<LinuxSerialPort>(path, fd, cancel_fd)};
}

}  // namespace vantrel::platform
