// Event nodes through libevdev: non-blocking reads that follow the kernel's state, a
// re-sync after dropped events, and EVIOCGRAB.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include "vantrel/platform/event_node.h"

namespace vantrel::platform {
namespace {

// Bounds one Read, so a flooding device cannot hold the caller.
constexpr int kMaxEventsPerRead = 4096;

class EvdevNode final : public EventNode {
 public:
  // Seeds state_ from libevdev's snapshot of the device, so State() is correct before the first
  // Read. Keys the device lacks, and axes without absolute info, are left untouched.
  EvdevNode(std::string path, int fd, libevdev* device) : path_(std::move(path)), fd_(fd), device_(device) {
    for (int code = 0; code < EvdevPadState::kKeyCount; ++code) {
      if (libevdev_has_event_code(device_, EV_KEY, static_cast<unsigned>(code))) {
        state_.keys[static_cast<size_t>(code)] = libevdev_get_event_value(device_, EV_KEY, static_cast<unsigned>(code)) != 0;
      }
    }
    for (int code = 0; code < EvdevPadState::kAbsCount; ++code) {
      const input_absinfo* info = libevdev_get_abs_info(device_, static_cast<unsigned>(code));
      if (info == nullptr) continue;
      auto& axis = state_.axes[static_cast<size_t>(code)];
      axis = {true, info->value, info->minimum, info->maximum};
    }
  }
  ~EvdevNode() override {
    libevdev_free(device_);
    close(fd_);  // also ends a grab
  }

  const std::string& Path() const override { return path_; }
  const EvdevPadState& State() const override { return state_; }

  // Drains at most kMaxEventsPerRead events. After a SYNC status in normal mode it switches to
  // sync mode until libevdev has replayed the differences, then goes back to normal mode. Returns
  // true when the queue is empty or the bound is reached.
  bool Read() override {
    unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
    for (int i = 0; i < kMaxEventsPerRead; ++i) {
      input_event event;
      const int rc = libevdev_next_event(device_, flag, &event);
      // In sync mode, -EAGAIN means the replay is done and normal events may still be queued. In
      // normal mode it means the queue is empty.
      if (rc == -EAGAIN) {
        if (flag == LIBEVDEV_READ_FLAG_SYNC) {
          flag = LIBEVDEV_READ_FLAG_NORMAL;
          continue;
        }
        return true;
      }
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // Dropped events: libevdev now replays the differences to the kernel's state.
        if (flag == LIBEVDEV_READ_FLAG_NORMAL) {
          // The event that announces the drop is not applied; the replayed events that follow are.
          flag = LIBEVDEV_READ_FLAG_SYNC;
          continue;
        }
      } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
        // Any other negative code ends the read with false.
        return false;
      }
      Apply(event);
    }
    return true;
  }

  bool Grab(bool on) override { return libevdev_grab(device_, on ? LIBEVDEV_GRAB : LIBEVDEV_UNGRAB) == 0; }

 private:
  // Codes beyond the state arrays, and other event types, are ignored. Only an axis's value
  // changes; the range read in the constructor stays.
  void Apply(const input_event& event) {
    if (event.type == EV_KEY && event.code < EvdevPadState::kKeyCount) {
      state_.keys[event.code] = event.value != 0;
    } else if (event.type == EV_ABS && event.code < EvdevPadState::kAbsCount) {
      state_.axes[event.code].value = event.value;
    }
  }

  const std::string path_;
  const int fd_;
  libevdev* const device_;
  EvdevPadState state_;
};

}  // namespace

std::unique_ptr<EventNode> OpenEventNode(const std::string& path) {
  // O_NONBLOCK is required, because Read relies on -EAGAIN to stop.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  libevdev* device = nullptr;
  if (libevdev_new_from_fd(fd, &device) < 0) {
    close(fd);
    return nullptr;
  }
  // From here EvdevNode owns both the descriptor and the libevdev handle, and its destructor frees
  // them.
  return std::make_unique<EvdevNode>(path, fd, device);
}

}  // namespace vantrel::platform
