// The device object: connection upkeep and the conversions the program polls.
#include "vantrel/device/vantrel_device.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstring>
#include <stdexcept>

#include "vantrel/common/logger.h"
#include "vantrel/driver_transport/win_ble_transport.h"
#include "vantrel/driver_transport/win_serial_transport.h"

namespace vantrel::device {
namespace {

// The text of a fixed-size field up to its NUL (or its end).
template <size_t N>
std::string Field(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its end without a NUL gives all N characters.
  return std::string(field, strnlen(field, N));
}

LogRateLimiter& VersionLogLimiter() {
  static LogRateLimiter limiter;
  return limiter;
}

// The comparison is lexicographic: (2,9,9) against (3,0,0) is older, and (3,1,1) against (3,1,2)
// is older.
bool Older(int a1, int a2, int a3, int b1, int b2, int b3) {
  return std::tie(a1, a2, a3) < std::tie(b1, b2, b3);
}

}  // namespace

std::shared_ptr<driver_transport::DriverTransport> DefaultTransportFactory(DriverTransportMode mode) {
  // Any mode other than USB gets the BLE transport.
  if (mode == DriverTransportMode::USB) return std::make_shared<driver_transport::WinSerialTransport>();
  return std::make_shared<driver_transport::WinBLETransport>();
}

VantrelDevice::VantrelDevice(bool enabled, DriverTransportMode mode, TransportFactory factory,
                             device_driver::DriverTiming timing)
    : factory_(std::move(factory)),
      driver_(std::make_shared<device_driver::VantrelDriver>(timing)),
      enabled_(enabled),
      mode_(mode) {
  running_ = true;  // last
}

VantrelDevice::~VantrelDevice() { Shutdown(); }

// Hands out a copy of the shared pointer taken under driver_mutex_, so a caller keeps the driver
// alive while using it even if Shutdown clears driver_ meanwhile. Returns null after Shutdown.
std::shared_ptr<device_driver::VantrelDriver> VantrelDevice::Driver() {
  std::lock_guard<std::mutex> lock(driver_mutex_);
  return driver_;
}

void VantrelDevice::Shutdown() {
  bool expected = true;
  // Only the call that flips running_ from true to false goes on, so the destructor and an
  // explicit Shutdown run this once between them.
  if (!running_.compare_exchange_strong(expected, false)) return;
  std::shared_ptr<device_driver::VantrelDriver> driver;
  {
    std::lock_guard<std::mutex> lock(driver_mutex_);
    // The driver is moved out under the lock, and Disconnect runs after the lock is released.
    driver = std::move(driver_);
    driver_.reset();
  }
  if (driver) driver->Disconnect(false);
  driver.reset();  // joins the device thread when this was the last owner
  GetLogger()->log(spdlog::level::info, "Vantrel Device shutdown complete");
}

void VantrelDevice::Stop() {
  if (auto driver = Driver()) driver->Disconnect(false);
}

void VantrelDevice::RefreshDeviceInfo() {
  if (auto driver = Driver()) driver->RefreshDeviceInfo();
}

DeviceState VantrelDevice::GetStatus() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A disabled device reports DeviceConnecting whatever the driver is doing.
    if (!enabled_) return DeviceState::DeviceConnecting;
  }
  auto driver = Driver();
  // The driver's state value is taken as a DeviceState directly.
  const auto state = driver ? static_cast<DeviceState>(driver->GetState()) : DeviceState::Disconnected;
  if (state != DeviceState::Connected) return state;
  std::lock_guard<std::mutex> lock(mutex_);
  // A link the driver calls Connected shows as DeviceConnected until UpdateConnection has read
  // valid device data.
  return confirmed_ ? DeviceState::Connected : DeviceState::DeviceConnected;
}

// Meant to be polled. When connected, it copies the device info fields once the driver has valid
// data. When Disconnected, it clears confirmed_ and starts a new connection through a fresh
// transport for the current mode. Any other state leaves things as they are.
void VantrelDevice::UpdateConnection() {
  auto driver = Driver();
  if (!driver) return;
  const auto state = static_cast<DeviceState>(driver->GetState());
  DriverTransportMode mode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_) return;
    if (state == DeviceState::Connected) {
      QV_API::DeviceData data{};
      // Invalid or missing data changes nothing, and confirmed_ stays false, so the next poll
      // tries again.
      if (driver->GetDeviceData(&data) && data.valid) {
        mac_ = Field(data.mac);
        firmware_version_ = Field(data.firmwareVersion);
        firmware_sha_ = Field(data.firmwareSha);
        hardware_version_ = Field(data.hardwareVersion);
        information_read_ = true;
        confirmed_ = true;
      }
      return;
    }
    if (state != DeviceState::Disconnected) return;
    confirmed_ = false;
    mode = mode_;
  }
  // The factory runs outside mutex_. With no factory, Connect gets a null transport.
  auto transport = factory_ ? factory_(mode) : nullptr;
  driver->Connect(std::move(transport));
}

data_frame::JoystickFrame VantrelDevice::GetJoystickFrame() {
  QV_API::StreamSample sample{};
  // With no connected driver the sample stays zeroed, which gives a neutral frame.
  if (running_) {
    auto driver = Driver();
    if (driver && driver->IsConnected()) driver->GetStreamSample(&sample);
  }
  const int32_t joystick = std::clamp<int32_t>(sample.joystick, -32768, 32767);
  // Each sign has its own divisor so that both ends reach exactly 1, with the axis inverted: 32767
  // gives -1.0, -32768 gives +1.0 and 0 gives zero.
  const float y = joystick >= 0 ? static_cast<float>(-(joystick / 32767.0)) : static_cast<float>(-(joystick / 32768.0));
  data_frame::JoystickFrame frame;
  frame.x = 0.0f;
  frame.y = y;
  frame.sprint = sample.sprint;
  // Example: joystick 33 gives |y| ≈ 0.00101, which is a touch; joystick 32 gives ≈ 0.00098, which
  // is not.
  frame.touch = std::abs(y) > 0.001f;
  frame.value = sample.pulses;
  return frame;
}

int VantrelDevice::SprintButtonMask(int code) {
  switch (code) {
    case 64: return 0x0100;     // LB / L1
    case 128: return 0x0200;    // RB / R1
    case 8192: return 0x0040;   // LS / L3
    case 16384: return 0x0080;  // RS / R3
    case 1: return 0x1000;      // A
    case 2: return 0x2000;      // B
    case 8: return 0x4000;      // X
    case 16: return 0x8000;     // Y
    // An unknown code gets 0x0040, the same mask as 8192.
    default: return 0x0040;
  }
}

int VantrelDevice::GetSprintButtonMask() {
  if (!running_) return 0;
  auto driver = Driver();
  if (!driver || !driver->IsConnected()) return 0;
  return SprintButtonMask(driver->GetSprintButton());
}

std::string VantrelDevice::GetDeviceMac() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Empty until device info has been read once. Nothing here clears information_read_, so the last
  // values read remain after a disconnect.
  return information_read_ ? mac_ : std::string();
}

std::string VantrelDevice::GetHardwareVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return information_read_ ? hardware_version_ : std::string();
}

// The text is split at every dot and must give exactly three integers. "3.1.2" gives 3, 1, 2.
// "3.1" fails on the count, and "3..1" fails on the empty piece. std::stoi skips leading blanks
// and stops at trailing non-digits, so "3.1.2-rc" parses with patch 2. The outputs are written
// only on success.
bool VantrelDevice::ParseVersion(const std::string& text, int* major, int* minor, int* patch) {
  std::vector<int> numbers;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    try {
      numbers.push_back(std::stoi(piece));
    } catch (const std::exception&) {
      // The "%s" is part of the message text. Polled every cycle: the same text logs once a second.
      LogLimited(VersionLogLimiter(), spdlog::level::err, "Invalid version segment: %s", "segment:" + text);
      return false;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (numbers.size() != 3) {
    // The "segment:" and "format:" prefixes give the two failure kinds different keys for the same
    // text.
    LogLimited(VersionLogLimiter(), spdlog::level::err, "Invalid version format: %s", "format:" + text);
    return false;
  }
  *major = numbers[0];
  *minor = numbers[1];
  *patch = numbers[2];
  return true;
}

// Reads the driver's current device data without checking its valid flag, and records the version
// and sha as checked. It then compares them with what SetLatestFirmware stored. The four bool
// pointers must be non-null. Returns true only when both version and sha equal the latest.
bool VantrelDevice::CheckFirmwareVersion(bool* too_old, bool* update_available, bool* version_current,
                                         bool* sha_current, char* version_text, size_t version_text_size) {
  auto driver = Driver();
  QV_API::DeviceData data{};
  if (!driver || !driver->GetDeviceData(&data)) return false;
  const std::string version = Field(data.firmwareVersion);
  const std::string sha = Field(data.firmwareSha);
  if (version_text && version_text_size > 0) {
    // Example: version "3.1.2" with a 4-byte buffer copies "3.1" and a NUL.
    const size_t n = std::min(version.size(), version_text_size - 1);
    std::memcpy(version_text, version.data(), n);
    version_text[n] = '\0';
  }
  std::string latest_version, latest_sha;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    checked_version_ = version;
    checked_sha_ = sha;
    latest_version = latest_version_;
    latest_sha = latest_sha_;
  }
  int major = 0, minor = 0, patch = 0;
  if (!ParseVersion(version, &major, &minor, &patch)) return false;
  *too_old = Older(major, minor, patch, 3, 0, 0);
  // Without a known latest version and sha, only *too_old is set.
  if (latest_version.empty() || latest_sha.empty()) return false;
  *version_current = version == latest_version;
  *sha_current = sha == latest_sha;
  *update_available = !(*version_current && *sha_current) && !Older(major, minor, patch, 3, 1, 2);
  return *version_current && *sha_current;
}

std::shared_ptr<device_driver::VantrelDriver> VantrelDevice::GetDriver() {
  // Null after Shutdown.
  return running_ ? Driver() : nullptr;
}

DriverTransportMode VantrelDevice::GetTransportMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

// The new mode is stored and the current link dropped. The next UpdateConnection sees Disconnected
// and builds a transport for the new mode.
void VantrelDevice::Reconnect(DriverTransportMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode == DriverTransportMode::Bluetooth) {
    GetLogger()->log(spdlog::level::info, "Reconnecting driver into BLE mode");
  } else if (mode == DriverTransportMode::USB) {
    GetLogger()->log(spdlog::level::info, "Reconnecting driver into Serial mode");
  } else {
    GetLogger()->log(spdlog::level::err, "Unknown driver transport mode, Reconnect failed");
    return;
  }
  mode_ = mode;
  // Driver() takes driver_mutex_ while mutex_ is held. Nothing in this file takes the two in the
  // other order.
  if (auto driver = Driver()) driver->Disconnect(false);
}

bool VantrelDevice::IsBluetoothDisabled() {
  auto driver = Driver();
  return driver && driver->IsBluetoothDisabled();
}

void VantrelDevice::SetLatestFirmware(std::string version, std::string sha, std::vector<std::string> changelog) {
  std::lock_guard<std::mutex> lock(mutex_);
  latest_version_ = std::move(version);
  latest_sha_ = std::move(sha);
  changelog_ = std::move(changelog);
}

std::vector<std::string> VantrelDevice::GetChangelog() {
  std::lock_guard<std::mutex> lock(mutex_);
  return changelog_;
}

std::string VantrelDevice::GetLatestFirmwareVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_version_;
}

std::string VantrelDevice::GetLatestFirmwareSha() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_sha_;
}

// A polled state machine that returns true when finished, with *success set, and false while an
// update runs. The first call starts the update. Calls during the update report progress. The
// first call after the driver stops reporting progress reads the code the completion stored, where
// 0 means success.
bool VantrelDevice::HandleOTAUpdate(const std::vector<uint8_t>* image, float* progress, bool* success) {
  auto driver = Driver();
  if (!driver) {
    *success = false;
    *progress = 0.0f;
    return true;
  }
  // This check comes before update_started_ so that, while the update runs, only progress is
  // reported.
  if (driver->IsOTAInProgress()) {
    *progress = driver->GetOTAProgress();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (update_started_) {
      update_started_ = false;
      // Holds the code from the completion, or -1 if the completion never ran.
      const int result = update_result_->load();
      if (result != 0) {
        GetLogger()->error("OTA failed with error code: {}", result);
        *success = false;
        *progress = 0.0f;
      } else {
        GetLogger()->log(spdlog::level::info, "OTA Update complete");
        *success = true;
        *progress = 1.0f;
      }
      return true;
    }
    update_started_ = true;
  }
  *update_result_ = -1;
  *progress = 0.0f;
  // The driver only reads the image.
  driver->CommandOTAUpdate(const_cast<std::vector<uint8_t>*>(image),
                           [result = update_result_](int code) { *result = code; });
  return false;
}

}  // namespace vantrel::device
