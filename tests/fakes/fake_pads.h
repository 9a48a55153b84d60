// Fakes of the platform's pad layer: a device list with arrival/removal notices, event nodes
// with settable state and recorded grabs, hidraw nodes with queued reports, and a virtual-pad
// bus that records the event stream and keeps the values a game would read.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/gamepad/windows_virtual_gamepad_interface.h"
#include "vantrel/platform/event_node.h"
#include "vantrel/platform/hid_report_reader.h"
#include "vantrel/platform/pad_devices.h"
#include "vantrel/platform/virtual_pad.h"

namespace vantrel::test_fakes {

class FakePadSource final : public platform::PadDeviceSource {
 public:
  std::optional<std::vector<platform::PadDeviceInfo>> Enumerate() override {
    std::lock_guard lock(mutex_);
    ++enumerations_;
    if (fail_enumerate_) return std::nullopt;
    return devices_;
  }
  bool CanOpenPadNodes() override { return can_open_; }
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
  std::atomic<bool> can_open_{true};

 private:
  void Notify() {
    changed_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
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
  bool grabbed = false;
  int open_count = 0;  // nodes open now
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
    control_->grabbed = false;  // closing ends a grab
  }
  const std::string& Path() const override { return path_; }
  bool Read() override {
    std::lock_guard lock(control_->mutex);
    if (control_->fail_read) return false;
    state_ = control_->state;
    return true;
  }
  const platform::EvdevPadState& State() const override { return state_; }
  bool Grab(bool on) override {
    std::lock_guard lock(control_->mutex);
    if (control_->refuse_grab) return false;
    control_->grabbed = on;
    return true;
  }

 private:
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

// Records every event written to the virtual pad and keeps what a game reads from it.
class FakeVirtualPadBus final : public platform::VirtualPadBus {
 public:
  struct Record {
    std::mutex mutex;
    bool refuse_configure = false, refuse_create = false;
    int devices = 0;  // created devices alive
    std::vector<platform::PadEvent> stream;
    std::map<std::pair<uint16_t, uint16_t>, int32_t> values;  // (type, code) -> value a game reads
  };

  std::unique_ptr<platform::VirtualPadClient> Connect() override {
    if (!available) return nullptr;
    return std::make_unique<Client>(record_);
  }
  std::shared_ptr<Record> record() { return record_; }
  // The value a game reads at (type, code); 0 before any event there.
  int32_t Value(uint16_t type, uint16_t code) {
    std::lock_guard lock(record_->mutex);
    const auto it = record_->values.find({type, code});
    return it == record_->values.end() ? 0 : it->second;
  }
  std::atomic<bool> available{true};

 private:
  class Client final : public platform::VirtualPadClient {
   public:
    explicit Client(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    ~Client() override {
      std::lock_guard lock(record_->mutex);
      if (created_) --record_->devices;
    }
    bool Configure() override {
      std::lock_guard lock(record_->mutex);
      return !record_->refuse_configure;
    }
    bool Create() override {
      std::lock_guard lock(record_->mutex);
      if (record_->refuse_create) return false;
      created_ = true;
      ++record_->devices;
      record_->values.clear();
      return true;
    }
    bool Emit(const std::vector<platform::PadEvent>& events) override {
      std::lock_guard lock(record_->mutex);
      for (const auto& e : events) {
        record_->stream.push_back(e);
        if (e.type != 0) record_->values[{e.type, e.code}] = e.value;
      }
      return created_;
    }

   private:
    std::shared_ptr<Record> record_;
    bool created_ = false;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// One fake machine: devices, their nodes and the virtual-pad bus.
class FakePads {
 public:
  std::shared_ptr<FakePadSource> source = std::make_shared<FakePadSource>();
  std::shared_ptr<FakeVirtualPadBus> bus = std::make_shared<FakeVirtualPadBus>();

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

  virtual_gamepad_interface::GamepadPlatform Platform() {
    return {source,
            [this](const std::string& path) -> std::unique_ptr<platform::EventNode> {
              if (missing_nodes) return nullptr;
              return std::make_unique<FakeEventNode>(path, Node(path));
            },
            [this](const std::string& path) -> std::unique_ptr<platform::HidReportReader> {
              if (missing_nodes) return nullptr;
              return std::make_unique<FakeHidReader>(Hidraw(path));
            },
            bus};
  }
  std::atomic<bool> missing_nodes{false};

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeNodeControl>> nodes_;
  std::map<std::string, std::shared_ptr<FakeHidControl>> hidraw_;
};

}  // namespace vantrel::test_fakes
