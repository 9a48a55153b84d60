// SteamVR driver API, part 1: plain types, handles and codes shared by the host and its drivers.
// Layouts are the binary contract with the host; the sizes asserted at the end must not change.
#pragma once

#include <cstdint>

namespace vr {

// --- handles -------------------------------------------------------------------------------

using TrackedDeviceIndex_t = uint32_t;
using PropertyContainerHandle_t = uint64_t;
using VRInputComponentHandle_t = uint64_t;
using PropertyTypeTag_t = uint32_t;

inline constexpr TrackedDeviceIndex_t k_unTrackedDeviceIndex_Hmd = 0;
inline constexpr TrackedDeviceIndex_t k_unTrackedDeviceIndexInvalid = 0xFFFFFFFFu;
inline constexpr uint32_t k_unMaxTrackedDeviceCount = 64;
inline constexpr PropertyContainerHandle_t k_ulInvalidPropertyContainer = 0;
inline constexpr VRInputComponentHandle_t k_ulInvalidInputComponentHandle = 0;

// Type tags of property values.
inline constexpr PropertyTypeTag_t k_unInvalidPropertyTag = 0;
inline constexpr PropertyTypeTag_t k_unFloatPropertyTag = 1;
inline constexpr PropertyTypeTag_t k_unInt32PropertyTag = 2;
inline constexpr PropertyTypeTag_t k_unStringPropertyTag = 5;

// --- codes ---------------------------------------------------------------------------------

enum EVRInitError : int32_t {
  VRInitError_None = 0,
  VRInitError_Init_InterfaceNotFound = 105,
  VRInitError_Driver_Failed = 200,
};

enum EVRInputError : int32_t {
  VRInputError_None = 0,
  VRInputError_NameNotFound = 1,
  VRInputError_WrongType = 2,
  VRInputError_InvalidHandle = 3,
  VRInputError_InvalidParam = 4,
};

enum ETrackedPropertyError : int32_t {
  TrackedProp_Success = 0,
  TrackedProp_WrongDataType = 1,
  TrackedProp_BufferTooSmall = 3,
  TrackedProp_UnknownProperty = 4,
  TrackedProp_InvalidDevice = 5,
  TrackedProp_ValueNotProvidedByDevice = 7,
  TrackedProp_InvalidOperation = 11,
  TrackedProp_InvalidContainer = 15,
};

enum ETrackedDeviceClass : int32_t {
  TrackedDeviceClass_Invalid = 0,
  TrackedDeviceClass_HMD = 1,
  TrackedDeviceClass_Controller = 2,
  TrackedDeviceClass_GenericTracker = 3,
};

enum ETrackedControllerRole : int32_t {
  TrackedControllerRole_Invalid = 0,
  TrackedControllerRole_LeftHand = 1,
  TrackedControllerRole_RightHand = 2,
  TrackedControllerRole_OptOut = 3,
  TrackedControllerRole_Treadmill = 4,
  TrackedControllerRole_Stylus = 5,
};

enum ETrackedDeviceProperty : int32_t {
  Prop_Invalid = 0,
  Prop_ModelNumber_String = 1001,
  Prop_DeviceClass_Int32 = 1029,
  Prop_InputProfilePath_String = 1037,
  Prop_ControllerRoleHint_Int32 = 3007,
};

enum ETrackingResult : int32_t {
  TrackingResult_Uninitialized = 1,
  TrackingResult_Running_OK = 200,
  TrackingResult_Running_OutOfRange = 201,
};

enum EVRScalarType : int32_t {
  VRScalarType_Absolute = 0,
  VRScalarType_Relative = 1,
};

enum EVRScalarUnits : int32_t {
  VRScalarUnits_NormalizedOneSided = 0,
  VRScalarUnits_NormalizedTwoSided = 1,
};

enum EPropertyWriteType : int32_t {
  PropertyWrite_Set = 0,
  PropertyWrite_Erase = 1,
  PropertyWrite_SetError = 2,
};

// --- poses ---------------------------------------------------------------------------------

// Row-major 3x4 rigid transform: columns 0..2 rotation, column 3 translation (metres).
struct HmdMatrix34_t {
  float m[3][4];
};

struct HmdVector3_t {
  float v[3];
};

struct HmdQuaternion_t {
  double w, x, y, z;
};

// A device pose as a driver reports it. Positions in metres, in the driver's own space, which
// qWorldFromDriverRotation / vecWorldFromDriverTranslation map into the host's world.
struct DriverPose_t {
  double poseTimeOffset;  // seconds relative to the time of the report
  HmdQuaternion_t qWorldFromDriverRotation;
  double vecWorldFromDriverTranslation[3];
  HmdQuaternion_t qDriverFromHeadRotation;
  double vecDriverFromHeadTranslation[3];
  double vecPosition[3];
  double vecVelocity[3];
  double vecAcceleration[3];
  HmdQuaternion_t qRotation;
  double vecAngularVelocity[3];
  double vecAngularAcceleration[3];
  ETrackingResult result;
  bool poseIsValid;
  bool willDriftInYaw;
  bool shouldApplyHeadModel;
  bool deviceIsConnected;
};

// A device pose as the host tracks it (what GetRawTrackedDevicePoses hands out).
struct TrackedDevicePose_t {
  HmdMatrix34_t mDeviceToAbsoluteTracking;
  HmdVector3_t vVelocity;
  HmdVector3_t vAngularVelocity;
  ETrackingResult eTrackingResult;
  bool bPoseIsValid;
  bool bDeviceIsConnected;
};

// --- property batches ----------------------------------------------------------------------

struct PropertyWrite_t {
  ETrackedDeviceProperty prop;
  EPropertyWriteType writeType;
  ETrackedPropertyError eSetError;
  void* pvBuffer;
  uint32_t unBufferSize;
  PropertyTypeTag_t unTag;
  ETrackedPropertyError eError;
};

struct PropertyRead_t {
  ETrackedDeviceProperty prop;
  void* pvBuffer;
  uint32_t unBufferSize;
  PropertyTypeTag_t unTag;
  uint32_t unRequiredBufferSize;
  ETrackedPropertyError eError;
};

static_assert(sizeof(HmdMatrix34_t) == 48);
static_assert(sizeof(HmdQuaternion_t) == 32);
static_assert(sizeof(DriverPose_t) == 280, "DriverPose_t is part of the host's binary contract");
static_assert(sizeof(TrackedDevicePose_t) == 80);
static_assert(sizeof(PropertyWrite_t) == 40);
static_assert(sizeof(PropertyRead_t) == 32);

}  // namespace vr
