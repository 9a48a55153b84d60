// The virtual Xbox 360 pad on /dev/uinput: ids 045E:028E, name, keys and axis ranges as Linux's
// own Xbox 360 driver declares them, so SDL and Steam map it as that pad. Unlike that driver's
// hardware the pad is not noisy: its axes have no fuzz (the kernel would drop the merger's +-1
// nudges as noise) and no flat zone.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vantrel/platform/pad_devices.h"
#include "vantrel/platform/virtual_pad.h"
#include "x360_keys.h"

namespace vantrel::platform {
namespace {

constexpr const char* kUinputPath = "/dev/uinput";

// Owns the descriptor and turns failures into negative errno values, which is how callers such as
// Emit tell -EINTR from other errors.
class UinputDeviceFile final : public UinputFile {
 public:
  explicit UinputDeviceFile(int fd) : fd_(fd) {}
  ~UinputDeviceFile() override { close(fd_); }
  int Ioctl(unsigned long request, uintptr_t arg) override {
    return ioctl(fd_, request, arg) < 0 ? -errno : 0;
  }
  long Write(const void* data, size_t size) override {
    const ssize_t n = write(fd_, data, size);
    return n < 0 ? -errno : static_cast<long>(n);
  }

 private:
  const int fd_;
};

// UinputFile::Ioctl takes its argument as an integer, so structure arguments go through as their
// address.
template <class T>
uintptr_t Address(T& record) {
  return reinterpret_cast<uintptr_t>(&record);
}

// Configure must come before Create, and Emit does nothing until Create succeeded; the kernel
// device is destroyed only if it was created.
class UinputClient final : public VirtualPadClient {
 public:
  explicit UinputClient(std::unique_ptr<UinputFile> file) : file_(std::move(file)) {}
  ~UinputClient() override {
    if (created_) file_->Ioctl(UI_DEV_DESTROY, 0);
  }

  // The first failing ioctl ends configuration with false; nothing is undone, and the device stays
  // uncreated.
  bool Configure() override {
    if (file_->Ioctl(UI_SET_EVBIT, EV_KEY) < 0 || file_->Ioctl(UI_SET_EVBIT, EV_ABS) < 0 ||
        file_->Ioctl(UI_SET_EVBIT, EV_SYN) < 0) {
      return false;
    }
    for (const auto& key : kX360Keys) {
      if (file_->Ioctl(UI_SET_KEYBIT, key.code) < 0) return false;
    }
    // Sticks span the full int16 range, triggers 0..255 and the hat -1..1; fuzz and flat stay zero
    // from the value-initialised setup.
    const struct {
      uint16_t code;
      int32_t minimum, maximum;
    } axes[] = {{ABS_X, -32768, 32767}, {ABS_Y, -32768, 32767}, {ABS_RX, -32768, 32767}, {ABS_RY, -32768, 32767},
                {ABS_Z, 0, 255},        {ABS_RZ, 0, 255},       {ABS_HAT0X, -1, 1},      {ABS_HAT0Y, -1, 1}};
    for (const auto& axis : axes) {
      uinput_abs_setup setup{};
      setup.code = axis.code;
      setup.absinfo.minimum = axis.minimum;
      setup.absinfo.maximum = axis.maximum;
      if (file_->Ioctl(UI_SET_ABSBIT, axis.code) < 0 || file_->Ioctl(UI_ABS_SETUP, Address(setup)) < 0) return false;
    }
    // The phys text lets the pad enumeration recognise and skip this device.
    char phys[64];
    std::snprintf(phys, sizeof(phys), "%s/%d", kOwnVirtualPadPhys, static_cast<int>(getpid()));
    if (file_->Ioctl(UI_SET_PHYS, reinterpret_cast<uintptr_t>(phys)) < 0) return false;
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x045E;
    setup.id.product = 0x028E;
    setup.id.version = 0x0114;
    std::snprintf(setup.name, sizeof(setup.name), "%s", "Microsoft X-Box 360 pad");
    // UI_DEV_SETUP gives ids and name and must precede UI_DEV_CREATE.
    return file_->Ioctl(UI_DEV_SETUP, Address(setup)) == 0;
  }

  bool Create() override {
    created_ = file_->Ioctl(UI_DEV_CREATE, 0) == 0;
    return created_;
  }

  bool Emit(const std::vector<PadEvent>& events) override {
    // Before Create this returns false; an empty batch returns true without a write.
    if (!created_ || events.empty()) return created_;
    // raw_ keeps its capacity across calls, so same-sized reports reuse one buffer.
    raw_.assign(events.size(), input_event{});
    for (size_t i = 0; i < events.size(); ++i) {
      raw_[i].type = events[i].type;
      raw_[i].code = events[i].code;
      raw_[i].value = events[i].value;
    }
    const auto* data = reinterpret_cast<const char*>(raw_.data());
    size_t left = raw_.size() * sizeof(input_event);
    // Partial writes resume where they stopped and EINTR is retried; since the file is
    // non-blocking, EAGAIN, like a zero write or any other error, ends the batch with false.
    while (left > 0) {
      const long n = file_->Write(data, left);
      if (n == -EINTR) continue;
      if (n <= 0) return false;
      data += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  const std::unique_ptr<UinputFile> file_;
  bool created_ = false;
  std::vector<input_event> raw_;  // Emit's, kept to spare an allocation per report
};

class UinputBus final : public VirtualPadBus {
 public:
  explicit UinputBus(UinputOpener open) : open_(std::move(open)) {}
  // Each client opens its own file through the opener, so each Connect can give a separate virtual
  // pad; a failed open gives nullptr.
  std::unique_ptr<VirtualPadClient> Connect() override {
    auto file = open_();
    if (!file) return nullptr;
    return std::make_unique<UinputClient>(std::move(file));
  }

 private:
  const UinputOpener open_;
};

}  // namespace

std::unique_ptr<UinputFile> OpenUinputFile() {
  const int fd = open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<UinputDeviceFile>(fd);
}

std::shared_ptr<VirtualPadBus> MakeUinputBus(UinputOpener open) { return std::make_shared<UinputBus>(std::move(open)); }

}  // namespace vantrel::platform
