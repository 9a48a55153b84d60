/*
 * Keeps the recognized pads, keyed by device path, each with its open event nodes, and decides
 * which nodes are grabbed. Enumerate refreshes the pads from the device source, keeping the
 * handles of nodes that are still listed. SetHidden stores the active flag and the hidden keys
 * that ApplyGrabLocked compares against each pad's hide_key. Xbox pads also get sticky user slots,
 * and GetState reads a slot's nodes and merges them into one XInput gamepad. All shared state sits
 * under mutex_.
 */
#include "vantrel/gamepad/pad_node_table.h"

#include <algorithm>

#include "vantrel/gamepad/multi_string.h"
#include "vantrel/gamepad/pad_ids.h"

namespace vantrel::hid_monitor {

// Lowercasing makes keys from the hider's list and keys from device instance ids match regardless
// of case.
std::u16string HideKey(const std::u16string& instance_id) { return LowerWide(instance_id); }

PadNodeTable::PadNodeTable(std::shared_ptr<platform::PadDeviceSource> source, platform::EventNodeOpener open_node)
    : source_(std::move(source)), open_node_(std::move(open_node)) {}

std::optional<std::vector<platform::PadDeviceInfo>> PadNodeTable::Enumerate() {
  auto list = source_->Enumerate();
  // When enumeration fails, the empty result is returned and pads and slots are left as they were.
  if (!list) return list;
  std::lock_guard lock(mutex_);
  std::map<std::string, Pad> next;
  for (const auto& info : *list) {
    const PadType type = PadTypeOf(info.vendor_id, info.product_id);
    if (type == kNotAPad) continue;
    Pad pad;
    auto known = pads_.find(info.path);
    if (known != pads_.end()) {
      // Nodes still listed stay open (and grabbed): a second handle could not grab them.
      pad.nodes = std::move(known->second.nodes);
      std::erase_if(pad.nodes, [&](const auto& node) {
        return std::find(info.event_nodes.begin(), info.event_nodes.end(), node.first) == info.event_nodes.end();
      });
    }
    pad.info = info;
    // The instance id is converted from UTF-8 to UTF-16 before lowercasing, which is the same key
    // form the hider builds.
    pad.hide_key = HideKey(Utf8ToWide(info.instance_id));
    OpenMissingLocked(pad);
    next.emplace(info.path, std::move(pad));
  }
  pads_ = std::move(next);  // nodes of pads gone are closed here, which ends their grabs
  // A slot is cleared only when its pad is gone, so a pad that stays connected keeps its user
  // index.
  for (auto& slot : slots_) {
    auto pad = pads_.find(slot);
    if (!slot.empty() && pad == pads_.end()) slot.clear();
  }
  for (auto& [path, pad] : pads_) {
    ApplyGrabLocked(pad);
    // Only Xbox pads get slots. A new pad takes the first empty slot, and since std::map iterates
    // in path order, new pads fill slots in path order. For example, with slots {"", "/b"}, a new
    // pad "/a" takes slot 0.
    if (PadTypeOf(pad.info.vendor_id, pad.info.product_id) != kXboxPad) continue;
    bool slotted = false;
    for (const auto& slot : slots_) slotted = slotted || slot == path;
    for (size_t i = 0; !slotted && i < slots_.size(); ++i) {
      if (slots_[i].empty()) {
        slots_[i] = path;
        slotted = true;
      }
    }
  }
  return list;
}

void PadNodeTable::SetHidden(bool active, std::set<std::u16string> ids) {
  std::lock_guard lock(mutex_);
  active_ = active;
  hidden_ids_ = std::move(ids);
  for (auto& [path, pad] : pads_) ApplyGrabLocked(pad);
}

void PadNodeTable::OpenMissingLocked(Pad& pad) {
  for (const auto& path : pad.info.event_nodes) {
    auto& node = pad.nodes[path];
    // operator[] adds an entry for a node that has not been seen before. A failed open leaves the
    // handle empty, so it is tried again at the next Enumerate.
    if (!node.handle) node.handle = open_node_(path);
  }
}

void PadNodeTable::ApplyGrabLocked(Pad& pad) {
  // A pad is hidden only when the table is active, the pad's key is non-empty and the key is in
  // the set.
  const bool hide = active_ && !pad.hide_key.empty() && hidden_ids_.count(pad.hide_key) != 0;
  for (auto& [path, node] : pad.nodes) {
    if (!node.handle) continue;
    if (hide && !node.grabbed) {
      // A refused grab is tried again at the next change.
      node.grabbed = node.handle->Grab(true);
    } else if (!hide && node.grabbed) {
      // A refused release leaves nothing grabbed that closing the node would not end.
      node.handle->Grab(false);
      node.grabbed = false;
    }
  }
}

bool PadNodeTable::CanOpenKnownPadNodes() {
  auto list = source_->Enumerate();
  if (!list) return false;
  // Only devices recognized as pads are checked. The table and its lock are not touched.
  std::erase_if(*list, [](const auto& info) { return PadTypeOf(info.vendor_id, info.product_id) == kNotAPad; });
  return source_->CanOpenPadNodes(*list);
}

bool PadNodeTable::GetState(int user, virtual_gamepad_interface::XINPUT_GAMEPAD& out) {
  if (user < 0 || user >= static_cast<int>(slots_.size())) return false;
  std::lock_guard lock(mutex_);
  const auto pad = pads_.find(slots_[static_cast<size_t>(user)]);
  if (pad == pads_.end()) return false;
  // read_states_ is reused on each call as a list of pointers into the nodes' states. A single
  // failed Read aborts the call with false, so a partial merge is never returned.
  read_states_.clear();
  for (auto& [path, node] : pad->second.nodes) {
    if (!node.handle) continue;
    if (!node.handle->Read()) return false;
    read_states_.push_back(&node.handle->State());
  }
  if (read_states_.empty()) return false;
  out = platform::EvdevToXInput(read_states_.data(), read_states_.size());
  return true;
}

bool PadNodeTable::IsGrabbed(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto pad = pads_.find(path);
  // A pad with no nodes counts as not grabbed, and the result is true only when every node is
  // grabbed.
  if (pad == pads_.end() || pad->second.nodes.empty()) return false;
  // Only an open node is ever marked grabbed, and none stays marked once its pad is released.
  return std::all_of(pad->second.nodes.begin(), pad->second.nodes.end(),
                     [](const auto& node) { return node.second.grabbed; });
}

}  // namespace vantrel::hid_monitor
