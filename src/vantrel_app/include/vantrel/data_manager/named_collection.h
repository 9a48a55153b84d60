// NamedCollection: a keyed list of named records (curves or profiles) whose index field always
// equals the record's position. Thread-safe; every operation takes the collection's own lock.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantrel/data_manager/record_fields.h"

namespace vantrel::data_manager {

// Names for a combo box. Handed out as a shared snapshot, so a page's pointers stay valid
// while the collection changes on another thread.
struct NameList {
  std::vector<std::string> names;
  std::vector<const char*> pointers;
  const char* const* data() const { return pointers.data(); }
  int size() const { return static_cast<int>(pointers.size()); }
};

template <class Record>
class NamedCollection {
 public:
  using RecordPtr = std::shared_ptr<Record>;

  size_t GetCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  // Empty when out of range.
  RecordPtr GetAt(size_t index) const {
    std::lock_guard lock(mutex_);
    return index < entries_.size() ? entries_[index].second : nullptr;
  }

  // The position of the name, or the count when absent.
  size_t FindIndex(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = map_.find(name);
    return it == map_.end() ? entries_.size() : it->second;
  }

  // A known name: the record replaces the old one at its position (the stored name stays).
  // A new name: appended. The record's index field is set to its position. Null is ignored.
  void Insert(const std::string& name, RecordPtr record) {
    if (!record) return;
    std::lock_guard lock(mutex_);
    InsertLocked(name, std::move(record));
  }

  // Later entries move up and are renumbered. False when the index is out of range.
  bool RemoveAt(size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= entries_.size()) return false;
    map_.erase(entries_[index].first);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    for (size_t i = index; i < entries_.size(); ++i) {
      map_[entries_[i].first] = i;
      SetIndex(*entries_[i].second, i);
    }
    dirty_ = true;
    return true;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    map_.clear();
    dirty_ = true;
  }

  std::shared_ptr<const NameList> GetNames() {
    std::lock_guard lock(mutex_);
    if (dirty_ || !names_) {
      auto list = std::make_shared<NameList>();
      list->names.reserve(entries_.size());
      for (const auto& entry : entries_) list->names.push_back(NameOf(*entry.second));
      for (const auto& name : list->names) list->pointers.push_back(name.c_str());
      names_ = std::move(list);
      dirty_ = false;
    }
    return names_;
  }

  // Copies of the records in order.
  std::vector<Record> Snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<Record> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(*entry.second);
    return out;
  }

  // Curve collections: the reverse-mode flag applied to records inserted or read into them.
  bool GetReverseModeSupported() const {
    std::lock_guard lock(mutex_);
    return reverse_supported_;
  }

  // Rewrites every stored curve by the rule when the flag changes.
  void SetReverseModeSupported(bool supported)
    requires std::is_same_v<Record, QV_API::CurveData>
  {
    std::lock_guard lock(mutex_);
    if (reverse_supported_ == supported) return;
    for (auto& entry : entries_) ApplyReverseModeRule(*entry.second, supported);
    reverse_supported_ = supported;
    dirty_ = true;
  }

  // The rule with the collection's flag, then Insert under the record's name.
  void AddCurve(RecordPtr curve)
    requires std::is_same_v<Record, QV_API::CurveData>
  {
    if (!curve) return;
    std::lock_guard lock(mutex_);
    ApplyReverseModeRule(*curve, reverse_supported_);
    const std::string name = NameOf(*curve);
    InsertLocked(name, std::move(curve));
  }

  // The rule applied to every stored curve in place (before the set is written).
  void ApplyRuleToAll()
    requires std::is_same_v<Record, QV_API::CurveData>
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) ApplyReverseModeRule(*entry.second, reverse_supported_);
  }

  // Replaces the contents with another collection's (used to swap in a fully parsed file).
  void Assign(const NamedCollection& other) {
    if (&other == this) return;
    std::scoped_lock lock(mutex_, other.mutex_);
    entries_ = other.entries_;
    map_ = other.map_;
    dirty_ = true;
  }

 private:
  void InsertLocked(const std::string& name, RecordPtr record) {
    const auto it = map_.find(name);
    if (it != map_.end()) {
      SetIndex(*record, it->second);
      entries_[it->second].second = std::move(record);
    } else {
      SetIndex(*record, entries_.size());
      map_.emplace(name, entries_.size());
      entries_.emplace_back(name, std::move(record));
    }
    dirty_ = true;
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::string, size_t> map_;
  std::vector<std::pair<std::string, RecordPtr>> entries_;
  bool dirty_ = true;
  std::shared_ptr<const NameList> names_;
  bool reverse_supported_ = true;
};

using CurveSet = NamedCollection<QV_API::CurveData>;
using ProfileSet = NamedCollection<QV_API::ProfileData>;

}  // namespace vantrel::data_manager
