// The virtual Xbox 360 pad on /dev/uinput: ids 045E:028E, name, keys and axis ranges as Linux's
// own Xbox 360 driver declares them, so SDL and Steam map it as that pad.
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

class UinputClient final : public VirtualPadClient {
 public:
  explicit UinputClient(int fd) : fd_(fd) {}
  ~UinputClient() override {
    if (created_) ioctl(fd_, UI_DEV_DESTROY);
    close(fd_);
  }

  bool Configure() override {
    if (ioctl(fd_, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd_, UI_SET_EVBIT, EV_ABS) < 0 ||
        ioctl(fd_, UI_SET_EVBIT, EV_SYN) < 0) {
      return false;
    }
    for (const auto& key : kX360Keys) {
      if (ioctl(fd_, UI_SET_KEYBIT, key.code) < 0) return false;
    }
    const struct {
      uint16_t code;
      int32_t minimum, maximum, fuzz, flat;
    } axes[] = {{ABS_X, -32768, 32767, 16, 128}, {ABS_Y, -32768, 32767, 16, 128},
                {ABS_RX, -32768, 32767, 16, 128}, {ABS_RY, -32768, 32767, 16, 128},
                {ABS_Z, 0, 255, 0, 0},            {ABS_RZ, 0, 255, 0, 0},
                {ABS_HAT0X, -1, 1, 0, 0},         {ABS_HAT0Y, -1, 1, 0, 0}};
    for (const auto& axis : axes) {
      uinput_abs_setup setup{};
      setup.code = axis.code;
      setup.absinfo.minimum = axis.minimum;
      setup.absinfo.maximum = axis.maximum;
      setup.absinfo.fuzz = axis.fuzz;
      setup.absinfo.flat = axis.flat;
      if (ioctl(fd_, UI_SET_ABSBIT, axis.code) < 0 || ioctl(fd_, UI_ABS_SETUP, &setup) < 0) return false;
    }
    // The phys text lets the pad enumeration recognise and skip this device.
    char phys[64];
    std::snprintf(phys, sizeof(phys), "%s/%d", kOwnVirtualPadPhys, static_cast<int>(getpid()));
    if (ioctl(fd_, UI_SET_PHYS, phys) < 0) return false;
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x045E;
    setup.id.product = 0x028E;
    setup.id.version = 0x0114;
    std::snprintf(setup.name, sizeof(setup.name), "%s", "Microsoft X-Box 360 pad");
    return ioctl(fd_, UI_DEV_SETUP, &setup) == 0;
  }

  bool Create() override {
    created_ = ioctl(fd_, UI_DEV_CREATE) == 0;
    return created_;
  }

  bool Emit(const std::vector<PadEvent>& events) override {
    if (!created_ || events.empty()) return created_;
    raw_.assign(events.size(), input_event{});
    for (size_t i = 0; i < events.size(); ++i) {
      raw_[i].type = events[i].type;
      raw_[i].code = events[i].code;
      raw_[i].value = events[i].value;
    }
    const auto* data = reinterpret_cast<const char*>(raw_.data());
    size_t left = raw_.size() * sizeof(input_event);
    while (left > 0) {
      const ssize_t n = write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  const int fd_;
  bool created_ = false;
  std::vector<input_event> raw_;  // Emit's, kept to spare an allocation per report
};

class UinputBus final : public VirtualPadBus {
 public:
  std::unique_ptr<VirtualPadClient> Connect() override {
    const int fd = open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<UinputClient>(fd);
  }
};

}  // namespace

std::shared_ptr<VirtualPadBus> MakeUinputBus() { return std::make_shared<UinputBus>(); }

}  // namespace vantrel::platform
