// The registry of devices, their roles and components, and the registry-wide operations.
#include <cmath>

#include "vantrel/common/logger.h"
#include "vantrel_driver/component_registry.h"
#include "vantrel_driver/driver_constants.h"

namespace vantrel::openvr_hooks {
namespace {

// A scalar counts as held from this magnitude up, e.g. -0.7 is held and 0.59 is not.
constexpr float kComboScalarHeld = 0.6f;

// The hand a scalar stick path names: 1 left, 2 right, 0 none. Compares the path without its
// last two characters ("/x", "/y").
int32_t StickRole(const std::string& path, std::string* stem) {
  // Any last two characters are dropped, not only "/x" or "/y"; a shorter path leaves stem
  // untouched and names no hand.
  if (path.size() < 2) return 0;
  *stem = path.substr(0, path.size() - 2);
  if (*stem == LEFT_STICK_PATH || *stem == JOYSTICK_LEFT_PATH) return vr::TrackedControllerRole_LeftHand;
  if (*stem == RIGHT_STICK_PATH || *stem == JOYSTICK_RIGHT_PATH) return vr::TrackedControllerRole_RightHand;
  return 0;
}

// One true boolean or one scalar at the threshold is enough, so a set holds when any one of its
// components does; an empty set is never held.
bool SetHeld(const OverrideSet& real) {
  for (const auto& [path, value] : real.booleans) {
    if (value) return true;
  }
  for (const auto& [path, value] : real.scalars) {
    if (std::fabs(value) >= kComboScalarHeld) return true;
  }
  return false;
}

}  // namespace

// Reads one property by a batch of one; a wrong type tag or any read error gives nullopt instead
// of the zeroed buffer.
std::optional<int32_t> ReadInt32Property(vr::IVRProperties* properties, vr::PropertyContainerHandle_t container,
                                         vr::ETrackedDeviceProperty prop) {
  int32_t value = 0;
  vr::PropertyRead_t read{};
  read.prop = prop;
  read.pvBuffer = &value;
  read.unBufferSize = sizeof value;
  properties->ReadPropertyBatch(container, &read, 1);
  if (read.unTag != vr::k_unInt32PropertyTag || read.eError != vr::TrackedProp_Success) return std::nullopt;
  return value;
}

// Callers hold mutex. On a device's first sight its role comes from the role hint; without
// properties or a readable hint the device gets no role here. Later calls return the same manager.
std::shared_ptr<ComponentManager> ComponentRegistry::GetOrCreateComponentManager(
    vr::PropertyContainerHandle_t container, vr::IVRProperties* properties) {
  auto it = managers_.find(container);
  if (it != managers_.end()) return it->second;
  auto manager = std::make_shared<ComponentManager>();
  managers_.emplace(container, manager);
  RegisterRole(container, 0, properties);
  return manager;
}

bool ComponentRegistry::HasDevice(vr::PropertyContainerHandle_t container) {
  std::lock_guard lock(mutex);
  return managers_.contains(container);
}

// A role whose list is empty counts as absent.
bool ComponentRegistry::HasRole(int32_t role) {
  std::lock_guard lock(mutex);
  auto it = roles_.find(role);
  return it != roles_.end() && !it->second.empty();
}

// Role 0 means the device's role hint is read; false comes back only when that hint cannot be had.
// A container already listed returns true silently; a second hand is logged and added, so
// overrides reach both. A container may sit under several roles.
bool ComponentRegistry::RegisterRole(vr::PropertyContainerHandle_t container, int32_t role,
                                     vr::IVRProperties* properties) {
  if (role == 0) {
    if (!properties) return false;
    const std::optional<int32_t> hint = ReadInt32Property(properties, container, vr::Prop_ControllerRoleHint_Int32);
    if (!hint) return false;
    role = *hint;
  }
  auto it = roles_.find(role);
  if (it != roles_.end()) {
    for (vr::PropertyContainerHandle_t listed : it->second) {
      if (listed == container) return true;
    }
    if (role == vr::TrackedControllerRole_LeftHand) {
      GetLogger()->warn(std::string_view("WARNING: Found more than one left hand; all devices will be controlled."));
    } else if (role == vr::TrackedControllerRole_RightHand) {
      GetLogger()->warn(std::string_view("WARNING: Found more than one right hand; all devices will be controlled."));
    }
    it->second.push_back(container);
    return true;
  }
  if (role == vr::TrackedControllerRole_LeftHand) {
    GetLogger()->info(std::string_view("Found left hand controller"));
  } else if (role == vr::TrackedControllerRole_RightHand) {
    GetLogger()->info(std::string_view("Found right hand controller"));
  }
  roles_.emplace(role, std::vector<vr::PropertyContainerHandle_t>{container});
  return true;
}

// Takes no lock; callers hold mutex. Containers enter roles_ only after their manager is in
// managers_, so at() finds each one.
std::vector<std::shared_ptr<ComponentManager>> ComponentRegistry::GetControllersByRole(int32_t role) const {
  std::vector<std::shared_ptr<ComponentManager>> found;
  auto it = roles_.find(role);
  if (it == roles_.end()) return found;
  for (vr::PropertyContainerHandle_t container : it->second) found.push_back(managers_.at(container));
  return found;
}

// A scalar on a known stick path also files its device under that hand, so a device with no
// readable hint still gets its role. Registering a path again replaces its key.
void ComponentRegistry::RegisterComponent(vr::PropertyContainerHandle_t container, const ComponentKey& key,
                                          const std::string& path, bool scalar, vr::IVRProperties* properties) {
  std::lock_guard lock(mutex);
  std::shared_ptr<ComponentManager> manager = GetOrCreateComponentManager(container, properties);
  if (scalar) {
    std::string stem;
    const int32_t role = StickRole(path, &stem);
    if (role == vr::TrackedControllerRole_LeftHand) {
      GetLogger()->info("Left hand input: {}, {}", path, stem);
      RegisterRole(container, role, properties);
    } else if (role == vr::TrackedControllerRole_RightHand) {
      GetLogger()->info("Right hand input: {}, {}", path, stem);
      RegisterRole(container, role, properties);
    }
  }
  const std::string* name = nullptr;
  {
    std::lock_guard manager_lock(manager->mutex);
    (scalar ? manager->scalar_components : manager->boolean_components)[path] = key;
    // The route keeps a pointer to the stored name, so later updates skip the name lookup.
    name = &(manager->component_names[key] = path);
  }
  // The raw manager pointer stays valid because managers_ holds the shared pointer.
  routes_[key] = Route{manager.get(), name};
}

// A key with no route is counted and its value passes through unchanged.
bool ComponentRegistry::ResolveBooleanUpdate(const ComponentKey& key, bool value, TimePoint now) {
  std::lock_guard lock(mutex);
  auto it = routes_.find(key);
  if (it == routes_.end()) {
    CountUnknown(key, false);
    return value;
  }
  return it->second.manager->RecordAndResolveBoolean(*it->second.path, value, now);
}

float ComponentRegistry::ResolveScalarUpdate(const ComponentKey& key, float value, TimePoint now) {
  std::lock_guard lock(mutex);
  auto it = routes_.find(key);
  if (it == routes_.end()) {
    CountUnknown(key, true);
    return value;
  }
  return it->second.manager->RecordAndResolveScalar(*it->second.path, value, now);
}

// Each key is counted once. The first key of an input sets both bounds, e.g. handles 7 then 3 give
// lowest 3 and highest 7.
void ComponentRegistry::CountUnknown(const ComponentKey& key, bool scalar) {
  if (!unknown_.insert(key).second) return;
  UnknownComponents& counts = unknown_inputs_[key.input];
  if (counts.scalars + counts.booleans == 0 || key.handle < counts.lowest) counts.lowest = key.handle;
  if (counts.scalars + counts.booleans == 0 || key.handle > counts.highest) counts.highest = key.handle;
  ++(scalar ? counts.scalars : counts.booleans);
  counts.grew = true;
}

// An input whose count grew since the last call is skipped once, so it is reported only after a
// call with no growth, and at most once.
void ComponentRegistry::ReportUnknownComponents() {
  std::lock_guard lock(mutex);
  for (auto& [input, counts] : unknown_inputs_) {
    if (counts.told) continue;
    if (counts.grew) {
      counts.grew = false;
      continue;
    }
    counts.told = true;
    GetLogger()->error(
        "Failed to find container for {} components made before the Input System connected ({} scalar, {} boolean; "
        "handles {} to {} of one driver input): their values pass unchanged",
        counts.scalars + counts.booleans, counts.scalars, counts.booleans, counts.lowest, counts.highest);
  }
}

// Overrides are stored for every path in the set, with the time, but only the device's registered
// paths are resolved; with several devices in the role, results merge into one key map.
ResolvedValues ComponentRegistry::OverrideByRole(int32_t role, const OverrideSet& set, TimePoint now) {
  std::lock_guard lock(mutex);
  ResolvedValues resolved;
  for (const std::shared_ptr<ComponentManager>& manager : GetControllersByRole(role)) {
    ComponentManager::Keys keys;
    {
      std::lock_guard manager_lock(manager->mutex);
      keys = manager->SelectComponentKeys(set);
    }
    {
      // Paths the device lacks are stored too; they never reach the host.
      std::lock_guard manager_lock(manager->mutex);
      for (const auto& [path, value] : set.booleans) {
        manager->override_values.booleans[path] = value;
        manager->override_times.booleans[path] = now;
      }
      for (const auto& [path, value] : set.scalars) {
        manager->override_values.scalars[path] = value;
        manager->override_times.scalars[path] = now;
      }
    }
    {
      std::lock_guard manager_lock(manager->mutex);
      for (const auto& [path, key] : keys.booleans) resolved.booleans[key] = manager->ResolveBoolean(path, now);
      for (const auto& [path, key] : keys.scalars) resolved.scalars[key] = manager->ResolveScalar(path, now);
    }
  }
  return resolved;
}

// A role with no devices changes nothing.
void ComponentRegistry::UpdateResolutionByRole(int32_t role, const ResolutionSet& set) {
  std::lock_guard lock(mutex);
  for (const std::shared_ptr<ComponentManager>& manager : GetControllersByRole(role)) {
    std::lock_guard manager_lock(manager->mutex);
    for (const auto& [path, resolution] : set.booleans) manager->resolutions.booleans[path] = resolution;
    for (const auto& [path, resolution] : set.scalars) manager->resolutions.scalars[path] = resolution;
  }
}

void ComponentRegistry::ClearAllOverrides() {
  std::lock_guard lock(mutex);
  for (auto& [container, manager] : managers_) manager->ClearOverrides();
}

void ComponentRegistry::ClearAllResolutionMaps() {
  std::lock_guard lock(mutex);
  for (auto& [container, manager] : managers_) {
    std::lock_guard manager_lock(manager->mutex);
    manager->resolutions = {};
  }
}

// Every set of every role must be held by at least one device of that role; a role with no devices
// fails any set it lists, and an empty combo counts as held.
bool ComponentRegistry::IsComboHeld(const InputCombo& combo) {
  std::lock_guard lock(mutex);
  for (const auto& [role, sets] : combo) {
    const std::vector<std::shared_ptr<ComponentManager>> managers = GetControllersByRole(role);
    for (const OverrideSet& set : sets) {
      bool held = false;
      for (const std::shared_ptr<ComponentManager>& manager : managers) {
        std::lock_guard manager_lock(manager->mutex);
        if (SetHeld(manager->SelectRealValues(set))) {
          held = true;
          break;
        }
      }
      // One unheld set ends the check at once.
      if (!held) return false;
    }
  }
  return true;
}

}  // namespace vantrel::openvr_hooks
