// SteamVR driver API, part 2: the interfaces a driver implements and the host interfaces it calls.
// Methods are declared in their virtual-table slot order, which is the binary contract: never
// reorder, insert or add a virtual destructor. The protected destructors are non-virtual and
// only keep callers from deleting an object through an interface pointer.
#pragma once

#include "vantrel_driver/openvr/driver_types.h"

namespace vr {

// --- interface version texts -------------------------------------------------------------

inline constexpr const char* IVRSettings_Version = "IVRSettings_003";
inline constexpr const char* ITrackedDeviceServerDriver_Version = "ITrackedDeviceServerDriver_005";
inline constexpr const char* IVRDisplayComponent_Version = "IVRDisplayComponent_003";
inline constexpr const char* IVRDriverDirectModeComponent_Version = "IVRDriverDirectModeComponent_009";
inline constexpr const char* IVRCameraComponent_Version = "IVRCameraComponent_003";
inline constexpr const char* IServerTrackedDeviceProvider_Version = "IServerTrackedDeviceProvider_004";
inline constexpr const char* IVRWatchdogProvider_Version = "IVRWatchdogProvider_001";
inline constexpr const char* IVRVirtualDisplay_Version = "IVRVirtualDisplay_002";
inline constexpr const char* IVRDriverManager_Version = "IVRDriverManager_001";
inline constexpr const char* IVRResources_Version = "IVRResources_001";
inline constexpr const char* IVRCompositorPluginProvider_Version = "IVRCompositorPluginProvider_001";
inline constexpr const char* IVRIPCResourceManagerClient_Version = "IVRIPCResourceManagerClient_002";
inline constexpr const char* IVRServerDriverHost_Version = "IVRServerDriverHost_006";
inline constexpr const char* IVRProperties_Version = "IVRProperties_001";
inline constexpr const char* IVRDriverLog_Version = "IVRDriverLog_001";
inline constexpr const char* IVRDriverInput_Version = "IVRDriverInput_004";

// The versions a driver reports from GetInterfaceVersions, null-terminated.
inline constexpr const char* const k_InterfaceVersions[] = {
    IVRSettings_Version,
    ITrackedDeviceServerDriver_Version,
    IVRDisplayComponent_Version,
    IVRDriverDirectModeComponent_Version,
    IVRCameraComponent_Version,
    IServerTrackedDeviceProvider_Version,
    IVRWatchdogProvider_Version,
    IVRVirtualDisplay_Version,
    IVRDriverManager_Version,
    IVRResources_Version,
    IVRCompositorPluginProvider_Version,
    IVRIPCResourceManagerClient_Version,
    nullptr,
};

class ITrackedDeviceServerDriver;

// Host event records, only ever handed by address; their contents are not declared here.
union VREvent_Data_t;
struct VREvent_t;

// Host interfaces a driver may fetch but never calls: only their pointers are kept.
class IVRSettings;
class IVRDriverLog;
class IVRDriverManager;
class IVRResources;

// --- implemented by the host ---------------------------------------------------------------

// Handed to IServerTrackedDeviceProvider::Init; the way to every other host interface.
class IVRDriverContext {
 public:
  // Slot 0. Returns the interface of that exact version, or null with *peError set.
  virtual void* GetGenericInterface(const char* pchInterfaceVersion, EVRInitError* peError) = 0;

 protected:
  ~IVRDriverContext() = default;
};

// "IVRServerDriverHost_006": device registration and device poses.
class IVRServerDriverHost {
 public:
  // Slot 0. Adds a device; the host later calls pDriver->Activate with its index.
  virtual bool TrackedDeviceAdded(const char* pchDeviceSerialNumber, ETrackedDeviceClass eDeviceClass,
                                  ITrackedDeviceServerDriver* pDriver) = 0;
  // Slot 1. A new pose of device unWhichDevice; unPoseStructSize is sizeof(DriverPose_t).
  virtual void TrackedDevicePoseUpdated(uint32_t unWhichDevice, const DriverPose_t& newPose,
                                        uint32_t unPoseStructSize) = 0;
  // Slots 2 to 5: declared only to keep the slots below where the host has them; the driver
  // never calls them. The host's event type and event structs are not declared here: the
  // event type (a 32-bit enumeration) is an int32_t, and the event data and the event buffer,
  // both handed by address, are opaque.
  virtual void VsyncEvent(double vsyncTimeOffsetSeconds) = 0;                         // slot 2
  virtual void VendorSpecificEvent(uint32_t unWhichDevice, int32_t eventType, const VREvent_Data_t& eventData,
                                   double eventTimeOffset) = 0;                        // slot 3
  virtual bool IsExiting() = 0;                                                        // slot 4
  virtual bool PollNextEvent(VREvent_t* pEvent, uint32_t uncbVREvent) = 0;              // slot 5
  // Slot 6. The host's current poses of devices 0..unTrackedDevicePoseArrayCount-1.
  virtual void GetRawTrackedDevicePoses(float fPredictedSecondsFromNow,
                                        TrackedDevicePose_t* pTrackedDevicePoseArray,
                                        uint32_t unTrackedDevicePoseArrayCount) = 0;

 protected:
  ~IVRServerDriverHost() = default;
};

// "IVRDriverInput_004": input components of a device and their values.
class IVRDriverInput {
 public:
  // Slot 0.
  virtual EVRInputError CreateBooleanComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                               VRInputComponentHandle_t* pHandle) = 0;
  // Slot 1. fTimeOffset: seconds relative to now.
  virtual EVRInputError UpdateBooleanComponent(VRInputComponentHandle_t ulComponent, bool bNewValue,
                                               double fTimeOffset) = 0;
  // Slot 2.
  virtual EVRInputError CreateScalarComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                              VRInputComponentHandle_t* pHandle, EVRScalarType eType,
                                              EVRScalarUnits eUnits) = 0;
  // Slot 3.
  virtual EVRInputError UpdateScalarComponent(VRInputComponentHandle_t ulComponent, float fNewValue,
                                              double fTimeOffset) = 0;

 protected:
  ~IVRDriverInput() = default;
};

// "IVRProperties_001": device properties, read and written in batches.
class IVRProperties {
 public:
  // Slot 0.
  virtual ETrackedPropertyError ReadPropertyBatch(PropertyContainerHandle_t ulContainerHandle,
                                                  PropertyRead_t* pBatch, uint32_t unBatchEntryCount) = 0;
  // Slot 1.
  virtual ETrackedPropertyError WritePropertyBatch(PropertyContainerHandle_t ulContainerHandle,
                                                   PropertyWrite_t* pBatch, uint32_t unBatchEntryCount) = 0;
  // Slot 2. A readable name of a property error; the driver never calls it.
  virtual const char* GetPropErrorNameFromEnum(ETrackedPropertyError error) = 0;
  // Slot 3. k_ulInvalidPropertyContainer for an unknown index.
  virtual PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t nDevice) = 0;

 protected:
  ~IVRProperties() = default;
};

// --- implemented by a driver ---------------------------------------------------------------

// "ITrackedDeviceServerDriver_005": one tracked device of a driver.
class ITrackedDeviceServerDriver {
 public:
  virtual EVRInitError Activate(uint32_t unObjectId) = 0;  // slot 0
  virtual void Deactivate() = 0;                           // slot 1
  virtual void EnterStandby() = 0;                         // slot 2
  virtual void* GetComponent(const char* pchComponentNameAndVersion) = 0;  // slot 3
  virtual void DebugRequest(const char* pchRequest, char* pchResponseBuffer,
                            uint32_t unResponseBufferSize) = 0;  // slot 4
  virtual DriverPose_t GetPose() = 0;                            // slot 5

 protected:
  ~ITrackedDeviceServerDriver() = default;
};

// "IServerTrackedDeviceProvider_004": what a driver library's HmdDriverFactory hands out.
class IServerTrackedDeviceProvider {
 public:
  virtual EVRInitError Init(IVRDriverContext* pDriverContext) = 0;  // slot 0
  virtual void Cleanup() = 0;                                       // slot 1
  virtual const char* const* GetInterfaceVersions() = 0;            // slot 2
  virtual void RunFrame() = 0;                                      // slot 3
  virtual bool ShouldBlockStandbyMode() = 0;                        // slot 4
  virtual void EnterStandby() = 0;                                  // slot 5
  virtual void LeaveStandby() = 0;                                  // slot 6

 protected:
  ~IServerTrackedDeviceProvider() = default;
};

// The one export of a driver library: returns the named interface, or null and *pReturnCode
// (when not null) set to VRInitError_Init_InterfaceNotFound.
using HmdDriverFactoryFn = void* (*)(const char* pInterfaceName, int* pReturnCode);
inline constexpr const char* k_HmdDriverFactoryName = "HmdDriverFactory";

}  // namespace vr
