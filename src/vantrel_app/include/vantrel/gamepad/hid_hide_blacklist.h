// HidHideBlacklist: adds and removes the program's pads on the hider's blacklist, switches the
// blacklist on, and saves the user's own list and active flag to put them back afterwards. It
// remembers which entries it appended itself, so a pad gone for good can be taken off again
// without touching the user's own entries; an add that would not fit the list is refused.
// Every public operation but IsServiceRunning holds the lock and opens the control device for
// its own duration. Failures are logged and reported as false; nothing throws.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantrel/gamepad/hid_hide_control.h"

namespace vantrel::hid_monitor {

class HidHideBlacklist {
 public:
  explicit HidHideBlacklist(HidHideDriver& driver) : driver_(driver) {}

  bool AddToHIDBlacklist(const std::u16string& instance_id);
  bool RemoveFromHIDBlacklist(const std::u16string& instance_id);
  // Removes the id only when this object appended it (an id the user listed stays). For pads
  // that were unplugged: on Linux an instance id is new on every connection, so stale ids would
  // fill the list.
  bool RemoveAddedFromHIDBlacklist(const std::u16string& instance_id);
  bool SetBlacklistEnabled(bool enabled);
  bool EnableBlacklist() { return SetBlacklistEnabled(true); }
  void SaveBlacklistState();
  void LoadBlacklistState();
  bool IsServiceRunning() { return driver_.IsServiceRunning(); }

  // "hid\vid_054c&pid_09cc\abc" -> "HID\VID_054c&PID_09cc\abc".
  static std::u16string NormalizeInstancePath(const std::u16string& path);
  // The first entry equal to `id` ignoring letter case; logs "No items in blacklist" when empty.
  static std::optional<std::u16string> FindInList(const std::vector<std::u16string>& list, const std::u16string& id);

 private:
  // Takes the lock, opens the handle (logging `open_failure` when it cannot), runs `body`, closes.
  template <class Body>
  bool Converse(const char* open_failure, Body&& body);
  // Each runs with the lock held and handle_ open.
  bool Open(const char* failure_message);
  void Close() { handle_.reset(); }
  bool GetBlacklist(std::vector<std::u16string>& list);
  bool SetBlacklist(const std::vector<std::u16string>& list);
  bool GetActive(bool& active);
  bool SetActive(bool active);
  bool Remove(const std::u16string& instance_id, bool only_added);
  bool AddLocked(const std::u16string& id);
  bool RemoveLocked(const std::u16string& id);

  HidHideDriver& driver_;
  std::mutex mutex_;  // guards handle_ and the saved state, held by every public operation
  std::unique_ptr<HidHideHandle> handle_;
  std::vector<std::u16string> saved_list_;
  bool saved_active_ = false;
  std::set<std::u16string> added_;  // lower-cased entries this object appended and not removed since
};

}  // namespace vantrel::hid_monitor
