// The event nodes of the known pads that are present, kept open by the program: enumeration
// passes through here (the table follows every pad that comes and goes), the hider grabs the
// nodes of hidden pads through it, and XInput reads the Xbox-family pads through the same,
// possibly grabbing, descriptors. A node that cannot be opened yet (udev may announce a pad
// before it has set the node's access rights) is tried again at every later enumeration.
// Closing a node ends its grab, so no pad stays hidden once the table or the process is gone.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vantrel/gamepad/xinput_source.h"
#include "vantrel/platform/event_node.h"
#include "vantrel/platform/pad_devices.h"

namespace vantrel::hid_monitor {

// The key a pad is hidden by: its instance id with letter case ignored, as the blacklist
// compares ids (the blacklist's normalisation only changes letter case, so it needs no call).
std::u16string HideKey(const std::u16string& instance_id);

class PadNodeTable final : public platform::PadDeviceSource, public virtual_gamepad_interface::XInputSource {
 public:
  PadNodeTable(std::shared_ptr<platform::PadDeviceSource> source, platform::EventNodeOpener open_node);

  // The source's list; the table opens the nodes of known pads not open yet, drops those of
  // pads gone, gives new Xbox-family pads the lowest free user slot, and grabs as hiding says.
  std::optional<std::vector<platform::PadDeviceInfo>> Enumerate() override;
  bool CanOpenPadNodes(const std::vector<platform::PadDeviceInfo>& pads) override {
    return source_->CanOpenPadNodes(pads);
  }
  // Whether the program can open, and so grab, the event nodes of every known pad present (with
  // none, whether it has the access the device rules grant). Touches no open node.
  bool CanOpenKnownPadNodes();
  bool BeginWatching() override { return source_->BeginWatching(); }
  void EndWatching() override { source_->EndWatching(); }
  platform::PadWatchResult WaitForChange(int timeout_ms) override { return source_->WaitForChange(timeout_ms); }
  void Interrupt() override { source_->Interrupt(); }

  // While `active`, the nodes of pads whose HideKey is in `ids` are grabbed; all others are
  // released.
  void SetHidden(bool active, std::set<std::u16string> ids);

  // XInput: reads every open node of the slot's pad; no state when none is open or one fails.
  bool GetState(int user, virtual_gamepad_interface::XINPUT_GAMEPAD& out) override;

  // Whether the pad at `path` is grabbed now: each of its nodes open and grabbed (for status
  // and tests).
  bool IsGrabbed(const std::string& path);

 private:
  struct Node {
    std::unique_ptr<platform::EventNode> handle;  // null while it cannot be opened
    bool grabbed = false;
  };
  struct Pad {
    platform::PadDeviceInfo info;
    std::u16string hide_key;  // HideKey of the instance id
    std::map<std::string, Node> nodes;  // by path, one per node of info
  };
  void OpenMissingLocked(Pad& pad);
  void ApplyGrabLocked(Pad& pad);

  const std::shared_ptr<platform::PadDeviceSource> source_;
  const platform::EventNodeOpener open_node_;
  std::mutex mutex_;  // guards everything below; innermost lock of the gamepad emulation
  std::map<std::string, Pad> pads_;
  std::array<std::string, 4> slots_;  // path of the pad in each XInput user slot; empty = free
  bool active_ = false;
  std::set<std::u16string> hidden_ids_;
  std::vector<const platform::EvdevPadState*> read_states_;  // GetState's, kept to spare an allocation per poll
};

}  // namespace vantrel::hid_monitor
