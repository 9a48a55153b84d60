// The driver's cache of host interfaces: the driver context handed to the provider's Init and
// the interfaces fetched through it. An empty entry is fetched on first use. One per process.
#pragma once

#include <array>
#include <mutex>

#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::openvr_hooks {

class InterfaceCache {
 public:
  // The versions the driver is built against, in their fetch order.
  static constexpr std::array<const char*, 7> kVersions = {
      vr::IVRServerDriverHost_Version, vr::IVRSettings_Version,  vr::IVRProperties_Version,
      vr::IVRDriverLog_Version,        vr::IVRDriverManager_Version, vr::IVRResources_Version,
      vr::IVRDriverInput_Version};

  // Stores the context and clears every cached interface.
  void Reset(vr::IVRDriverContext* context);
  vr::IVRDriverContext* Context();

  // The cached interface of `version` (one of kVersions), fetched through the context's
  // GetGenericInterface when not cached yet; null when there is no context, the version is
  // not one of kVersions or the host has no such interface. The fetch runs without the
  // cache's lock held, since it may pass through hooks that take their own locks.
  void* Get(const char* version, vr::EVRInitError* error = nullptr);
  // The cached interface of `version` without fetching.
  void* Cached(const char* version);

  vr::IVRServerDriverHost* ServerDriverHost() { return static_cast<vr::IVRServerDriverHost*>(Get(vr::IVRServerDriverHost_Version)); }
  vr::IVRProperties* Properties() { return static_cast<vr::IVRProperties*>(Get(vr::IVRProperties_Version)); }
  vr::IVRDriverInput* DriverInput() { return static_cast<vr::IVRDriverInput*>(Get(vr::IVRDriverInput_Version)); }

 private:
  static int IndexOf(const char* version);

  // mutex_ guards context_ and entries_.
  std::mutex mutex_;
  vr::IVRDriverContext* context_ = nullptr;
  std::array<void*, kVersions.size()> entries_{};
};

// The process's cache.
InterfaceCache& GetInterfaceCache();

}  // namespace vantrel::openvr_hooks
