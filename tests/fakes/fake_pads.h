// Fakes of the platform's pad layer, behaving as the kernel does where the program depends on
// it: a device list with arrival/removal notices, device nodes with access rights (an ordinary
// user opens only what is granted to it; root opens everything), event nodes with settable
// state and an exclusive grab (EBUSY while another handle holds it, ended by closing), hidraw
// nodes with queued reports, and the uinput bus through the kernel stand-in of fake_uinput.h,
// which records the event stream and keeps the values a game would read.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_uinput.h"
#include "vantrel/gamepad/windows_virtual_gamepad_interface.h"
#include "vantrel/platform/event_node.h"
#include "vantrel/platform/hid_report_reader.h"
#include "vantrel/platform/pad_devices.h"
#include "vantrel/platform/virtual_pad.h"

namespace vantrel::test_fakes {

// Access to a device node or folder by path: `need` is the rwx bits (4 read, 2 write, 1 search).
using FakeMayOpen = std::function<bool(const std::string& path, int need)>;

class FakePadSource final : public platform::PadDeviceSource {
 public:
  explicit FakePadSource(FakeMayOpen may_open = [](const std::string&, int) { return true; })
      : may_open_(std::move(may_open)) {}
  std::optional<std::vector<platform::PadDeviceInfo>> Enumerate() override {
    std::lock_guard lock(mutex_);
    ++enumerations_;
    if (fail_enumerate_) return std::nullopt;
    return devices_;
  }
  // As the real source asks the kernel: every node of the given pads readable; with none, the
  // input folder searchable and the uinput bus writable.
  bool CanOpenPadNodes(const std::vector<platform::PadDeviceInfo>& pads) override {
    if (!may_open_("/dev/input", 5)) return false;
    if (pads.empty()) return may_open_("/dev/uinput", 2);
    for (const auto& pad : pads) {
      for (const auto& node : pad.event_nodes) {
        if (!may_open_(node, 4)) return false;
      }
    }
    return true;
  }
  bool BeginWatching() override {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
    ++watching_;
    return true;
  }
  void EndWatching() override {
    std::lock_guard lock(mutex_);
    --watching_;
  }
  platform::PadWatchResult WaitForChange(int timeout_ms) override {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return changed_ || interrupted_; });
    if (interrupted_) return platform::PadWatchResult::kInterrupted;
    if (!changed_) return platform::PadWatchResult::kTimeout;
    changed_ = false;
    return platform::PadWatchResult::kChanged;
  }
  void Interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    cv_.notify_all();
  }

  // Test side.
  void Plug(const platform::PadDeviceInfo& info) {
    std::lock_guard lock(mutex_);
    devices_.push_back(info);
    Notify();
  }
  void Unplug(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const auto& d) { return d.path == path; });
    Notify();
  }
  void SetFailEnumerate(bool fail) {
    std::lock_guard lock(mutex_);
    fail_enumerate_ = fail;
  }
  int Enumerations() {
    std::lock_guard lock(mutex_);
    return enumerations_;
  }
  int Watching() {
    std::lock_guard lock(mutex_);
    return watching_;
  }
  // A notice without a change to the list (udev's "change", for instance after it set access).
  void Touch() {
    std::lock_guard lock(mutex_);
    Notify();
  }

 private:
  void Notify() {
    changed_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  const FakeMayOpen may_open_;
  std::vector<platform::PadDeviceInfo> devices_;
  bool fail_enumerate_ = false, changed_ = false, interrupted_ = false;
  int enumerations_ = 0, watching_ = 0;
};

// What the test controls of one event node, shared with the open node.
struct FakeNodeControl {
  std::mutex mutex;
  platform::EvdevPadState state;
  bool fail_read = false;
  bool refuse_grab = false;
  bool grabbed = false;           // some handle holds the grab
  const void* grabber = nullptr;  // the handle holding it
  int open_count = 0;             // nodes open now
};

class FakeEventNode final : public platform::EventNode {
 public:
  FakeEventNode(std::string path, std::shared_ptr<FakeNodeControl> control)
      : path_(std::move(path)), control_(std::move(control)) {
    std::lock_guard lock(control_->mutex);
    ++control_->open_count;
  }
  ~FakeEventNode() override {
    std::lock_guard lock(control_->mutex);
    --control_->open_count;
    if (control_->grabber == this) Release();  // closing ends a grab
  }
  const std::string& Path() const override { return path_; }
  bool Read() override {
    std::lock_guard lock(control_->mutex);
    if (control_->fail_read) return false;
    state_ = control_->state;
    return true;
  }
  const platform::EvdevPadState& State() const override { return state_; }
  // EVIOCGRAB through libevdev: EBUSY while another handle holds the grab; grabbing again or
  // releasing what this handle does not hold changes nothing.
  bool Grab(bool on) override {
    std::lock_guard lock(control_->mutex);
    if (!on) {
      if (control_->grabber == this) Release();
      return true;
    }
    if (control_->grabber == this) return true;
    if (control_->refuse_grab || control_->grabber != nullptr) return false;
    control_->grabber = this;
    control_->grabbed = true;
    return true;
  }

 private:
  void Release() {
    control_->grabber = nullptr;
    control_->grabbed = false;
  }
  const std::string path_;
  const std::shared_ptr<FakeNodeControl> control_;
  platform::EvdevPadState state_;
};

struct FakeHidControl {
  std::mutex mutex;
  std::deque<std::vector<uint8_t>> queued;
  bool fail = false;
  int open_count = 0;
};

class FakeHidReader final : public platform::HidReportReader {
 public:
  explicit FakeHidReader(std::shared_ptr<FakeHidControl> control) : control_(std::move(control)) {
    std::lock_guard lock(control_->mutex);
    ++control_->open_count;
  }
  ~FakeHidReader() override {
    std::lock_guard lock(control_->mutex);
    --control_->open_count;
  }
  platform::HidReadResult ReadNewest(uint8_t* buffer, size_t size) override {
    std::lock_guard lock(control_->mutex);
    if (control_->fail) return {platform::HidReadStatus::kError, 0};
    if (control_->queued.empty()) return {platform::HidReadStatus::kNone, 0};
    const auto report = control_->queued.back();
    control_->queued.clear();
    const size_t count = std::min(size, report.size());
    std::copy_n(report.begin(), count, buffer);
    return {platform::HidReadStatus::kReport, count};
  }

 private:
  const std::shared_ptr<FakeHidControl> control_;
};

// The uinput bus on the kernel stand-in: records every event written to the virtual pad and
// keeps what a game reads from it.
class FakeVirtualPadBus final : public platform::VirtualPadBus {
 public:
  using Record = FakeUinputRecord;
  explicit FakeVirtualPadBus(std::function<bool()> may_open = [] { return true; })
      : bus_(platform::MakeUinputBus([this, may_open]() -> std::unique_ptr<platform::UinputFile> {
          if (!available || !may_open()) return nullptr;
          return std::make_unique<FakeUinputFile>(record_);
        })) {}

  std::unique_ptr<platform::VirtualPadClient> Connect() override { return bus_->Connect(); }
  std::shared_ptr<Record> record() { return record_; }
  // The value a game reads at (type, code); 0 before any event there.
  int32_t Value(uint16_t type, uint16_t code) {
    std::lock_guard lock(record_->mutex);
    const auto it = record_->values.find({type, code});
    return it == record_->values.end() ? 0 : it->second;
  }
  std::atomic<bool> available{true};  // false: no uinput on this machine

 private:
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  const std::shared_ptr<platform::VirtualPadBus> bus_;
};

// One fake machine: devices, their nodes with access rights, and the virtual-pad bus.
class FakePads {
 public:
  static constexpr uint32_t kUser = 1000;  // an ordinary user

  std::shared_ptr<FakePadSource> source =
      std::make_shared<FakePadSource>([this](const std::string& path, int need) { return MayOpen(path, need); });
  std::shared_ptr<FakeVirtualPadBus> bus =
      std::make_shared<FakeVirtualPadBus>([this] { return MayOpen("/dev/uinput", 2); });

  std::shared_ptr<FakeNodeControl> Node(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& node = nodes_[path];
    if (!node) node = std::make_shared<FakeNodeControl>();
    return node;
  }
  std::shared_ptr<FakeHidControl> Hidraw(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& hid = hidraw_[path];
    if (!hid) hid = std::make_shared<FakeHidControl>();
    return hid;
  }
  // A pad "/sys/pad<n>" with one event node "/dev/input/event<n>" (and "/dev/hidraw<n>" for
  // PlayStation ids).
  static platform::PadDeviceInfo Pad(int n, uint16_t vendor, uint16_t product) {
    platform::PadDeviceInfo info;
    info.path = "/sys/pad" + std::to_string(n);
    char id[64];
    std::snprintf(id, sizeof(id), "HID\\VID_%04X&PID_%04X\\0003:%04X:%04X.%04X", vendor, product, vendor, product, n);
    info.instance_id = id;
    info.vendor_id = vendor;
    info.product_id = product;
    info.event_nodes = {"/dev/input/event" + std::to_string(n)};
    if (vendor == 0x054C) info.hidraw_node = "/dev/hidraw" + std::to_string(n);
    return info;
  }

  // Access rights. Nodes are root's, mode 0660 (group input, which the user is not in), the input
  // folder 0755, until set otherwise; the program runs as `uid`.
  void SetAccess(const std::string& path, uint32_t owner, uint32_t mode) {
    std::lock_guard lock(mutex_);
    access_[path] = {owner, mode};
  }
  // What the device rules' uaccess tag gives the logged-in user: the node becomes its.
  void Grant(const std::string& path) { SetAccess(path, kUser, 0600); }
  bool MayOpen(const std::string& path, int need) {
    std::lock_guard lock(mutex_);
    if (uid == 0) return true;
    auto found = access_.find(path);
    const Access a = found != access_.end() ? found->second : Access{0, path == "/dev/input" ? 0755u : 0660u};
    const uint32_t bits = a.owner == uid ? (a.mode >> 6) & 7 : a.mode & 7;
    return (bits & static_cast<uint32_t>(need)) == static_cast<uint32_t>(need);
  }
  std::atomic<uint32_t> uid{0};

  virtual_gamepad_interface::GamepadPlatform Platform() {
    return {source,
            [this](const std::string& path) -> std::unique_ptr<platform::EventNode> {
              if (missing_nodes || !MayOpen(path, 4)) return nullptr;
              return std::make_unique<FakeEventNode>(path, Node(path));
            },
            [this](const std::string& path) -> std::unique_ptr<platform::HidReportReader> {
              if (missing_nodes || !MayOpen(path, 4)) return nullptr;
              return std::make_unique<FakeHidReader>(Hidraw(path));
            },
            bus};
  }
  std::atomic<bool> missing_nodes{false};

 private:
  struct Access {
    uint32_t owner, mode;
  };
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeNodeControl>> nodes_;
  std::map<std::string, std::shared_ptr<FakeHidControl>> hidraw_;
  std::map<std::string, Access> access_;
};

}  // namespace vantrel::test_fakes
