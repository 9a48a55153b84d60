/*
 * Answers the four kHidHide control codes from memory instead of a driver. Open hands out a Handle
 * that forwards each Control call to the same InProcessHider, so every handle sees one shared list
 * of instance ids and one active flag, both kept under mutex_. A set call replaces that state and
 * then calls ApplyLocked, which passes the flag and the lowercased ids to the pad node table. The
 * table then grabs or releases the matching event nodes.
 */
#include "vantrel/gamepad/in_process_hider.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "vantrel/gamepad/multi_string.h"

namespace vantrel::hid_monitor {
namespace {

class Handle final : public HidHideHandle {
 public:
  explicit Handle(InProcessHider& hider) : hider_(hider) {}
  int Control(uint32_t code, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
              size_t& returned) override {
    return hider_.Control(code, in, in_size, out, out_size, returned);
  }

 private:
  InProcessHider& hider_;
};

}  // namespace

std::unique_ptr<HidHideHandle> InProcessHider::Open(int& error) {
  error = 0;
  return std::make_unique<Handle>(*this);
}

int InProcessHider::Control(uint32_t code, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                            size_t& returned) {
  // returned is cleared before any branch, so every error path reports zero bytes.
  returned = 0;
  std::lock_guard lock(mutex_);
  switch (code) {
    case kHidHideGetBlacklist: {
      // PackMultiString caps the list at kMultiStringWriteUnits, and each UTF-16 unit takes two
      // bytes. For example, the single entry "ab" packs as a, b, NUL, NUL, which is 4 units or 8
      // bytes. A buffer that is too small gets ENOBUFS and nothing is copied.
      const std::u16string units = PackMultiString(list_, kMultiStringWriteUnits);
      const size_t bytes = units.size() * 2;
      if (out == nullptr || out_size < bytes) return ENOBUFS;
      std::memcpy(out, units.data(), bytes);
      returned = bytes;
      return 0;
    }
    case kHidHideSetBlacklist:
      // The input must hold at least one unit and at most the write cap in bytes. An odd last byte
      // is dropped by UnpackMultiString, and the whole list is replaced.
      if (in == nullptr || in_size < 2 || in_size > kMultiStringWriteUnits * 2) return EINVAL;
      list_ = UnpackMultiString(in, in_size);
      ApplyLocked();
      return 0;
    case kHidHideGetActive:
      if (out == nullptr || out_size < 1) return ENOBUFS;
      out[0] = active_ ? 1 : 0;
      returned = 1;
      return 0;
    case kHidHideSetActive:
      if (in == nullptr || in_size < 1) return EINVAL;
      active_ = in[0] != 0;
      ApplyLocked();
      return 0;
    default:
      return EINVAL;
  }
}

// This runs with mutex_ held. SetHidden takes the table's own lock.
void InProcessHider::ApplyLocked() {
  std::set<std::u16string> ids;
  for (const auto& entry : list_) ids.insert(HideKey(entry));
  table_.SetHidden(active_, std::move(ids));
}

}  // namespace vantrel::hid_monitor
