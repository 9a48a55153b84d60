// The pad hider of this program: the control surface of HidHide (blacklist of instance ids,
// active flag, the four requests) kept in the process, grabbing the event nodes of every listed
// pad present while active. It is "running" when this machine lets the program open and grab
// the event nodes of the known pads present (with none, when the user has the access the
// device rules grant); other devices' nodes play no part. Its list and flag live as long as
// the process.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vantrel/gamepad/hid_hide_control.h"
#include "vantrel/gamepad/pad_node_table.h"

namespace vantrel::hid_monitor {

class InProcessHider final : public HidHideDriver {
 public:
  explicit InProcessHider(PadNodeTable& table) : table_(table) {}
  std::unique_ptr<HidHideHandle> Open(int& error) override;
  bool IsServiceRunning() override { return table_.CanOpenKnownPadNodes(); }

  // One request, as the control device answers it.
  int Control(uint32_t code, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, size_t& returned);

 private:
  void ApplyLocked();

  PadNodeTable& table_;
  std::mutex mutex_;  // guards list_ and active_
  std::vector<std::u16string> list_;
  bool active_ = false;
};

}  // namespace vantrel::hid_monitor
