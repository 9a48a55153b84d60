// Recorded activities: one profile's list (ActivityLog) with its two locks and id handling, the
// set of all profiles' lists, and the session record the fitness tracker hands over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace QV_API {

struct ActivityData {
  int32_t id = 0;
  uint64_t startedAt = 0;  // milliseconds since 1970-01-01 UTC
  float durationSeconds = 0;
  float distanceMeters = 0;
  float calories = 0;
  int32_t position = 0;  // position in its list, kept by the list
  std::string curve;
  std::string profile;
  std::string notes;
};

}  // namespace QV_API

namespace vantrel::data_manager {

using ActivityPtr = std::shared_ptr<QV_API::ActivityData>;

// One finished fitness session.
struct FitnessSessionData {
  uint64_t start_time = 0;  // milliseconds since 1970-01-01 UTC
  uint64_t duration = 0;    // whole seconds of active time
  float distance = 0;       // metres
  float speed = 0;          // m/s
  float average_speed = 0;  // m/s
  float calories = 0;       // kcal
  float calories_per_second = 0;
  std::string curve_name;
  std::string profile_name;
  std::string note;
};

// The sums over a list's activities, as the fitness page shows them.
struct ActivityTotals {
  float durationSeconds = 0;
  float distanceMeters = 0;
  float calories = 0;
};

// One profile's activities. The inner lock guards the entries and the id map; the outer lock
// is held by whole-list operations (loading, saving a session, deleting, lookup by id,
// serializing): take it with LockOuter() around them. Outer before inner.
class ActivityLog {
 public:
  size_t GetCount() const;
  // Empty when out of range.
  ActivityPtr GetAt(size_t position) const;
  // Takes the outer lock: do not call while holding it.
  ActivityPtr FindById(int32_t id) const;
  // Known id: replaces the activity at its position; otherwise appends.
  void Insert(int32_t id, ActivityPtr activity);
  // Replaces an activity with the same id (which moves to the end); raises the highest id.
  void Add(ActivityPtr activity);
  // An absent id changes nothing. Removing the highest id recomputes it (-1 when emptied).
  void RemoveById(int32_t id);
  // Removes every entry; the highest id stays.
  void RemoveAll();
  // Copies of the activities in order.
  std::vector<QV_API::ActivityData> Snapshot() const;
  // Sums over the activities in order; summed again only after the list changed.
  ActivityTotals GetTotals() const;
  int32_t GetHighestId() const;

  std::unique_lock<std::mutex> LockOuter() const { return std::unique_lock(outer_mutex_); }

 private:
  mutable std::mutex outer_mutex_;
  mutable std::mutex inner_mutex_;
  std::unordered_map<int32_t, size_t> id_map_;
  std::vector<std::pair<int32_t, ActivityPtr>> entries_;
  int32_t highest_id_ = 0;
  mutable ActivityTotals totals_;
  mutable bool totals_valid_ = true;
};

using ActivityLogPtr = std::shared_ptr<ActivityLog>;

// Makes an activity of the values and adds it (the caller holds the list's outer lock).
void MakeActivity(ActivityLog& log, int32_t id, uint64_t started_at, float duration_seconds, float distance_meters,
                  float calories, const std::string& curve, const std::string& profile, const std::string& notes);

// Slot i belongs to the profile at position i of the profile set.
class ActivityLogSet {
 public:
  size_t GetCount() const;
  // Empty when out of range.
  ActivityLogPtr GetAt(size_t slot) const;
  // Grows to `count` slots of new empty lists (never shrinks), logging a warning.
  void Resize(size_t count);
  // Removes slot i (later slots move down). False when out of range.
  bool RemoveAt(size_t slot);
  // Replaces every slot.
  void Assign(std::vector<ActivityLogPtr> slots);
  std::vector<ActivityLogPtr> Slots() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ActivityLogPtr> slots_;
};

}  // namespace vantrel::data_manager
