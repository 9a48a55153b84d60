// Shared bits of the DeviceDataManager sources.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "vantrel/common/logger.h"
#include "vantrel/data_manager/device_data_manager.h"
#include "vantrel/data_manager/record_fields.h"

namespace vantrel::data_manager {

// The source its error reports name.
inline constexpr const char* kSource = "vantrel_app/device_data_manager";

// Held by every driver callback while it runs, and by the destructor while it detaches the data
// manager: no callback runs on a destroyed data manager.
struct DeviceDataManager::CallbackGuard {
  std::recursive_mutex mutex;
  std::atomic<DeviceDataManager*> target{nullptr};
};

template <class Handler>
auto DeviceDataManager::Guard(Handler handler) {
  return [guard = guard_, handler = std::move(handler)](auto&&... args) {
    // Called back at once by an operation of the data manager on this thread: it is alive, and
    // taking the guard after its lock would invert the lock order.
    DeviceDataManager* target = guard->target.load();
    if (target != nullptr && OwnedMutex::HeldByThisThread(target)) {
      handler(*target, std::forward<decltype(args)>(args)...);
      return;
    }
    std::lock_guard lock(guard->mutex);
    target = guard->target.load();
    if (target != nullptr) handler(*target, std::forward<decltype(args)>(args)...);
  };
}

inline std::string_view Name(SyncState state) { return SyncStateName(state); }

// "Deleting curve X" from a change's "deleting curve X", to begin a sentence.
inline std::string SentenceCase(std::string what) {
  if (!what.empty() && what[0] >= 'a' && what[0] <= 'z') what[0] = static_cast<char>(what[0] - 'a' + 'A');
  return what;
}

// A save's switch of the active record: `sent` in place of what the sensor holds now (none when
// they are the same, or one cannot be sent).
template <class Record>
std::optional<ActiveSwitch> SwitchOf(const Record& sensor, const Record& sent) {
  std::string from = RecordFields(sensor);
  std::string to = RecordFields(sent);
  if (from.empty() || to.empty() || from == to) return std::nullopt;
  return ActiveSwitch{std::move(from), std::move(to)};
}

// A set's state once read: Modified while the editor holds a listed entry other than the sensor's
// active one (as after choosing it there), else Synced.
template <class Record>
SyncState StateOfRead(const NamedCollection<Record>& set, const Record& local, const Record& active) {
  const size_t at = set.FindIndex(NameOf(local));
  return at < set.GetCount() && at != set.FindIndex(NameOf(active)) ? SyncState::Modified : SyncState::Synced;
}

// The entry of `set` a delete of `active` (the sensor's active curve or profile) would have left
// as the active record; null when `set` holds `active` or is empty.
template <class Record>
std::shared_ptr<Record> SwitchFor(const NamedCollection<Record>& set, const Record& active) {
  const size_t count = set.GetCount();
  if (count == 0 || set.FindIndex(NameOf(active)) < count) return nullptr;
  return set.GetAt(FindDeleteNeighbourAfter(IndexOf(active), count));
}

}  // namespace vantrel::data_manager
