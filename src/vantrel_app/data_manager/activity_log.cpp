// Activity lists and their set.
#include "vantrel/data_manager/activity_log.h"

#include <algorithm>

#include "vantrel/common/logger.h"

namespace vantrel::data_manager {

size_t ActivityLog::GetCount() const {
  std::lock_guard lock(inner_mutex_);
  return entries_.size();
}

ActivityPtr ActivityLog::GetAt(size_t position) const {
  std::lock_guard lock(inner_mutex_);
  return position < entries_.size() ? entries_[position].second : nullptr;
}

// Takes outer_mutex_ before inner_mutex_; the other shown members of ActivityLog take only
// inner_mutex_.
ActivityPtr ActivityLog::FindById(int32_t id) const {
  std::lock_guard outer(outer_mutex_);
  std::lock_guard inner(inner_mutex_);
  const auto it = id_map_.find(id);
  return it == id_map_.end() ? nullptr : entries_[it->second].second;
}

// A known id keeps its slot and only its payload changes; a new id is appended. Either way, the
// payload's position matches its index in entries_.
void ActivityLog::Insert(int32_t id, ActivityPtr activity) {
  if (!activity) return;
  std::lock_guard lock(inner_mutex_);
  totals_valid_ = false;
  const auto it = id_map_.find(id);
  if (it != id_map_.end()) {
    activity->position = static_cast<int32_t>(it->second);
    entries_[it->second].second = std::move(activity);
  } else {
    activity->position = static_cast<int32_t>(entries_.size());
    id_map_.emplace(id, entries_.size());
    entries_.emplace_back(id, std::move(activity));
  }
}

// An id already present is removed first, so the re-added activity moves to the end of the list.
void ActivityLog::Add(ActivityPtr activity) {
  if (!activity) return;
  const int32_t id = activity->id;
  bool present = false;
  {
    std::lock_guard lock(inner_mutex_);
    present = id_map_.count(id) != 0;
  }
  if (present) RemoveById(id);
  Insert(id, std::move(activity));
  std::lock_guard lock(inner_mutex_);
  // highest_id_ only grows here; RemoveById is the only member shown that lowers it.
  highest_id_ = std::max(highest_id_, id);
}

void ActivityLog::RemoveById(int32_t id) {
  std::lock_guard lock(inner_mutex_);
  totals_valid_ = false;
  const auto it = id_map_.find(id);
  if (it != id_map_.end()) {
    const size_t position = it->second;
    id_map_.erase(it);
    // Erasing shifts every later entry down by one, so their map indexes and positions are
    // renumbered. For example, removing index 1 of 4 makes the old entries 2 and 3 become 1 and 2.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (size_t i = position; i < entries_.size(); ++i) {
      id_map_[entries_[i].first] = i;
      entries_[i].second->position = static_cast<int32_t>(i);
    }
  }
  // When the highest id is removed, highest_id_ is found again by a scan; it becomes -1 if the
  // list is empty.
  if (id == highest_id_) {
    highest_id_ = -1;
    for (const auto& entry : entries_) highest_id_ = std::max(highest_id_, entry.first);
  }
}

void ActivityLog::RemoveAll() {
  std::lock_guard lock(inner_mutex_);
  totals_valid_ = false;
  entries_.clear();
  id_map_.clear();
}

// Returns copies of the activities, so callers can read them without holding the lock.
std::vector<QV_API::ActivityData> ActivityLog::Snapshot() const {
  std::lock_guard lock(inner_mutex_);
  std::vector<QV_API::ActivityData> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(*entry.second);
  return out;
}

// The sums are cached and recomputed only after Insert, RemoveById or RemoveAll has cleared
// totals_valid_.
ActivityTotals ActivityLog::GetTotals() const {
  std::lock_guard lock(inner_mutex_);
  if (!totals_valid_) {
    totals_ = {};
    for (const auto& entry : entries_) {
      totals_.durationSeconds += entry.second->durationSeconds;
      totals_.distanceMeters += entry.second->distanceMeters;
      totals_.calories += entry.second->calories;
    }
    totals_valid_ = true;
  }
  return totals_;
}

int32_t ActivityLog::GetHighestId() const {
  std::lock_guard lock(inner_mutex_);
  return highest_id_;
}

// Builds a new activity from its fields and passes it to Add, which replaces any activity that has
// the same id.
void MakeActivity(ActivityLog& log, int32_t id, uint64_t started_at, float duration_seconds, float distance_meters,
                  float calories, const std::string& curve, const std::string& profile, const std::string& notes) {
  auto activity = std::make_shared<QV_API::ActivityData>();
  activity->id = id;
  activity->startedAt = started_at;
  activity->durationSeconds = duration_seconds;
  activity->distanceMeters = distance_meters;
  activity->calories = calories;
  activity->curve = curve;
  activity->profile = profile;
  activity->notes = notes;
  log.Add(std::move(activity));
}

size_t ActivityLogSet::GetCount() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

ActivityLogPtr ActivityLogSet::GetAt(size_t slot) const {
  std::lock_guard lock(mutex_);
  return slot < slots_.size() ? slots_[slot] : nullptr;
}

void ActivityLogSet::Resize(size_t count) {
  std::lock_guard lock(mutex_);
  // Resize only grows the set and never drops slots; a count at or below the current size changes
  // nothing.
  if (slots_.size() >= count) return;
  GetLogger()->warn("Expanding ActivityLogSet from {} to {} items to match profiles", slots_.size(), count);
  while (slots_.size() < count) slots_.push_back(std::make_shared<ActivityLog>());
}

// Later slots shift down by one; an index out of range returns false and changes nothing.
bool ActivityLogSet::RemoveAt(size_t slot) {
  std::lock_guard lock(mutex_);
  if (slot >= slots_.size()) return false;
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(slot));
  return true;
}

void ActivityLogSet::Assign(std::vector<ActivityLogPtr> slots) {
  std::lock_guard lock(mutex_);
  slots_ = std::move(slots);
}

// Returns a copy of the pointer list, so the log objects themselves stay shared with the set.
std::vector<ActivityLogPtr> ActivityLogSet::Slots() const {
  std::lock_guard lock(mutex_);
  return slots_;
}

}  // namespace vantrel::data_manager
