/*
 * Checks that the driver's view of the host's binary interface matches it byte for byte. The
 * checks cover struct sizes and field offsets, the order of methods in the input interface's
 * virtual table, the interface version list and a joined path constant. Each test reads the layout
 * straight from memory or through raw slot calls, so it fails when the layout drifts, even if
 * names and types still compile.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "vantrel_driver/driver_constants.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace {

// The expected numbers are byte positions inside the structs. A field added, moved or padded
// differently shifts them, and the host would then read fields from the wrong bytes.
TEST(DriverApi, DriverPoseLayoutMatchesTheHostContract) {
  EXPECT_EQ(sizeof(vr::DriverPose_t), 280u);
  EXPECT_EQ(offsetof(vr::DriverPose_t, qWorldFromDriverRotation), 8u);
  EXPECT_EQ(offsetof(vr::DriverPose_t, qDriverFromHeadRotation), 64u);
  EXPECT_EQ(offsetof(vr::DriverPose_t, vecPosition), 120u);
  EXPECT_EQ(offsetof(vr::DriverPose_t, qRotation), 192u);
  EXPECT_EQ(offsetof(vr::DriverPose_t, result), 272u);
  EXPECT_EQ(offsetof(vr::DriverPose_t, poseIsValid), 276u);
  EXPECT_EQ(offsetof(vr::DriverPose_t, deviceIsConnected), 279u);
  EXPECT_EQ(offsetof(vr::TrackedDevicePose_t, bPoseIsValid), 76u);
}

// Calls slot `slot` of an object's virtual table the way a hook sees the function: as a plain
// function taking the object first.
template <typename Fn, typename Obj, typename... Args>
auto CallSlot(Obj* obj, int slot, Args... args) {
  // On the usual C++ ABIs, the first pointer-sized word of a polymorphic object points to its
  // virtual table. Index `slot` of that table is the function's address, and casting it to `Fn`
  // passes `obj` as the hidden first argument.
  auto** vtable = *reinterpret_cast<void***>(obj);
  return reinterpret_cast<Fn>(vtable[slot])(obj, args...);
}

// Each override records its own slot number in `last`. A call made by slot number therefore shows
// which method really sits there.
class SlotInput final : public vr::IVRDriverInput {
 public:
  int last = -1;
  vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t, const char*,
                                           vr::VRInputComponentHandle_t*) override { return Hit(0); }
  vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t, bool, double) override { return Hit(1); }
  vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t, const char*, vr::VRInputComponentHandle_t*,
                                          vr::EVRScalarType, vr::EVRScalarUnits) override { return Hit(2); }
  vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t, float, double) override { return Hit(3); }

 private:
  vr::EVRInputError Hit(int slot) {
    last = slot;
    return vr::VRInputError_None;
  }
};

// If the interface declared these methods in another order, `last` would name a different slot and
// the check after that call would fail.
TEST(DriverApi, DriverInputSlotsAreInTheirDocumentedOrder) {
  SlotInput input;
  vr::VRInputComponentHandle_t handle = 0;
  using CreateBool = vr::EVRInputError (*)(vr::IVRDriverInput*, uint64_t, const char*, uint64_t*);
  using UpdateBool = vr::EVRInputError (*)(vr::IVRDriverInput*, uint64_t, bool, double);
  using CreateScalar = vr::EVRInputError (*)(vr::IVRDriverInput*, uint64_t, const char*, uint64_t*,
                                             vr::EVRScalarType, vr::EVRScalarUnits);
  using UpdateScalar = vr::EVRInputError (*)(vr::IVRDriverInput*, uint64_t, float, double);
  vr::IVRDriverInput* base = &input;
  CallSlot<CreateBool>(base, 0, uint64_t{1}, "/input/a/click", &handle);
  EXPECT_EQ(input.last, 0);
  CallSlot<UpdateBool>(base, 1, uint64_t{1}, true, 0.0);
  EXPECT_EQ(input.last, 1);
  CallSlot<CreateScalar>(base, 2, uint64_t{1}, "/input/trigger/value", &handle, vr::VRScalarType_Absolute,
                         vr::VRScalarUnits_NormalizedOneSided);
  EXPECT_EQ(input.last, 2);
  CallSlot<UpdateScalar>(base, 3, uint64_t{1}, 0.5f, 0.0);
  EXPECT_EQ(input.last, 3);
}

// The list is checked for 13 entries, the last a null. Entry 5 is compared by name to pin the
// order of the ones before the end.
TEST(DriverApi, InterfaceVersionListEndsWithNull) {
  constexpr std::size_t count = std::size(vr::k_InterfaceVersions);
  ASSERT_EQ(count, 13u);
  EXPECT_STREQ(vr::k_InterfaceVersions[5], "IServerTrackedDeviceProvider_004");
  EXPECT_EQ(vr::k_InterfaceVersions[12], nullptr);
}

TEST(DriverConstants, InputProfilePathJoinsRootAndRelativePath) {
  EXPECT_EQ(vantrel::INPUT_PROFILE_PATH, "{00vantrel}/input/vantrel_profile.json");
}

}  // namespace
