// Controllers that are on but that the driver cannot move: their input components were made
// before the driver's input hooks were in force, so the hooks never saw them, and their values
// pass unchanged. Turning such a controller off and on makes its components anew, through the
// hooks.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "vantrel_driver/component_registry.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::virtual_controller {

struct UncapturedController {
  uint32_t index = 0;  // the host's device index
  int32_t role = 0;    // its role hint; 0 when it has none
};

struct CaptureLook {
  bool known = false;  // the host's devices could be read; nothing is said otherwise
  // Found so by this look and the one before (its driver may make its components a moment
  // after the controller comes on).
  std::vector<UncapturedController> uncaptured;
  // Found so by this look only: not yet claimed either way.
  bool suspects = false;
};

class ControllerCapture {
 public:
  // Looks at every device the host reports connected but `own_index`: one that is a controller
  // (its device class says so or cannot be read) and has no component in `registry` is
  // uncaptured.
  CaptureLook Look(vr::IVRServerDriverHost* host, vr::IVRProperties* properties,
                   openvr_hooks::ComponentRegistry& registry, uint32_t own_index);

 private:
  std::bitset<vr::k_unMaxTrackedDeviceCount> last_;  // uncaptured at the last look
};

}  // namespace vantrel::virtual_controller
