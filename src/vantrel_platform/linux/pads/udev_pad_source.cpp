// Pads through libudev: input devices with their ids grouped under their HID device (or USB
// interface), the hidraw node of that HID device, and a netlink monitor plus an eventfd for
// arrival, change and removal notices.
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>

#include "vantrel/platform/pad_devices.h"
#include "vantrel/platform/virtual_pad.h"

namespace vantrel::platform {
namespace {

// Gives one unique_ptr type the matching libudev unref call for each object kind, so every early
// return in the scans below releases what it took.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Tells whether the process may read `path` by really opening it and closing the descriptor at
// once; any failed open, not only a permission error, gives false.
bool CanRead(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Arrival, removal, and "change", which udev also sends once it has set a node's access rights.
bool IsDeviceChange(const char* action) {
  // A null action, as on a device read without an event, counts as no change, and so does any
  // other action text such as "bind".
  return action != nullptr &&
         (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 || std::strcmp(action, "change") == 0);
}

// Up to four hex digits, nothing else.
bool ParseHexId(const char* text, uint16_t& out) {
  // Longer text is refused before parsing, so "12345" fails instead of overflowing; the end check
  // refuses trailing text, so "12g" fails; "45e" and "045e" both give 0x045E.
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  if (length == 0 || length > 4) return false;
  const auto [end, error] = std::from_chars(text, text + length, out, 16);
  return error == std::errc{} && end == text + length;
}

// For vendor 0x045E, product 0x028E and kernel name "abc" this gives "HID\VID_045E&PID_028E\abc";
// a null name leaves the text ending in the backslash.
std::string InstanceId(uint16_t vendor, uint16_t product, const char* kernel_name) {
  char head[32];
  std::snprintf(head, sizeof(head), "HID\\VID_%04X&PID_%04X\\", vendor, product);
  return std::string(head) + (kernel_name != nullptr ? kernel_name : "");
}

// Calls `each` with every device of a subsystem.
template <class Each>
bool ForEachDevice(udev* context, const char* subsystem, Each&& each) {
  // False only when the enumeration cannot be built or scanned; a listed path that yields no
  // device is skipped. Each device is released right after `each` returns, so a callback must not
  // keep it or any parent taken from it.
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context));
  if (!enumerate) return false;
  if (udev_enumerate_add_match_subsystem(enumerate.get(), subsystem) < 0) return false;
  if (udev_enumerate_scan_devices(enumerate.get()) < 0) return false;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    if (device) each(device.get());
  }
  return true;
}

class UdevPadSource final : public PadDeviceSource {
 public:
  UdevPadSource() : interrupt_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~UdevPadSource() override {
    EndWatching();
    if (interrupt_fd_ >= 0) close(interrupt_fd_);
  }

  // Groups evdev nodes by their parent device, keyed by syspath, then attaches hidraw nodes in a
  // second scan over the same context. A failed context or input scan gives nullopt; a failed
  // hidraw scan only leaves hidraw_node empty.
  std::optional<std::vector<PadDeviceInfo>> Enumerate() override {
    UdevPtr<udev> context(udev_new());
    if (!context) return std::nullopt;
    std::map<std::string, PadDeviceInfo> pads;
    const bool inputs = ForEachDevice(context.get(), "input", [&](udev_device* device) {
      const char* name = udev_device_get_sysname(device);
      const char* node = udev_device_get_devnode(device);
      // Only "event*" nodes with a device node count; other input children are skipped.
      if (name == nullptr || node == nullptr || std::strncmp(name, "event", 5) != 0) return;
      // The ids and phys are attributes of the input device above the event node, not of the node
      // itself.
      udev_device* input = udev_device_get_parent_with_subsystem_devtype(device, "input", nullptr);
      if (input == nullptr) return;
      const char* phys = udev_device_get_sysattr_value(input, "phys");
      // The virtual pad sets its phys to this prefix followed by "/pid", so a prefix match skips
      // it whichever process made it.
      if (phys != nullptr && std::strncmp(phys, kOwnVirtualPadPhys, std::strlen(kOwnVirtualPadPhys)) == 0) return;
      uint16_t vendor = 0, product = 0;
      if (!ParseHexId(udev_device_get_sysattr_value(input, "id/vendor"), vendor) ||
          !ParseHexId(udev_device_get_sysattr_value(input, "id/product"), product) || vendor == 0) {
        return;
      }
      // Several event nodes under one HID device (or else one USB interface) become one pad; with
      // neither parent the input device itself is the group.
      udev_device* pad = udev_device_get_parent_with_subsystem_devtype(input, "hid", nullptr);
      if (pad == nullptr) pad = udev_device_get_parent_with_subsystem_devtype(input, "usb", "usb_interface");
      if (pad == nullptr) pad = input;
      const char* syspath = udev_device_get_syspath(pad);
      if (syspath == nullptr) return;
      // The first node of a group fills in its ids; later nodes of the same group only add their
      // node.
      PadDeviceInfo& info = pads[syspath];
      if (info.path.empty()) {
        info.path = syspath;
        info.vendor_id = vendor;
        info.product_id = product;
        info.instance_id = InstanceId(vendor, product, udev_device_get_sysname(pad));
      }
      info.event_nodes.emplace_back(node);
    });
    if (!inputs) return std::nullopt;
    ForEachDevice(context.get(), "hidraw", [&](udev_device* device) {
      const char* node = udev_device_get_devnode(device);
      udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
      if (node == nullptr || hid == nullptr || udev_device_get_syspath(hid) == nullptr) return;
      // Matching by HID syspath means only pads grouped under a HID parent can get a hidraw node.
      auto found = pads.find(udev_device_get_syspath(hid));
      if (found != pads.end()) found->second.hidraw_node = node;
    });
    std::vector<PadDeviceInfo> result;
    result.reserve(pads.size());
    for (auto& [path, info] : pads) {
      // The map already yields pads in syspath order; sorting the nodes makes the whole result
      // repeatable between scans.
      std::sort(info.event_nodes.begin(), info.event_nodes.end());
      result.push_back(std::move(info));
    }
    return result;
  }

  // With no pads the check moves to /dev/uinput, which the virtual pad needs; otherwise one
  // unreadable event node is enough for false.
  bool CanOpenPadNodes(const std::vector<PadDeviceInfo>& pads) override {
    if (access("/dev/input", R_OK | X_OK) != 0) return false;
    if (pads.empty()) return OpenUinputFile() != nullptr;
    for (const auto& pad : pads) {
      for (const auto& node : pad.event_nodes) {
        if (!CanRead(node.c_str())) return false;
      }
    }
    return true;
  }

  bool BeginWatching() override {
    EndWatching();
    uint64_t drained;
    // Drops Interrupt calls made before this start, so they do not end the first wait; the eventfd
    // is non-blocking, so the loop stops once it is empty.
    while (interrupt_fd_ >= 0 && read(interrupt_fd_, &drained, sizeof(drained)) > 0) {
    }
    context_.reset(udev_new());
    if (!context_) return false;
    // The "udev" source sends events after udev has handled them, which is when the "change" for
    // access rights comes.
    monitor_.reset(udev_monitor_new_from_netlink(context_.get(), "udev"));
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "input", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_.get()) < 0) {
      EndWatching();
      return false;
    }
    return true;
  }

  void EndWatching() override {
    monitor_.reset();
    context_.reset();
  }

  PadWatchResult WaitForChange(int timeout_ms) override {
    // The interrupt fd is not drained here, so after one Interrupt every wait returns kInterrupted
    // until BeginWatching drains it. With no monitor the second fd stays -1, which poll ignores.
    if (interrupt_fd_ < 0) return PadWatchResult::kFailed;
    pollfd fds[2] = {{interrupt_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (monitor_) fds[1].fd = udev_monitor_get_fd(monitor_.get());
    const int ready = poll(fds, 2, timeout_ms);
    // A signal is reported as a timeout so the caller simply waits again.
    if (ready < 0) return errno == EINTR ? PadWatchResult::kTimeout : PadWatchResult::kFailed;
    if (fds[0].revents != 0) return PadWatchResult::kInterrupted;
    if (ready == 0 || fds[1].revents == 0) return PadWatchResult::kTimeout;
    bool changed = false;
    for (int i = 0; i < 256; ++i) {  // drain what is queued, bounded
      UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
      if (!device) break;
      // Only add, remove or change among the drained events gives kChanged; any other events read
      // give kTimeout.
      changed = changed || IsDeviceChange(udev_device_get_action(device.get()));
    }
    return changed ? PadWatchResult::kChanged : PadWatchResult::kTimeout;
  }

  // Adds one to the eventfd counter, which wakes a poll in WaitForChange from any thread; a failed
  // write is ignored.
  void Interrupt() override {
    const uint64_t one = 1;
    if (interrupt_fd_ >= 0) (void)!write(interrupt_fd_, &one, sizeof(one));
  }

 private:
  const int interrupt_fd_;
  UdevPtr<udev> context_;          // used by the watching thread only
  UdevPtr<udev_monitor> monitor_;  // likewise
};

}  // namespace

std::unique_ptr<PadDeviceSource> MakeUdevPadDeviceSource() { return std::make_unique<UdevPadSource>(); }

}  // namespace vantrel::platform
