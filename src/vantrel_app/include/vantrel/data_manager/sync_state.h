// The state of one resource of the data manager: whether the pages may edit or send it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel::data_manager {

enum class SyncState : int32_t {
  None = 0,        // nothing known (not connected, the link was lost, or the file is damaged)
  Reading = 1,     // a read was queued, its answer is awaited
  Refreshing = 2,  // a write was answered and the resource is read again
  Writing = 3,     // a write was queued, its answer is awaited
  Modified = 4,    // known; the local copy differs from the sensor's
  Synced = 5,      // known and equal to the sensor's
};

// Modified or Synced: the resource may be edited or sent.
constexpr bool IsReady(SyncState state) { return state == SyncState::Modified || state == SyncState::Synced; }

std::string_view SyncStateName(SyncState state);

}  // namespace vantrel::data_manager
