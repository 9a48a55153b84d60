// The blacklist conversations with the hider's control device.
#include "vantrel/gamepad/hid_hide_blacklist.h"

#include <algorithm>

#include "vantrel/common/logger.h"
#include "vantrel/gamepad/multi_string.h"

namespace vantrel::hid_monitor {
namespace {

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
// Lowers only A to F, so 'B' becomes 'b' while 'G' stays 'G'.
char16_t LowerHexLetter(char16_t c) { return (c >= u'A' && c <= u'F') ? static_cast<char16_t>(c - u'A' + u'a') : c; }
// Near the end, compare sees a shorter tail, which never equals the token.
bool At(const std::u16string& text, size_t at, std::u16string_view token) {
  return text.compare(at, token.size(), token) == 0;
}

}  // namespace

// On failure, logs the driver error and the caller's message; Converse then skips the body.
bool HidHideBlacklist::Open(const char* failure_message) {
  int error = 0;
  handle_ = driver_.Open(error);
  if (handle_) return true;
  GetLogger()->error("HidHide: Failed to open driver handle. Error: {}", error);
  GetLogger()->log(spdlog::level::err, failure_message);
  return false;
}

// The reply size is capped at the buffer size before unpacking, and list changes only on success.
bool HidHideBlacklist::GetBlacklist(std::vector<std::u16string>& list) {
  std::vector<uint8_t> buffer(kMultiStringReadBytes);
  size_t returned = 0;
  const int error = handle_->Control(kHidHideGetBlacklist, nullptr, 0, buffer.data(), buffer.size(), returned);
  if (error != 0) {
    GetLogger()->error("HidHide: Failed to read blacklist. Error: {}", error);
    return false;
  }
  list = UnpackMultiString(buffer.data(), std::min(returned, buffer.size()));
  return true;
}

// The length goes in bytes, two per char16_t unit.
bool HidHideBlacklist::SetBlacklist(const std::vector<std::u16string>& list) {
  const std::u16string units = PackMultiString(list, kMultiStringWriteUnits);
  size_t returned = 0;
  const int error = handle_->Control(kHidHideSetBlacklist, reinterpret_cast<const uint8_t*>(units.data()),
                                     units.size() * 2, nullptr, 0, returned);
  if (error != 0) {
    GetLogger()->error("HidHide: Failed to write blacklist. Error: {}", error);
    return false;
  }
  return true;
}

bool HidHideBlacklist::GetActive(bool& active) {
  uint8_t byte = 0;
  size_t returned = 0;
  const int error = handle_->Control(kHidHideGetActive, nullptr, 0, &byte, 1, returned);
  if (error != 0) {
    GetLogger()->error("HidHide: Failed to read blacklist enabled status. Error: {}", error);
    return false;
  }
  active = byte != 0;
  return true;
}

bool HidHideBlacklist::SetActive(bool active) {
  const uint8_t byte = active ? 1 : 0;
  size_t returned = 0;
  const int error = handle_->Control(kHidHideSetActive, &byte, 1, nullptr, 0, returned);
  if (error != 0) {
    GetLogger()->error("HidHide: Failed set blacklist enabled status. Error: {}", error);
    return false;
  }
  // Success needs both the write and a read-back that shows the requested state. read_back starts
  // at the opposite value, so it can't confirm by default.
  bool read_back = !active;
  return GetActive(read_back) && read_back == active;
}

// Gives each path one spelling so that case variants match. HID and Dev take a fixed case, VID_,
// PID_, REV_ and IG_ become upper-case, any A to F elsewhere becomes lower-case, and other
// characters stay unchanged. Tokens are recognised only in all upper or all lower case, and Dev
// also as written. Example: hid\vid_12AB&pid_00CD&ig_00\7&2F becomes
// HID\VID_12ab&PID_00cd&IG_00\7&2f.
std::u16string HidHideBlacklist::NormalizeInstancePath(const std::u16string& path) {
  std::u16string out;
  out.reserve(path.size());
  size_t i = 0;
  while (i < path.size()) {
    if (At(path, i, u"HID") || At(path, i, u"hid")) {
      out += u"HID";
      i += 3;
    } else if (At(path, i, u"DEV") || At(path, i, u"Dev") || At(path, i, u"dev")) {
      out += u"Dev";
      i += 3;
    } else {
      static constexpr std::u16string_view kHexTokens[][2] = {
          {u"VID_", u"vid_"}, {u"PID_", u"pid_"}, {u"REV_", u"rev_"}, {u"IG_", u"ig_"}};
      bool matched = false;
      for (const auto& token : kHexTokens) {
        if (!At(path, i, token[0]) && !At(path, i, token[1])) continue;
        out += token[0];
        i += token[0].size();
        while (i < path.size() && IsHexDigit(path[i])) out.push_back(LowerHexLetter(path[i++]));
        matched = true;
        break;
      }
      // Outside a token, the scan advances one character and retries every token at the next
      // position.
      if (!matched) out.push_back(LowerHexLetter(path[i++]));
    }
  }
  return out;
}

// Compares case-insensitively through LowerWide and returns the entry as stored, so RemoveLocked
// erases its exact spelling.
std::optional<std::u16string> HidHideBlacklist::FindInList(const std::vector<std::u16string>& list,
                                                           const std::u16string& id) {
  if (list.empty()) {
    GetLogger()->info("No items in blacklist");
    return std::nullopt;
  }
  const std::u16string wanted = LowerWide(id);
  for (const auto& entry : list) {
    if (LowerWide(entry) == wanted) return entry;
  }
  return std::nullopt;
}

// Runs inside Converse with the handle open. An id already present counts as success but isn't
// recorded in added_ here, so RemoveAddedFromHIDBlacklist leaves it listed. added_ keys are
// lower-cased.
bool HidHideBlacklist::AddLocked(const std::u16string& id) {
  std::vector<std::u16string> list;
  if (!GetBlacklist(list)) {
    GetLogger()->error("Failed to read HID Hide Blacklist in _AddToHIDBlacklist");
    return false;
  }
  const std::u16string normalized = NormalizeInstancePath(id);
  if (FindInList(list, normalized)) {
    GetLogger()->info("Item {} already in blacklist, no need to add", WideToUtf8(normalized));
    return true;
  }
  GetLogger()->info("Adding item to HID blacklist: {}", WideToUtf8(normalized));
  list.push_back(normalized);
  if (!FitsMultiString(list, kMultiStringWriteUnits)) {
    // Written anyway, the new entry would be cut off the end while the add reported success.
    GetLogger()->error("HidHide: Blacklist is full, cannot add {}", WideToUtf8(normalized));
    return false;
  }
  // added_ grows only after the driver has accepted the list.
  if (!SetBlacklist(list)) return false;
  added_.insert(LowerWide(normalized));
  return true;
}

// Looks the id up as given, not normalized, and relies on case folding; an absent id counts as
// success. remove drops every exact copy of the match.
bool HidHideBlacklist::RemoveLocked(const std::u16string& id) {
  std::vector<std::u16string> list;
  if (!GetBlacklist(list)) {
    GetLogger()->error("Failed to read HID Hide Blacklist in _RemoveFromHIDBlacklist");
    return false;
  }
  const auto found = FindInList(list, id);
  if (!found) {
    GetLogger()->info("Item {} is not in blacklist, no need to remove", WideToUtf8(id));
    return true;
  }
  GetLogger()->info("Removing item from HID blacklist: {}", WideToUtf8(*found));
  list.erase(std::remove(list.begin(), list.end(), *found), list.end());
  if (!SetBlacklist(list)) return false;
  added_.erase(LowerWide(*found));
  return true;
}

// Serializes conversations on mutex_ and opens a fresh handle for each one. Close follows whatever
// the body returns.
template <class Body>
bool HidHideBlacklist::Converse(const char* open_failure, Body&& body) {
  std::lock_guard lock(mutex_);
  if (!Open(open_failure)) return false;
  const bool ok = body();
  Close();
  return ok;
}

bool HidHideBlacklist::AddToHIDBlacklist(const std::u16string& instance_id) {
  const bool ok = Converse("Failed to open Hid Hide handle in AddToHIDBlacklist", [&] { return AddLocked(instance_id); });
  if (!ok) GetLogger()->error("Failed to add device to HID Blacklist: {}", WideToUtf8(instance_id));
  return ok;
}

bool HidHideBlacklist::RemoveFromHIDBlacklist(const std::u16string& instance_id) { return Remove(instance_id, false); }

bool HidHideBlacklist::RemoveAddedFromHIDBlacklist(const std::u16string& instance_id) {
  return Remove(instance_id, true);
}

// With only_added, an id missing from added_ succeeds without touching the list.
bool HidHideBlacklist::Remove(const std::u16string& instance_id, bool only_added) {
  const bool ok = Converse("Failed to open Hid Hide handle in RemoveFromHIDBlacklist", [&] {
    return (only_added && added_.count(LowerWide(instance_id)) == 0) || RemoveLocked(instance_id);
  });
  if (!ok) GetLogger()->error("Failed to remove device to HID Blacklist: {}", WideToUtf8(instance_id));
  return ok;
}

bool HidHideBlacklist::SetBlacklistEnabled(bool enabled) {
  const bool ok = Converse("Failed to open Hid Hide handle in IsBlacklistEnabled", [&] { return SetActive(enabled); });
  if (ok) {
    GetLogger()->info(enabled ? "Successfully enabled HID blacklist" : "Successfully disabled HID blacklist");
  } else {
    GetLogger()->info(enabled ? "Failed to enable blacklist" : "Failed to disable blacklist");
  }
  return ok;
}

// Always reports success to Converse; a failed read leaves the saved value as it was.
void HidHideBlacklist::SaveBlacklistState() {
  Converse("Failed to Open HID Handle in SaveBlacklistState", [&] {
    GetLogger()->info("Saving user-configured blacklist state");
    GetBlacklist(saved_list_);
    GetActive(saved_active_);
    for (const auto& entry : saved_list_) GetLogger()->info("Saved blacklist item: {}", WideToUtf8(entry));
    return true;
  });
}

// added_ is cleared only after the saved list is written, so after a failed write the added
// entries stay known for later removal.
void HidHideBlacklist::LoadBlacklistState() {
  Converse("Failed to Open HID Handle in LoadBlacklistState", [&] {
    GetLogger()->info("Loading user-configured blacklist state");
    if (SetBlacklist(saved_list_)) added_.clear();
    SetActive(saved_active_);
    return true;
  });
}

}  // namespace vantrel::hid_monitor
