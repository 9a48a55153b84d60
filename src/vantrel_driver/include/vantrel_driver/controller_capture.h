// Controllers that are on but that the driver cannot move: their input components were made
// before the driver's input hooks were in force, so the hooks never saw them, and their values
// pass unchanged. A real server never makes a device's components again (a controller turned
// off and on stays the same device), so only a restart of the server, with the hooks in before
// the controllers come on, lets the driver move them.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel_driver/component_registry.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::virtual_controller {

// Devices by the host's device index.
using DeviceSet = std::bitset<vr::k_unMaxTrackedDeviceCount>;

// The devices the host has on: connected by their last pose, or known to it as controllers
// (added, so activated with their components, maybe before their first pose). None when the
// host cannot be read. Any thread.
std::optional<DeviceSet> DevicesOn(vr::IVRServerDriverHost* host, vr::IVRProperties* properties);

// The hands whose controllers carry the walk: the joystick's (walk) and the sprint button's.
struct WalkHands {
  int32_t joystick = vr::TrackedControllerRole_LeftHand;
  int32_t sprint = vr::TrackedControllerRole_LeftHand;
};

struct UncapturedController {
  uint32_t index = 0;  // the host's device index
  int32_t role = 0;    // its role hint; 0 when it has none
};

struct CaptureLook {
  bool known = false;  // the host's devices could be read; nothing is said otherwise
  // Found so by this look and the one before (its driver may make its components a moment
  // after the controller comes on).
  std::vector<UncapturedController> uncaptured;
  // One of them carries the walk: the walk cannot reach the game.
  bool blocks = false;
  // A controller that would carry the walk, found so by this look only: not yet claimed either way.
  bool checking = false;
};

class ControllerCapture {
 public:
  // Looks at the devices the host has but `own_index`. While the input hooks are not in force
  // (`hooked` false) it only notes which devices are on (DevicesOn). Afterwards, a device that
  // was on before they went in (noted then, or in `on_at_hooks`, the devices on as they went in,
  // at the first try as at a late one; without it, the devices on at the first look after them)
  // is uncaptured when it is a controller (its device class says so or cannot be read) with no
  // component in `registry`, on or off (it comes back with the same components), until one of its
  // components passes the hooks. A device that came on after the hooks made every component it
  // has through them: one that made none has no input and is never uncaptured. An uncaptured
  // controller carries the walk when its hint names a hand of `hands`, or, without a hand in its
  // hint, while a hand of `hands` has no device the driver can move.
  CaptureLook Look(vr::IVRServerDriverHost* host, vr::IVRProperties* properties,
                   openvr_hooks::ComponentRegistry& registry, uint32_t own_index, bool hooked,
                   const std::optional<DeviceSet>& on_at_hooks, WalkHands hands);

 private:
  DeviceSet last_;    // uncaptured at the last look
  DeviceSet found_;   // uncaptured at two looks in a row
  DeviceSet before_;  // on before the input hooks were in force
  bool looked_hooked_ = false;
};

}  // namespace vantrel::virtual_controller
