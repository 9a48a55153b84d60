// One device's components: real values, overrides, their ages and the combination rules.
#include <algorithm>
#include <cmath>

#include "vantrel/common/logger.h"
#include "vantrel_driver/component_registry.h"

namespace vantrel::openvr_hooks {
namespace {

// Scalar overrides whose magnitude is at or below this count as absent under OverrideOnly and
// Maximum, so a subscriber's near-zero resting value never replaces a real one.
constexpr float kOverrideDeadZone = 0.001f;

// A path with no recorded time is always stale; a limit below 1 ms turns ageing off; otherwise a
// value is stale once strictly older than the limit, e.g. a 100 ms limit and a value set 150 ms
// ago.
bool IsStale(const std::unordered_map<std::string, TimePoint>& times, const std::string& path, int64_t limit_ms,
             TimePoint now) {
  auto it = times.find(path);
  if (it == times.end()) return true;
  if (limit_ms < 1) return false;
  return now - it->second > std::chrono::milliseconds(limit_ms);
}

// A path with no resolution set resolves as Maximum.
InputResolution ResolutionOf(const std::unordered_map<std::string, InputResolution>& map, const std::string& path) {
  auto it = map.find(path);
  return it == map.end() ? InputResolution::Maximum : it->second;
}

// Stale or missing values come back as T{} (false or 0.0f), and that default still takes part in
// the combination; under Minimum or Product a stale override therefore yields false or 0.
template <class T>
T FreshValue(const std::unordered_map<std::string, T>& values, bool stale, const std::string& path) {
  if (stale) return T{};
  auto it = values.find(path);
  return it == values.end() ? T{} : it->second;
}

// Returns a pointer into the map rather than a copy, or null when the key was never registered.
const std::string* PathOf(const KeyMap<std::string>& names, const ComponentKey& key) {
  auto it = names.find(key);
  return it == names.end() ? nullptr : &it->second;
}

}  // namespace

// Minimum and Product both act as AND on booleans; Maximum and any value not listed act as OR.
bool CombineBoolean(InputResolution resolution, bool real, bool override_value) {
  switch (resolution) {
    case InputResolution::Block: return false;
    case InputResolution::Minimum:
    case InputResolution::Product: return real && override_value;
    case InputResolution::RealOnly: return real;
    case InputResolution::OverrideOnly: return override_value;
    case InputResolution::Maximum:
    default: return real || override_value;
  }
}

float CombineScalar(InputResolution resolution, float real, float override_value) {
  switch (resolution) {
    case InputResolution::Block: return 0.0f;
    // The smaller magnitude wins and a tie goes to real, e.g. real -0.8 and override 0.5 give 0.5;
    // a stale override (0) therefore zeroes the axis.
    case InputResolution::Minimum: return std::fabs(override_value) < std::fabs(real) ? override_value : real;
    // Clamped so the product stays in [-1, 1], e.g. 1.5 times 0.9 gives 1.0.
    case InputResolution::Product: return std::clamp(real * override_value, -1.0f, 1.0f);
    case InputResolution::RealOnly: return real;
    case InputResolution::OverrideOnly: return std::fabs(override_value) > kOverrideDeadZone ? override_value : 0.0f;
    case InputResolution::Maximum:
    default:
      // The override wins only above the dead zone and with a strictly larger magnitude, e.g. real
      // 0.4 and override -0.6 give -0.6, while real 0.6 and override 0.6 give real.
      return std::fabs(override_value) > kOverrideDeadZone && std::fabs(override_value) > std::fabs(real)
                 ? override_value
                 : real;
  }
}

bool ValueTimestamps::IsBooleanStale(const std::string& path, TimePoint now) const {
  return IsStale(booleans, path, boolean_limit_ms, now);
}

bool ValueTimestamps::IsScalarStale(const std::string& path, TimePoint now) const {
  return IsStale(scalars, path, scalar_limit_ms, now);
}

// Gives an empty string for a key that was never registered.
std::string ComponentManager::GetComponentName(const ComponentKey& key) const {
  const std::string* path = PathOf(component_names, key);
  return path ? *path : std::string();
}

// An unknown key is logged and nothing is stored; a known one gets its value and time together
// under the manager's mutex.
void ComponentManager::RecordRealBoolean(const ComponentKey& key, bool value, TimePoint now) {
  std::lock_guard lock(mutex);
  const std::string* path = PathOf(component_names, key);
  if (!path) {
    GetLogger()->error("Failed to find boolean component with handle {}", key.handle);
    return;
  }
  real_values.booleans[*path] = value;
  real_times.booleans[*path] = now;
}

void ComponentManager::RecordRealScalar(const ComponentKey& key, float value, TimePoint now) {
  std::lock_guard lock(mutex);
  const std::string* path = PathOf(component_names, key);
  if (!path) {
    GetLogger()->error("Failed to find scalar component with handle {}", key.handle);
    return;
  }
  real_values.scalars[*path] = value;
  real_times.scalars[*path] = now;
}

// Reads the stored real and override values; an unknown key logs and resolves to false.
bool ComponentManager::ResolvedBoolean(const ComponentKey& key, TimePoint now) {
  std::lock_guard lock(mutex);
  const std::string* path = PathOf(component_names, key);
  if (!path) {
    GetLogger()->error("Failed to find name of boolean component {}", key.handle);
    return false;
  }
  return ResolveBoolean(*path, now);
}

float ComponentManager::ResolvedScalar(const ComponentKey& key, TimePoint now) {
  std::lock_guard lock(mutex);
  const std::string* path = PathOf(component_names, key);
  if (!path) {
    GetLogger()->error("Failed to find name of scalar component {}", key.handle);
    return 0.0f;
  }
  return ResolveScalar(*path, now);
}

// Records and resolves under one lock, combining with the value just passed rather than reading it
// back; the path is used as given, with no check that it is registered.
bool ComponentManager::RecordAndResolveBoolean(const std::string& path, bool value, TimePoint now) {
  std::lock_guard lock(mutex);
  real_values.booleans[path] = value;
  real_times.booleans[path] = now;
  const bool override_value = FreshValue(override_values.booleans, override_times.IsBooleanStale(path, now), path);
  return CombineBoolean(ResolutionOf(resolutions.booleans, path), value, override_value);
}

float ComponentManager::RecordAndResolveScalar(const std::string& path, float value, TimePoint now) {
  std::lock_guard lock(mutex);
  real_values.scalars[path] = value;
  real_times.scalars[path] = now;
  const float override_value = FreshValue(override_values.scalars, override_times.IsScalarStale(path, now), path);
  return CombineScalar(ResolutionOf(resolutions.scalars, path), value, override_value);
}

// Takes no lock; the callers in these files hold mutex first. Real and override values each pass
// their own staleness check.
bool ComponentManager::ResolveBoolean(const std::string& path, TimePoint now) const {
  const bool real = FreshValue(real_values.booleans, real_times.IsBooleanStale(path, now), path);
  const bool override_value = FreshValue(override_values.booleans, override_times.IsBooleanStale(path, now), path);
  return CombineBoolean(ResolutionOf(resolutions.booleans, path), real, override_value);
}

float ComponentManager::ResolveScalar(const std::string& path, TimePoint now) const {
  const float real = FreshValue(real_values.scalars, real_times.IsScalarStale(path, now), path);
  const float override_value = FreshValue(override_values.scalars, override_times.IsScalarStale(path, now), path);
  return CombineScalar(ResolutionOf(resolutions.scalars, path), real, override_value);
}

// Maps each path in the set to this device's registered key, skipping paths it lacks; the set's
// values are ignored. Callers hold mutex.
ComponentManager::Keys ComponentManager::SelectComponentKeys(const OverrideSet& set) const {
  Keys keys;
  for (const auto& [path, value] : set.booleans) {
    if (auto it = boolean_components.find(path); it != boolean_components.end()) keys.booleans.emplace(path, it->second);
  }
  for (const auto& [path, value] : set.scalars) {
    if (auto it = scalar_components.find(path); it != scalar_components.end()) keys.scalars.emplace(path, it->second);
  }
  return keys;
}

// Returns the last real values whatever their age; paths never recorded are left out.
OverrideSet ComponentManager::SelectRealValues(const OverrideSet& set) const {
  OverrideSet found;
  for (const auto& [path, value] : set.booleans) {
    if (auto it = real_values.booleans.find(path); it != real_values.booleans.end()) found.booleans.emplace(path, it->second);
  }
  for (const auto& [path, value] : set.scalars) {
    if (auto it = real_values.scalars.find(path); it != real_values.scalars.end()) found.scalars.emplace(path, it->second);
  }
  return found;
}

// Clears only the time maps, not the whole timestamp sets, so their age limits stay; real values
// and resolutions are kept.
void ComponentManager::ClearOverrides() {
  std::lock_guard lock(mutex);
  override_values = {};
  override_times.booleans.clear();
  override_times.scalars.clear();
}

}  // namespace vantrel::openvr_hooks
