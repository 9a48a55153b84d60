// VantrelDriver: the command operations, request packing and reply handling.
#include <cstring>

#include "driver_internal.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/device_driver/vantrel_driver.h"
#include "vantrel/qv_api/commands.h"

namespace vantrel::device_driver {

using detail::kSource;
using detail::LogFixed;

namespace {

// Copies the record's raw object bytes, sizeof(Record) of them. A null record gives an empty
// payload, which RecordFrom later rejects, so the request ends up empty.
template <class Record>
std::vector<uint8_t> RecordBytes(const Record* record) {
  if (record == nullptr) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  return std::vector<uint8_t>(bytes, bytes + sizeof(Record));
}

template <class Record>
bool RecordFrom(const std::vector<uint8_t>& payload, Record* out) {
  // A payload shorter than the record fails and leaves *out untouched; extra bytes are ignored.
  if (payload.size() < sizeof(Record)) return false;
  std::memcpy(out, payload.data(), sizeof(Record));
  return true;
}

std::shared_ptr<DriverCommand> Make(int32_t type, std::function<void(void*)> callback,
                                    std::vector<uint8_t> payload = {}) {
  // The callback gets a void pointer to the reply object that OnResponse builds for this command
  // type.
  auto command = std::make_shared<DriverCommand>();
  command->type = type;
  command->payload = std::move(payload);
  command->callback = std::move(callback);
  return command;
}

// Completion for the commands whose reply is a code.
std::function<void(void*)> CodeCompletion(std::function<void(int)> callback) {
  return [callback = std::move(callback)](void* code) {
    // OnResponse passes the address of an int for every command that uses this completion.
    if (callback) callback(*static_cast<int*>(code));
  };
}

template <class Record>
std::function<void(void*)> RecordCompletion(std::function<void(Record*)> callback) {
  return [callback = std::move(callback)](void* record) {
    if (callback) callback(static_cast<Record*>(record));
  };
}

}  // namespace

void VantrelDriver::CommandStartStream(std::function<void(int)> callback) {
  // The flag is set when the command is queued, not when the reply arrives, so repeated starts do
  // nothing until a stop.
  if (streaming_.exchange(true)) return;
  EnqueueCommand(Make(StartStream, CodeCompletion(std::move(callback))));
}

void VantrelDriver::CommandStopStream(std::function<void(int)> callback) {
  if (!streaming_.exchange(false)) return;
  // Runs only when streaming_ was true.
  if (TransportName() == "WIRED") {
    // Over USB the stream is polled: nothing to stop on the sensor.
    if (callback) callback(0);
    return;
  }
  EnqueueCommand(Make(StopStream, CodeCompletion(std::move(callback))));
}

void VantrelDriver::CommandGetDevice(std::function<void(DeviceData*)> callback) {
  {
    std::lock_guard data(data_mutex_);
    // Marks the request pending, with its time, before queuing; OnDeviceInfo clears it on the
    // reply.
    device_request_pending_ = true;
    device_request_time_ = std::chrono::steady_clock::now();
  }
  // The completion captures this, so it relies on the driver still existing when the reply comes.
  EnqueueCommand(Make(GetDevice, [this, callback = std::move(callback)](void* record) {
    OnDeviceInfo(static_cast<DeviceData*>(record), callback);
  }));
}

void VantrelDriver::CommandGetCurve(std::function<void(CurveData*)> callback) {
  EnqueueCommand(Make(GetCurve, [this, callback = std::move(callback)](void* record) {
    auto* curve = static_cast<CurveData*>(record);
    {
      std::lock_guard data(data_mutex_);
      // The curve is cached before the caller's callback runs.
      last_curve_ = *curve;
      last_curve_present_ = true;
    }
    if (callback) callback(curve);
  }));
}

void VantrelDriver::CommandSetCurve(CurveData* curve, std::function<void(int)> callback) {
  EnqueueCommand(Make(SetCurve, CodeCompletion(std::move(callback)), RecordBytes(curve)));
}

void VantrelDriver::CommandGetProfile(std::function<void(ProfileData*)> callback) {
  EnqueueCommand(Make(GetProfile, RecordCompletion(std::move(callback))));
}

void VantrelDriver::CommandSetProfile(ProfileData* profile, std::function<void(int)> callback) {
  EnqueueCommand(Make(SetProfile, CodeCompletion(std::move(callback)), RecordBytes(profile)));
}

void VantrelDriver::CommandGetBootMode(std::function<void(BootMode*)> callback) {
  EnqueueCommand(Make(GetBootMode, RecordCompletion(std::move(callback))));
}

void VantrelDriver::CommandSetBootMode(BootMode* mode, std::function<void(int)> callback) {
  EnqueueCommand(Make(SetBootMode, CodeCompletion(std::move(callback)), RecordBytes(mode)));
}

void VantrelDriver::CommandGetFilesystem(std::function<void(const std::string*)> callback) {
  EnqueueCommand(Make(GetFilesystem, [callback = std::move(callback)](void* bytes) {
    // The callback gets the reply bytes as a string; a null pointer skips it.
    if (bytes == nullptr) return;
    const auto* raw = static_cast<const std::vector<uint8_t>*>(bytes);
    const std::string listing(raw->begin(), raw->end());
    if (callback) callback(&listing);
  }));
}

// The first switch picks the buffer size for each type, and an unknown type leaves the request
// empty. The second switch fills the zeroed buffer through the QV_API packers. A Set command whose
// payload is shorter than its record leaves the buffer zeroed, which gives an empty request.
void VantrelDriver::PackCommand(const CommandPtr& command, std::vector<uint8_t>& request) {
  try {
    request.clear();
    if (!command) return;
    size_t size = 0;
    switch (command->type) {
      case StartStream: case StopStream: case SetBootMode: case GetFilesystem: size = 32; break;
      case GetDevice: size = 256; break;
      case GetCurve: case GetProfile: case GetBootMode: size = 16; break;
      case SetCurve: case SetProfile: size = 1024; break;
      default:
        GetLogger()->warn("Unknown command type {} in PackCommand", command->type);
        return;
    }
    request.assign(size, 0);
    char* buffer = reinterpret_cast<char*>(request.data());
    switch (command->type) {
      // The second flag is true only on the WIRED transport.
      case StartStream: QV_API::PackSetStream(buffer, size, true, TransportName() == "WIRED", true); break;
      case StopStream: QV_API::PackSetStream(buffer, size, false, false, false); break;
      case GetDevice: QV_API::PackGetDevice(buffer, size, kGetDeviceClient, kGetDeviceVersion); break;
      case GetCurve: QV_API::PackGetCurve(buffer, size); break;
      case GetProfile: QV_API::PackGetProfiles(buffer, size); break;
      case GetBootMode: QV_API::PackGetBootMode(buffer, size); break;
      case SetCurve: {
        CurveData curve{};
        if (RecordFrom(command->payload, &curve)) QV_API::PackSetCurve(buffer, size, curve);
        break;
      }
      case SetProfile: {
        ProfileData profile{};
        if (RecordFrom(command->payload, &profile)) QV_API::PackSetProfiles(buffer, size, profile);
        break;
      }
      case SetBootMode: {
        BootMode mode{};
        if (RecordFrom(command->payload, &mode)) QV_API::PackSetBootMode(buffer, size, mode);
        break;
      }
      case GetFilesystem: {
        std::vector<uint8_t> listing;
        QV_API::PackGetFilesystem(listing);
        // At most size - 1 bytes, 31 here, are copied, so the last byte stays zero.
        std::memcpy(buffer, listing.data(), std::min(listing.size(), size - 1));
        break;
      }
      default: break;
    }
    // The request is cut to the text before the first NUL byte; a packer that writes 12 characters
    // into 32 bytes leaves a 12-byte request.
    request.resize(std::strlen(buffer));
  } catch (...) {
    // The request keeps whatever state it had when the exception was thrown.
    CatchLadder(kSource, 775, "PackCommand");
  }
}

// Returns false when the reply can't be read as this command's answer, as the GetFilesystem log
// says it will ask again. It returns true otherwise, including when there is no command or
// callback and after an exception.
bool VantrelDriver::OnResponse(const CommandPtr& command, const std::vector<uint8_t>& reply) {
  try {
    if (!command || !command->callback) return true;
    std::string text(reply.begin(), reply.end());
    switch (command->type) {
      case StartStream: {
        // On WIRED, the StartStream reply is tested as a stream data line, and that result is
        // passed as the code; elsewhere it is a reply code.
        int code = TransportName() == "WIRED" ? QV_API::IsStreamDataLine(text.c_str())
                                              : static_cast<int>(QV_API::ParseReplyCode(text.c_str()));
        command->callback(&code);
        return true;
      }
      case StopStream: case SetCurve: case SetProfile: case SetBootMode: {
        int code = QV_API::ParseReplyCode(text.c_str());
        command->callback(&code);
        return true;
      }
      case GetDevice: {
        // The record is a local passed by pointer, so callbacks must copy whatever they keep
        // before OnResponse returns.
        DeviceData record{};
        if (QV_API::UnpackDeviceData(text.c_str(), &record) == 0) {
          command->callback(&record);
        } else {
          GetLogger()->error("Failed to Unpack Device Data: {}", 1);
          return false;
        }
        return true;
      }
      case GetCurve: {
        CurveData record{};
        if (const int r = QV_API::UnpackCurve(text.c_str(), &record); r != 0) {
          GetLogger()->error("Failed to Unpack Curve Data: {}", r);
          return false;
        }
        command->callback(&record);
        return true;
      }
      case GetProfile: {
        ProfileData record{};
        if (const int r = QV_API::UnpackProfile(text.c_str(), &record); r != 0) {
          GetLogger()->error("Failed to Unpack Profile Data: {}", r);
          return false;
        }
        command->callback(&record);
        return true;
      }
      case GetBootMode: {
        BootMode record{};
        if (const int r = QV_API::UnpackBootMode(text.c_str(), &record); r != 0) {
          GetLogger()->error("Failed to Unpack Boot Mode: {}", r);
          return false;
        }
        command->callback(&record);
        return true;
      }
      case GetFilesystem: {
        // Believed only when it is a listing: a status word or a misplaced reply would read as
        // a sensor without files.
        if (!QV_API::ParseFileListing(text, nullptr)) {
          GetLogger()->error("Not a file listing ({} bytes), asking again", text.size());
          return false;
        }
        // The reply is copied into a vector because the completion reads its argument as a vector
        // pointer.
        std::vector<uint8_t> bytes = reply;
        command->callback(&bytes);
        return true;
      }
      default:
        GetLogger()->warn("Unknown command type {} in OnResponse", command->type);
        return true;
    }
  } catch (...) {
    CatchLadder(kSource, 866, "OnResponse");
  }
  return true;
}

// Stores the info with its time and clears the pending flag, then notifies on_device_data_. The
// record's mode decides streaming: "GATT" starts the stream, which does nothing if it already
// runs, and any other mode only logs a warning. The caller's callback runs last.
void VantrelDriver::OnDeviceInfo(DeviceData* record, const std::function<void(DeviceData*)>& callback) {
  {
    std::lock_guard data(data_mutex_);
    device_info_ = *record;
    device_info_valid_ = true;
    device_request_pending_ = false;
    device_info_time_ = std::chrono::steady_clock::now();
  }
  if (on_device_data_) on_device_data_(record);
  if (std::strcmp(record->mode, "GATT") == 0) {
    // A null callback is accepted because CodeCompletion checks it before the call.
    CommandStartStream(nullptr);
  } else {
    LogFixed(spdlog::level::warn, "Device is in Driver mode, will not stream data.");
  }
  if (callback) callback(record);
}

}  // namespace vantrel::device_driver
