// A stand-in for the kernel's uinput device file, applying the kernel's checks: capability bits
// and axis set-up only before the device exists, UI_DEV_SETUP before UI_DEV_CREATE, sane axis
// ranges, every declared axis set up; events written only to a created device, of declared
// types and codes only, a key event only when the key changes, an axis event through the axis's
// fuzz filter and only when the value changes. Keeps what a game would read.
#pragma once

#include <linux/input.h>
#include <linux/uinput.h>

#include <bitset>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/platform/virtual_pad.h"

namespace vantrel::test_fakes {

// What the test sees of the bus: knobs, live devices, the written stream and the game's view.
struct FakeUinputRecord {
  std::mutex mutex;
  bool refuse_configure = false, refuse_create = false;
  int devices = 0;                         // created devices alive
  std::vector<platform::PadEvent> stream;  // every event written, as written
  std::map<std::pair<uint16_t, uint16_t>, int32_t> values;  // (type, code) -> value a game reads
  std::string name, phys;                                   // of the last device set up
  input_id id{};
  std::map<uint16_t, input_absinfo> axes;  // declared axes of the last device set up
};

class FakeUinputFile final : public platform::UinputFile {
 public:
  explicit FakeUinputFile(std::shared_ptr<FakeUinputRecord> record) : record_(std::move(record)) {}
  ~FakeUinputFile() override { Ioctl(UI_DEV_DESTROY, 0); }  // closing destroys the device

  int Ioctl(unsigned long request, uintptr_t arg) override {
    std::lock_guard lock(record_->mutex);
    const bool created = state_ == State::kCreated;
    switch (request) {
      case UI_SET_EVBIT: return created || arg > EV_MAX ? -EINVAL : (ev_.set(arg), 0);
      case UI_SET_KEYBIT: return created || arg > KEY_MAX ? -EINVAL : (keys_.set(arg), 0);
      case UI_SET_ABSBIT: return created || arg > ABS_MAX ? -EINVAL : (abs_.set(arg), 0);
      case UI_SET_PHYS:
        if (created) return -EINVAL;
        phys_ = reinterpret_cast<const char*>(arg);
        return 0;
      case UI_ABS_SETUP: {
        if (created) return -EINVAL;
        const auto& setup = *reinterpret_cast<const uinput_abs_setup*>(arg);
        if (setup.code > ABS_MAX) return -ERANGE;
        const input_absinfo& info = setup.absinfo;
        if (info.minimum > info.maximum) return -EINVAL;
        if (info.flat < 0 || info.flat > info.maximum - info.minimum) return -EINVAL;
        abs_.set(setup.code);
        axes_[setup.code] = info;
        return 0;
      }
      case UI_DEV_SETUP: {
        if (created) return -EINVAL;
        if (record_->refuse_configure) return -EINVAL;
        const auto& setup = *reinterpret_cast<const uinput_setup*>(arg);
        if (setup.name[0] == '\0') return -EINVAL;
        name_.assign(setup.name, strnlen(setup.name, sizeof(setup.name)));
        id_ = setup.id;
        state_ = State::kSetUp;
        return 0;
      }
      case UI_DEV_CREATE:
        if (state_ != State::kSetUp) return -EINVAL;  // UI_DEV_SETUP first, and only once
        for (size_t code = 0; code <= ABS_MAX; ++code) {
          if (ev_.test(EV_ABS) && abs_.test(code) && axes_.count(static_cast<uint16_t>(code)) == 0) return -EINVAL;
        }
        if (record_->refuse_create) return -ENOMEM;
        state_ = State::kCreated;
        ++record_->devices;
        record_->values.clear();
        for (const auto& [code, info] : axes_) record_->values[{EV_ABS, code}] = info.value;
        record_->name = name_;
        record_->phys = phys_;
        record_->id = id_;
        record_->axes = axes_;
        return 0;
      case UI_DEV_DESTROY:
        if (created) --record_->devices;
        state_ = State::kNew;
        return 0;
      default: return -ENOTTY;
    }
  }

  long Write(const void* data, size_t size) override {
    std::lock_guard lock(record_->mutex);
    if (state_ != State::kCreated || size % sizeof(input_event) != 0) return -EINVAL;
    const size_t count = size / sizeof(input_event);
    for (size_t i = 0; i < count; ++i) {
      input_event event;
      std::memcpy(&event, static_cast<const char*>(data) + i * sizeof(input_event), sizeof(event));
      record_->stream.push_back({event.type, event.code, event.value});
      Pass(event);
    }
    return static_cast<long>(size);
  }

 private:
  enum class State { kNew, kSetUp, kCreated };

  // The input core's filter: what a reader of the device gets to see.
  void Pass(const input_event& event) {
    if (event.type > EV_MAX || !ev_.test(event.type)) return;
    if (event.type == EV_KEY) {
      if (event.code > KEY_MAX || !keys_.test(event.code)) return;
      record_->values[{EV_KEY, event.code}] = event.value != 0 ? 1 : 0;
    } else if (event.type == EV_ABS) {
      if (event.code > ABS_MAX || !abs_.test(event.code)) return;
      int32_t& value = record_->values[{EV_ABS, event.code}];
      value = Defuzz(event.value, value, axes_[event.code].fuzz);
    }
  }

  // The kernel's input_defuzz_abs_event.
  static int32_t Defuzz(int32_t value, int32_t old, int32_t fuzz) {
    if (fuzz != 0) {
      if (value > old - fuzz / 2 && value < old + fuzz / 2) return old;
      if (value > old - fuzz && value < old + fuzz) return (old * 3 + value) / 4;
      if (value > old - fuzz * 2 && value < old + fuzz * 2) return (old + value) / 2;
    }
    return value;
  }

  const std::shared_ptr<FakeUinputRecord> record_;
  State state_ = State::kNew;
  std::bitset<EV_MAX + 1> ev_;
  std::bitset<KEY_MAX + 1> keys_;
  std::bitset<ABS_MAX + 1> abs_;
  std::map<uint16_t, input_absinfo> axes_;
  std::string name_, phys_;
  input_id id_{};
};

}  // namespace vantrel::test_fakes
