// State the stand-in host keeps for all drivers: devices, property containers, the headset
// script and the game view. Private to the host library.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/vr_host/game_view.h"
#include "vantrel/vr_host/vr_host.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::vr_host::detail {

struct Property {
  vr::PropertyTypeTag_t tag = vr::k_unInvalidPropertyTag;
  std::vector<uint8_t> bytes;
  vr::ETrackedPropertyError error = vr::TrackedProp_Success;  // set by PropertyWrite_SetError
};

struct Device {
  std::string serial;
  vr::ETrackedDeviceClass device_class = vr::TrackedDeviceClass_Invalid;
  vr::ITrackedDeviceServerDriver* driver = nullptr;  // null for the host's own headset
  vr::PropertyContainerHandle_t container = vr::k_ulInvalidPropertyContainer;
  bool activated = false;
};

// A 4-byte integer property value.
Property Int32Property(int32_t value);

// Containers are numbered apart from device indices so a mix-up shows.
inline vr::PropertyContainerHandle_t ContainerOf(uint32_t index) { return 0x1000u + index; }

struct HostState {
  // mutex guards devices, properties and headset_script.
  std::mutex mutex;
  std::vector<Device> devices;  // position = device index; 0 is the headset
  std::map<vr::PropertyContainerHandle_t, std::map<int32_t, Property>> properties;
  HeadsetScript headset_script;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  GameView view;

  HostState();
  std::string SerialOfContainer(vr::PropertyContainerHandle_t container);  // empty when unknown
};

}  // namespace vantrel::vr_host::detail
