// The binary contract with the host, pinned: the virtual-table slot of every host method the
// driver calls or hooks, of every method the host calls on the driver, and the version text of
// every interface the driver fetches or hands out. A declaration moved in the driver API header
// shows here, not inside the host.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "vantrel_driver/driver_constants.h"
#include "vantrel_driver/hooks.h"
#include "vantrel_driver/interface_cache.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::openvr_hooks {
namespace {

// --- version texts -------------------------------------------------------------------------

constexpr bool Same(const char* a, std::string_view b) { return std::string_view(a) == b; }

static_assert(Same(vr::IServerTrackedDeviceProvider_Version, "IServerTrackedDeviceProvider_004"));
static_assert(Same(vr::ITrackedDeviceServerDriver_Version, "ITrackedDeviceServerDriver_005"));
static_assert(InterfaceCache::kVersions.size() == 7);
static_assert(Same(InterfaceCache::kVersions[0], "IVRServerDriverHost_006"));
static_assert(Same(InterfaceCache::kVersions[1], "IVRSettings_003"));
static_assert(Same(InterfaceCache::kVersions[2], "IVRProperties_001"));
static_assert(Same(InterfaceCache::kVersions[3], "IVRDriverLog_001"));
static_assert(Same(InterfaceCache::kVersions[4], "IVRDriverManager_001"));
static_assert(Same(InterfaceCache::kVersions[5], "IVRResources_001"));
static_assert(Same(InterfaceCache::kVersions[6], "IVRDriverInput_004"));

// --- the hooks' own slot numbers -------------------------------------------------------------

static_assert(GetGenericInterfaceHook::kSlot == 0);
static_assert(TrackedDevicePoseUpdatedHook::kSlot == 1);
static_assert(CreateBooleanComponentHook::kSlot == 0);
static_assert(UpdateBooleanComponentHook::kSlot == 1);
static_assert(CreateScalarComponentHook::kSlot == 2);
static_assert(UpdateScalarComponentHook::kSlot == 3);

// --- slots of the declarations ---------------------------------------------------------------

// The vtable slot a pointer to a virtual member function names. Itanium C++ ABI (GCC and clang
// on x86-64): such a pointer holds 1 + the byte offset of the function's vtable entry, and a
// zero adjustment for a class without bases.
template <class C, class M>
std::ptrdiff_t SlotOf(M C::*method) {
  static_assert(sizeof(method) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t words[2];
  std::memcpy(words, &method, sizeof words);
  if ((words[0] & 1) == 0 || words[1] != 0) return -1;  // not virtual, or adjusted
  return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct Pinned {
  const char* name;
  std::ptrdiff_t slot;
  std::ptrdiff_t expected;
};

TEST(SlotTable, EveryCalledOrHookedHostMethodSitsAtTheHostsSlot) {
  const Pinned table[] = {
      {"IVRDriverContext::GetGenericInterface", SlotOf(&vr::IVRDriverContext::GetGenericInterface),
       GetGenericInterfaceHook::kSlot},
      {"IVRServerDriverHost::TrackedDeviceAdded", SlotOf(&vr::IVRServerDriverHost::TrackedDeviceAdded), 0},
      {"IVRServerDriverHost::TrackedDevicePoseUpdated", SlotOf(&vr::IVRServerDriverHost::TrackedDevicePoseUpdated),
       TrackedDevicePoseUpdatedHook::kSlot},
      {"IVRServerDriverHost::GetRawTrackedDevicePoses", SlotOf(&vr::IVRServerDriverHost::GetRawTrackedDevicePoses), 6},
      {"IVRDriverInput::CreateBooleanComponent", SlotOf(&vr::IVRDriverInput::CreateBooleanComponent),
       CreateBooleanComponentHook::kSlot},
      {"IVRDriverInput::UpdateBooleanComponent", SlotOf(&vr::IVRDriverInput::UpdateBooleanComponent),
       UpdateBooleanComponentHook::kSlot},
      {"IVRDriverInput::CreateScalarComponent", SlotOf(&vr::IVRDriverInput::CreateScalarComponent),
       CreateScalarComponentHook::kSlot},
      {"IVRDriverInput::UpdateScalarComponent", SlotOf(&vr::IVRDriverInput::UpdateScalarComponent),
       UpdateScalarComponentHook::kSlot},
      {"IVRProperties::ReadPropertyBatch", SlotOf(&vr::IVRProperties::ReadPropertyBatch), 0},
      {"IVRProperties::WritePropertyBatch", SlotOf(&vr::IVRProperties::WritePropertyBatch), 1},
      {"IVRProperties::TrackedDeviceToPropertyContainer", SlotOf(&vr::IVRProperties::TrackedDeviceToPropertyContainer),
       3},
  };
  for (const Pinned& p : table) EXPECT_EQ(p.slot, p.expected) << p.name;
}

TEST(SlotTable, EveryMethodTheHostCallsOnTheDriverSitsAtItsSlot) {
  const Pinned table[] = {
      {"Init", SlotOf(&vr::IServerTrackedDeviceProvider::Init), 0},
      {"Cleanup", SlotOf(&vr::IServerTrackedDeviceProvider::Cleanup), 1},
      {"GetInterfaceVersions", SlotOf(&vr::IServerTrackedDeviceProvider::GetInterfaceVersions), 2},
      {"RunFrame", SlotOf(&vr::IServerTrackedDeviceProvider::RunFrame), 3},
      {"ShouldBlockStandbyMode", SlotOf(&vr::IServerTrackedDeviceProvider::ShouldBlockStandbyMode), 4},
      {"provider EnterStandby", SlotOf(&vr::IServerTrackedDeviceProvider::EnterStandby), 5},
      {"LeaveStandby", SlotOf(&vr::IServerTrackedDeviceProvider::LeaveStandby), 6},
      {"Activate", SlotOf(&vr::ITrackedDeviceServerDriver::Activate), 0},
      {"Deactivate", SlotOf(&vr::ITrackedDeviceServerDriver::Deactivate), 1},
      {"device EnterStandby", SlotOf(&vr::ITrackedDeviceServerDriver::EnterStandby), 2},
      {"GetComponent", SlotOf(&vr::ITrackedDeviceServerDriver::GetComponent), 3},
      {"DebugRequest", SlotOf(&vr::ITrackedDeviceServerDriver::DebugRequest), 4},
      {"GetPose", SlotOf(&vr::ITrackedDeviceServerDriver::GetPose), 5},
  };
  for (const Pinned& p : table) EXPECT_EQ(p.slot, p.expected) << p.name;
}

TEST(SlotTable, HookedVersionTextsAreTheFetchedOnes) {
  EXPECT_EQ(IVR_DRIVER_INPUT_VERSION, vr::IVRDriverInput_Version);
  EXPECT_EQ(IVR_SERVER_DRIVER_HOST_VERSION, vr::IVRServerDriverHost_Version);
}

}  // namespace
}  // namespace vantrel::openvr_hooks
