// Value sets exchanged between the locomotion code and the component bookkeeping: override
// values per input component path, how a real value and an override combine per path, and the
// button combinations tested on the real controllers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel::openvr_hooks {

// How a real value and an override combine. A path without an entry, or with a value outside
// 0..5, combines as Maximum.
enum class InputResolution : int32_t {
  Block = 0,
  Minimum = 1,
  Maximum = 2,
  Product = 3,
  RealOnly = 4,
  OverrideOnly = 5,
};

// Boolean and scalar values by component path (such as "/input/trigger/value").
struct OverrideSet {
  std::unordered_map<std::string, bool> booleans;
  std::unordered_map<std::string, float> scalars;

  float GetScalar(const std::string& path, float fallback) const {
    auto it = scalars.find(path);
    return it == scalars.end() ? fallback : it->second;
  }
  bool operator==(const OverrideSet&) const = default;
};

struct ResolutionSet {
  std::unordered_map<std::string, InputResolution> booleans;
  std::unordered_map<std::string, InputResolution> scalars;

  bool operator==(const ResolutionSet&) const = default;
};

// Per controller role, the sets that must each be held on a real controller of that role. Only
// the paths of the sets count; their values are ignored.
using InputCombo = std::map<int32_t, std::vector<OverrideSet>>;

}  // namespace vantrel::openvr_hooks
