// Bluetooth LE central: the radio of the first adapter, an LE scan that reports advertised
// names, and GATT access to one opened device. Linux: BlueZ over the system D-Bus
// (DBUS_SYSTEM_BUS_ADDRESS may name another bus). Every call that waits takes a time-out.
//
// Threads: advertisement callbacks come on the central's scan thread; value and link-lost
// callbacks on the platform's bus thread. Once Unsubscribe, Close or the device's destruction
// has returned, none of that device's callbacks runs or will run. Callbacks must not block.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

enum class BleRadioState {
  kNoAdapter,    // the Bluetooth stack runs but has no adapter
  kOff,
  kOn,
  kError,        // the stack answered with an error; see the message
  // No Bluetooth stack here: no system bus, the Bluetooth service absent, failing to start,
  // refused to us or disabled. The message names the cause. Once seen, later checks do not ask
  // the bus to start the service again; they look whether it has come up.
  kUnavailable,
};

enum class BleStatus {
  kSuccess,
  kTimeout,  // the operation did not finish in time and was abandoned
  kFailed,   // refused, link down, or the device went away
};

// Scan states, numbered as callers report them.
enum class BleScanStatus : int { kCreated = 0, kStarted = 1, kStopping = 2, kStopped = 3, kAborted = 4 };

struct BleScanError {
  uint32_t code = 0;     // 0 when the scan started
  std::string message;   // the stack's reason
  BleScanStatus status = BleScanStatus::kCreated;
};

struct BleAdvertisement {
  std::string local_name;
  std::string device_id;  // opaque; passed back to OpenDevice
};

struct BleCharacteristicInfo {
  std::string uuid;  // lower case, 8-4-4-4-12
  std::string handle;
  uint16_t mtu = 0;  // the link's MTU as the stack reports it; 0 when unknown
};

struct BleServiceInfo {
  std::string uuid;  // lower case
  std::vector<BleCharacteristicInfo> characteristics;
};

using BleValueCallback = std::function<void(const std::vector<uint8_t>&)>;

class BleDevice {
 public:
  virtual ~BleDevice() = default;
  virtual bool IsConnected() const = 0;
  // The primary services and their characteristics, read from the device (not a cache).
  virtual BleStatus GetGattServices(std::vector<BleServiceInfo>* services, std::chrono::milliseconds timeout) = 0;
  // Turns notifications on; each notified value goes to on_value.
  virtual BleStatus Subscribe(const std::string& characteristic_handle, BleValueCallback on_value,
                              std::chrono::milliseconds timeout) = 0;
  virtual void Unsubscribe(const std::string& characteristic_handle) = 0;
  // Write without response. kFailed at once when the link is lost while waiting.
  virtual BleStatus WriteWithoutResponse(const std::string& characteristic_handle, const std::vector<uint8_t>& value,
                                         std::chrono::milliseconds timeout) = 0;
  // Ends all callbacks, wakes waiting writes and drops the link. Safe to call twice.
  virtual void Close() = 0;
};

class BleCentral {
 public:
  virtual ~BleCentral() = default;
  // The radio of the first adapter. *error gets the stack's message for kError.
  virtual BleRadioState GetRadioState(std::chrono::milliseconds timeout, std::string* error) = 0;
  // Starts an LE scan. false with *error filled when it could not start. A scan of ours that is
  // running already counts as started.
  virtual bool StartScan(std::function<void(const BleAdvertisement&)> on_advertisement, BleScanError* error) = 0;
  // Stops reporting advertisements and ends the scan this central started, also after a failed
  // StartScan. Does not wait for a callback in progress (it may be the caller).
  virtual void StopScan() = 0;
  // Connects to the device and waits for its services. on_link_lost runs once when the link
  // drops or the device disappears. Null on failure or time-out.
  virtual std::unique_ptr<BleDevice> OpenDevice(const std::string& device_id, std::function<void()> on_link_lost,
                                                std::chrono::milliseconds timeout) = 0;
};

// The system's Bluetooth stack. Never null; with no stack every operation fails cleanly.
std::shared_ptr<BleCentral> CreateBleCentral();

}  // namespace vantrel::platform
