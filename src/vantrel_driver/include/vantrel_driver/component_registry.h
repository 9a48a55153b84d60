// Bookkeeping behind the driver-input hooks: which component handle is which input path on
// which device, which hand each device is, the newest real value of every component, the
// overrides in force, and how a real value and an override combine into what the host sees.
// Times are steady-clock points handed in by the caller, so age limits test exactly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantrel_driver/input_sets.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::openvr_hooks {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// One component of one driver: handles are only unique per driver-input object.
struct ComponentKey {
  vr::IVRDriverInput* input = nullptr;
  vr::VRInputComponentHandle_t handle = 0;
  bool operator==(const ComponentKey&) const = default;
};

struct ComponentKeyHash {
  size_t operator()(const ComponentKey& k) const noexcept {
    return std::hash<const void*>()(k.input) ^ (std::hash<uint64_t>()(k.handle) * 0x9E3779B97F4A7C15ULL);
  }
};

template <class T>
using KeyMap = std::unordered_map<ComponentKey, T, ComponentKeyHash>;

// The int32 property `prop` of `container`; none when it cannot be read as one.
std::optional<int32_t> ReadInt32Property(vr::IVRProperties* properties, vr::PropertyContainerHandle_t container,
                                         vr::ETrackedDeviceProperty prop);

// The combination table. Resolutions outside 0..5 combine as Maximum.
bool CombineBoolean(InputResolution resolution, bool real, bool override_value);
float CombineScalar(InputResolution resolution, float real, float override_value);

// When each path's value was stored. A limit below 1 ms means never stale once a time exists;
// an age of exactly the limit is not stale; a path without a time is stale.
struct ValueTimestamps {
  std::unordered_map<std::string, TimePoint> booleans;
  std::unordered_map<std::string, TimePoint> scalars;
  int64_t boolean_limit_ms = 0;
  int64_t scalar_limit_ms = 0;

  bool IsBooleanStale(const std::string& path, TimePoint now) const;
  bool IsScalarStale(const std::string& path, TimePoint now) const;
};

// The components of one device (property container) of another driver. `mutex` guards every
// member; each operation says whether it takes it or expects the caller to hold it.
class ComponentManager {
 public:
  struct Keys {
    std::unordered_map<std::string, ComponentKey> booleans;
    std::unordered_map<std::string, ComponentKey> scalars;
  };

  // Caller holds `mutex`. Empty when the key is not registered.
  std::string GetComponentName(const ComponentKey& key) const;
  // Take `mutex`. An unregistered key logs an error and stores nothing.
  void RecordRealBoolean(const ComponentKey& key, bool value, TimePoint now);
  void RecordRealScalar(const ComponentKey& key, float value, TimePoint now);
  // Take `mutex`. An unregistered key logs an error and gives false / 0.0.
  bool ResolvedBoolean(const ComponentKey& key, TimePoint now);
  float ResolvedScalar(const ComponentKey& key, TimePoint now);
  // Caller holds `mutex`: the real value and the override as the path's resolution combines
  // them; stale or missing values count as false / 0.0.
  bool ResolveBoolean(const std::string& path, TimePoint now) const;
  float ResolveScalar(const std::string& path, TimePoint now) const;
  // Caller holds `mutex`: the set's paths this device has components for / real values of.
  Keys SelectComponentKeys(const OverrideSet& set) const;
  OverrideSet SelectRealValues(const OverrideSet& set) const;
  // Take `mutex`: record a real value of `path` and return what the host should receive (the
  // hooked updates' path: the value just stored is fresh, so only the override is looked up).
  bool RecordAndResolveBoolean(const std::string& path, bool value, TimePoint now);
  float RecordAndResolveScalar(const std::string& path, float value, TimePoint now);
  // Takes `mutex`: drops override values and times; resolutions stay.
  void ClearOverrides();

  ResolutionSet resolutions;
  std::unordered_map<std::string, ComponentKey> boolean_components;
  std::unordered_map<std::string, ComponentKey> scalar_components;
  KeyMap<std::string> component_names;
  OverrideSet override_values;
  ValueTimestamps override_times{{}, {}, 200, 100};
  OverrideSet real_values;
  ValueTimestamps real_times{{}, {}, 0, 100};
  std::mutex mutex;
};

// Resolved values to send for an override: one entry per component the devices really have.
struct ResolvedValues {
  KeyMap<bool> booleans;
  KeyMap<float> scalars;
};

// Every device seen through the create hooks. `mutex` guards managers, routes and roles;
// lock order: registry mutex, then one manager mutex at a time.
class ComponentRegistry {
 public:
  // Caller holds `mutex`. A new container gets a manager and the role of its hint, read
  // through `properties` (may be null: no hint).
  std::shared_ptr<ComponentManager> GetOrCreateComponentManager(vr::PropertyContainerHandle_t container,
                                                                vr::IVRProperties* properties);
  // Caller holds `mutex`. Role 0 reads the device's role hint; false when it cannot be read.
  bool RegisterRole(vr::PropertyContainerHandle_t container, int32_t role, vr::IVRProperties* properties);
  // Caller holds `mutex`. The managers listed under the role, in registration order.
  std::vector<std::shared_ptr<ComponentManager>> GetControllersByRole(int32_t role) const;

  // Takes `mutex`: a component that a create call made (the create handlers' bookkeeping);
  // a scalar stick path also gives the device its hand.
  void RegisterComponent(vr::PropertyContainerHandle_t container, const ComponentKey& key, const std::string& path,
                         bool scalar, vr::IVRProperties* properties);
  // Take `mutex`: record a real value and return what the host should receive. A component
  // whose device is unknown keeps its real value and is counted for ReportUnknownComponents.
  bool ResolveBooleanUpdate(const ComponentKey& key, bool value, TimePoint now);
  float ResolveScalarUpdate(const ComponentKey& key, float value, TimePoint now);
  // Takes `mutex`: logs one error per driver input whose unknown components were counted and
  // none more since the last call (a device reports them together): how many, of which kind,
  // their handles. Each driver input once; those counted later are not logged.
  void ReportUnknownComponents();
  // Take `mutex`.
  ResolvedValues OverrideByRole(int32_t role, const OverrideSet& set, TimePoint now);
  void UpdateResolutionByRole(int32_t role, const ResolutionSet& set);
  void ClearAllOverrides();
  void ClearAllResolutionMaps();
  // Takes `mutex`: whether a component of the device was made through the create hooks.
  bool HasDevice(vr::PropertyContainerHandle_t container);
  // Takes `mutex`: whether a device is listed under the role.
  bool HasRole(int32_t role);
  // Takes `mutex`: every set of every role held on at least one device of that role (a boolean
  // true or a scalar of magnitude 0.6 or more, however old).
  bool IsComboHeld(const InputCombo& combo);

  std::mutex mutex;

 private:
  // Where a hooked update of a component goes, found by its handle alone. Managers are never
  // removed and a component's name node stays put, so the pointers stay valid.
  struct Route {
    ComponentManager* manager;
    const std::string* path;
  };

  std::unordered_map<vr::PropertyContainerHandle_t, std::shared_ptr<ComponentManager>> managers_;
  KeyMap<Route> routes_;
  std::unordered_map<int32_t, std::vector<vr::PropertyContainerHandle_t>> roles_;
  // Components updated without a create call seen, and their count per driver input.
  struct UnknownComponents {
    size_t scalars = 0;
    size_t booleans = 0;
    vr::VRInputComponentHandle_t lowest = 0;
    vr::VRInputComponentHandle_t highest = 0;
    bool grew = false;  // since the last ReportUnknownComponents
    bool told = false;
  };
  void CountUnknown(const ComponentKey& key, bool scalar);
  std::unordered_set<ComponentKey, ComponentKeyHash> unknown_;
  std::unordered_map<vr::IVRDriverInput*, UnknownComponents> unknown_inputs_;
};

}  // namespace vantrel::openvr_hooks
