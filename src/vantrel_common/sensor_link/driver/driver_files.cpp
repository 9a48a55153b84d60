// VantrelDriver: file transfer (chunked reads and writes) and firmware flashing.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "driver_internal.h"
#include "vantrel/common/enums.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/device_driver/vantrel_driver.h"
#include "vantrel/qv_api/commands.h"
#include "vantrel/sensor_link/disk_file_codec.h"

namespace vantrel::device_driver {

using detail::kSource;
using detail::LogFixed;

namespace {

constexpr int kConnected = static_cast<int>(DeviceState::Connected);
constexpr std::string_view kEndMarker = "|EOF";

// The file name, one NUL, then the data.
std::vector<uint8_t> PackFileRequest(const std::string& name, const std::string& data) {
  std::vector<uint8_t> payload(name.begin(), name.end());
  payload.push_back(0);
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

std::string NameOf(const std::vector<uint8_t>& payload) {
  return std::string(payload.begin(), std::find(payload.begin(), payload.end(), uint8_t{0}));
}

}  // namespace

// Drops the end reason, so a refused, failed or undecodable read gives the callback the same null
// or text it gets from CommandReadFileWithEnd.
void VantrelDriver::CommandReadFile(const std::string& name, std::function<void(const std::string*)> callback) {
  CommandReadFileWithEnd(name, [callback = std::move(callback)](const std::string* text, FileReadEnd) {
    if (callback) callback(text);
  });
}

void VantrelDriver::CommandReadFileWithEnd(const std::string& name,
                                           std::function<void(const std::string*, FileReadEnd)> callback) {
  // The payload carries only the name and a NUL; HandleReadFile takes the name back out with
  // NameOf and builds the READ and RNEXT requests itself.
  auto command = std::make_shared<DriverCommand>();
  command->type = ReadFile;
  command->payload = PackFileRequest(name, "");
  // The handler passes the collected bytes, or null with the end in `read_end`.
  command->callback = [callback = std::move(callback), command = command.get()](void* bytes) {
    if (!callback) return;
    const auto* stored = static_cast<const std::vector<uint8_t>*>(bytes);
    if (stored == nullptr) {
      callback(nullptr, command->read_refused ? FileReadEnd::kRefused : FileReadEnd::kFailed);
      return;
    }
    std::string text;
    QV_API::DecodeFileBytes(stored, &text);
    // Decoding to empty text from non-empty bytes is reported as kUndecodable, while an empty
    // stored file gives empty text with kWhole.
    callback(&text, text.empty() && !stored->empty() ? FileReadEnd::kUndecodable : FileReadEnd::kWhole);
  };
  EnqueueCommand(std::move(command));
}

void VantrelDriver::CommandWriteFile(const std::string& name, const std::string& content,
                                     std::function<void(int)> callback) {
  // Encoded once in full here; HandleWriteFile later cuts the encoded text into chunks, so the
  // sensor only ever receives encoded data.
  const std::string encoded = QV_API::EncodeQVDiskfile(content);
  if (encoded.empty() && !content.empty()) {
    // Never send an empty file in place of content that failed to encode.
    GetLogger()->error("Failed to encode file {}, not written", name);
    if (callback) callback(QV_API::ERR_FILE);
    return;
  }
  auto command = std::make_shared<DriverCommand>();
  command->type = WriteFile;
  command->payload = PackFileRequest(name, encoded);
  command->callback = [callback = std::move(callback)](void* code) {
    if (callback) callback(*static_cast<int*>(code));
  };
  EnqueueCommand(std::move(command));
}

// A null firmware leaves image unset; FlashFirmware then stops at its image check and clears the
// flag.
void VantrelDriver::CommandOTAUpdate(std::vector<uint8_t>* firmware, std::function<void(int)> callback) {
  auto command = std::make_shared<DriverCommand>();
  command->type = OTAUpdate;
  // The driver's own copy outlives every use while flashing, whatever the caller does with its
  // vector (the program may end during a flash).
  if (firmware != nullptr) command->image = std::make_shared<const std::vector<uint8_t>>(*firmware);
  command->callback = [callback = std::move(callback)](void* code) {
    if (callback) callback(*static_cast<int*>(code));
  };
  {
    std::lock_guard lock(queue_mutex_);
    // Only a connected sensor can be flashed; queued for a later connect, the update would hold
    // the firmware flag (and so drop every command) while nothing connects.
    if (state_.load() == kConnected) {
      // Set under the same lock that EnqueueCommand checks, so no command can be queued between
      // the clear and the push; from then on every EnqueueCommand drops its command.
      ota_in_progress_ = true;
      queue_.clear();
      // Pushed directly rather than through EnqueueCommand, which would drop it because the flag
      // is already set.
      queue_.push_back(std::move(command));
      queue_cv_.notify_one();
      return;
    }
  }
  LogFixed(spdlog::level::err, "Firmware update refused: the sensor is not connected");
  int code = QV_API::ERR_COMM;
  // Runs on the caller's thread, before CommandOTAUpdate returns.
  command->callback(&code);
}

void VantrelDriver::ClearFirmwareFlag() {
  std::lock_guard lock(queue_mutex_);
  ota_in_progress_ = false;
}

void VantrelDriver::HandleReadFile(const CommandPtr& command) {
  try {
    if (!command || command->type != ReadFile) {
      LogFixed(spdlog::level::err, "Invalid command received in HandleReadFile");
      return;
    }
    // A payload without a NUL yields the whole payload as the name.
    const std::string name = NameOf(command->payload);
    // Every failure path goes through this, so read_refused is always set before the null
    // callback; only a refused first READ passes refused=true.
    const auto fail = [&](const std::string& why, bool refused = false) {
      GetLogger()->error("File read of {} failed: {}", name, why);
      command->read_refused = refused;
      if (command->callback) command->callback(nullptr);
    };
    const auto deadline = std::chrono::steady_clock::now() + timing_.file_read_limit;
    std::vector<uint8_t> collected;
    bool first = true;
    bool answering_read = false;  // the reply is the one to the "READ" itself
    int empty_pieces = 0;
    while (running_ && state_.load() == kConnected) {
      if (!TransportUsable(CurrentTransport())) Disconnect(false);
      std::vector<uint8_t> request;
      // The first request is READ and every later one is RNEXT, so the sensor sends the file piece
      // by piece.
      const int packed = first ? QV_API::PackReadFile(request, name) : QV_API::PackReadNextFile(request, name);
      answering_read = first;
      first = false;
      if (packed != 0) return fail("the name cannot be sent");
      std::vector<uint8_t> reply;
      // A lost link disconnects and so ends the loop.
      SendCommand(command, request, &reply, true, true, true);
      const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
      // The marker is only looked for in replies of at least four bytes, the length of "|EOF". For
      // example, a reply "QUJD|EOF" gives marker 4 and piece "QUJD".
      const size_t marker = reply.size() >= 4 ? text.find(kEndMarker) : std::string_view::npos;
      const std::string_view piece = text.substr(0, marker);
      // Stored files are Base64, which holds no error word: the sensor refused the read.
      if (QV_API::IsErrorWord(piece)) {
        const int code = QV_API::ParseReplyCode(std::string(piece).c_str());
        // Only the reply to the first READ can mark the file as missing; an error word on an RNEXT
        // ends as kFailed.
        const bool no_such_file = answering_read && (code == QV_API::ERR_FILE || code == QV_API::ERR_FS_OPEN);
        return fail(fmt::format("the sensor answered {}", piece), no_such_file);
      }
      if (marker != std::string_view::npos) {
        // Only the bytes before the marker are kept, so "|EOF" and anything after it never reach
        // the decoder.
        collected.insert(collected.end(), reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(marker));
        if (command->callback) command->callback(&collected);
        return;
      }
      // A piece that is empty or holds only CR and LF counts as empty; any piece with content
      // resets the count to zero.
      empty_pieces = piece.find_first_not_of("\r\n") == std::string_view::npos ? empty_pieces + 1 : 0;
      if (empty_pieces >= kMaxEmptyReadPieces) {
        return fail(fmt::format("{} pieces in a row brought nothing", empty_pieces));
      }
      // The whole reply is appended, including any CR or LF, because no marker was found in it.
      collected.insert(collected.end(), reply.begin(), reply.end());
      // Together with the size cap and the deadline, this bounds a read whose end marker never
      // arrives.
      if (collected.size() > kMaxFileReadBytes) {
        return fail(fmt::format("no end marker within {} bytes", kMaxFileReadBytes));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail(fmt::format("no end marker within {} ms", timing_.file_read_limit.count()));
      }
    }
  } catch (...) {
    CatchLadder(kSource, 1005, "HandleReadFile");
  }
}

void VantrelDriver::HandleWriteFile(const CommandPtr& command, size_t chunk_size) {
  try {
    if (!command || command->type != WriteFile) {
      LogFixed(spdlog::level::err, "Invalid command received in HandleWriteFile");
      return;
    }
    const std::string name = NameOf(command->payload);
    // The min keeps the start inside the payload when no NUL follows the name; the data is then
    // empty.
    const size_t data_start = std::min(name.size() + 1, command->payload.size());
    const std::string data(command->payload.begin() + static_cast<std::ptrdiff_t>(data_start), command->payload.end());
    size_t offset = 0;
    bool first = true;
    const auto complete = [&](int code) {
      if (command->callback) command->callback(&code);
    };
    while (running_) {
      // Losing the link ends the write without calling the callback.
      if (state_.load() != kConnected) return;
      if (!TransportUsable(CurrentTransport())) Disconnect(false);
      // Example: with 600 bytes of data and the 256-byte chunk size from HandleNextCommand, the
      // chunks are 256, 256 and 88. Empty data sends one WRITE with an empty chunk, and since
      // offset 0 >= 0 the write completes OK.
      const std::string chunk = data.substr(offset, std::min(chunk_size, data.size() - offset));
      std::vector<uint8_t> request;
      const int packed =
          first ? QV_API::PackWriteFile(request, name, chunk) : QV_API::PackWriteNextFile(request, name, chunk);
      first = false;
      if (packed != 0) {
        complete(QV_API::ERR_PARAM);
        return;
      }
      std::vector<uint8_t> reply;
      if (const int r = SendCommand(command, request, &reply, true, true, true); r != QV_API::OK) {
        GetLogger()->error("Transport error during file write {}", r);
        complete(r);
        return;
      }
      const std::string text(reply.begin(), reply.end());
      // Each chunk has to be acknowledged with OK before the next one is sent; any other code
      // stops the write.
      if (const int code = QV_API::ParseReplyCode(text.c_str()); code != QV_API::OK) {
        GetLogger()->error("Device returned error during file write: {}", code);
        complete(code);
        return;
      }
      offset += chunk.size();
      if (offset >= data.size()) {
        complete(QV_API::OK);
        return;
      }
    }
  } catch (...) {
    CatchLadder(kSource, 1078, "HandleWriteFile");
  }
}

void VantrelDriver::HandleOTAUpdate(const CommandPtr& command) {
  try {
    // FlashFirmware clears the flag itself on each path that returns, so this only covers an
    // exception.
    FlashFirmware(command);
  } catch (...) {
    // The flag must not outlive the flashing, or every later command would be dropped.
    ClearFirmwareFlag();
    // Rethrown so that HandleNextCommand's catch ladder still logs the error.
    throw;
  }
}

void VantrelDriver::StopStreamForFlashing() {
  // At once, not through the queue.
  auto stop = std::make_shared<DriverCommand>();
  stop->type = StopStream;
  std::vector<uint8_t> request;
  // Sent directly from the device thread, which is busy flashing and so cannot serve the queue.
  PackCommand(stop, request);
  std::vector<uint8_t> reply;
  if (const int r = SendCommand(stop, request, &reply, true, true, true); r != QV_API::OK) {
    GetLogger()->warn("Stop stream failed in HandleOTAUpdate ({})", r);
  }
  // The driver knows the stream is off, and the last sample is not served as live meanwhile.
  streaming_ = false;
  std::lock_guard data(data_mutex_);
  sample_present_ = false;
}

void VantrelDriver::FlashFirmware(const CommandPtr& command) {
  {
    std::lock_guard lock(queue_mutex_);
    // Drops anything already queued again before flashing starts.
    queue_.clear();
  }
  const auto complete = [&](int code) {
    if (command && command->callback) command->callback(&code);
  };
  if (!command) {
    LogFixed(spdlog::level::err, "HandleOTAUpdate failed: Missing or invalid firmware buffer pointer.");
    ClearFirmwareFlag();
    return;
  }
  // Held for the whole flash, so the image outlives every use even when the command is dropped.
  const std::shared_ptr<const std::vector<uint8_t>> image = command->image;
  if (image == nullptr || image->empty()) {
    LogFixed(spdlog::level::err, "HandleOTAUpdate failed: Firmware buffer pointer is null or empty.");
    ClearFirmwareFlag();
    return;
  }

  // Read before StopStreamForFlashing sets streaming_ to false; otherwise a refused flash would
  // never restart the stream.
  const bool was_streaming = streaming_.load();
  StopStreamForFlashing();
  // After a refused flash the sensor is not streaming: start it again.
  const auto restart_stream = [&] {
    if (was_streaming) CommandStartStream(nullptr);
  };

  ota_progress_ = 0;
  int chunk_counter = 0;
  const std::string name = TransportName();
  // WIRED sends 1024-byte chunks with no newline appended; every other transport sends 512-byte
  // chunks with a newline. Example: a 3000-byte image over WIRED goes as 1024, 1024 and 952.
  const size_t chunk_size = name == "WIRED" ? 1024 : 512;
  const bool append_newline = name != "WIRED";
  const size_t total = image->size();
  size_t sent = 0;
  // The enum's order, Begin, Data and End, is the index into both message tables below.
  enum class Phase { kBegin, kData, kEnd } phase = Phase::kBegin;
  static constexpr const char* kTransportErrors[] = {"Transport error during Begin OTA Update {}",
                                                     "Transport error during OTA Update {}",
                                                     "Transport error during End OTA Update {}"};
  static constexpr const char* kDeviceErrors[] = {"Device returned error during Begin OTA Update {}",
                                                  "Device returned error during OTA Update {}",
                                                  "Device returned error during End OTA Update {}"};
  const std::vector<uint8_t> end_request = {'E', 'N', 'D', ' ', 'O', 'T', 'A', '\n'};

  while (running_) {
    if (state_.load() != kConnected) break;
    if (!TransportUsable(CurrentTransport())) {
      Disconnect(false);
      continue;  // ends at the state check; nothing is sent without a link
    }
    std::vector<uint8_t> request;
    switch (phase) {
      case Phase::kBegin: request = {'B', 'E', 'G', 'I', 'N', ' ', 'O', 'T', 'A', '\n'}; break;
      case Phase::kData: {
        const size_t count = std::min(chunk_size, total - sent);
        request.assign(image->begin() + static_cast<std::ptrdiff_t>(sent),
                       image->begin() + static_cast<std::ptrdiff_t>(sent + count));
        sent += count;
        break;
      }
      case Phase::kEnd: request = end_request; break;
    }
    std::vector<uint8_t> reply;
    // auto_disconnect is false so that a failure can still try END OTA on the link before this
    // code disconnects.
    const int r = SendCommand(command, request, &reply, true, append_newline, false);
    const int phase_index = static_cast<int>(phase);
    if (r != QV_API::OK) {
      GetLogger()->error("OTA Update failed at {}%, chunk #{}", ota_progress_.load() * 100.0f, chunk_counter);
      GetLogger()->error(fmt::runtime(kTransportErrors[phase_index]), r);
      // END OTA is only tried when the transport still reports a connection; its reply is ignored.
      if (const Transport transport = CurrentTransport(); transport && transport->IsConnected()) {
        LogFixed(spdlog::level::warn, "No OTA response received; sending END OTA to reset device state");
        std::vector<uint8_t> ignored;
        SendCommand(command, end_request, &ignored, true, append_newline, false);
      }
      complete(r);
      ClearFirmwareFlag();
      Disconnect(false);
      return;
    }
    const std::string text(reply.begin(), reply.end());
    if (const int code = QV_API::ParseReplyCode(text.c_str()); code != QV_API::OK) {
      GetLogger()->error(fmt::runtime(kDeviceErrors[phase_index]), code);
      complete(code);
      ClearFirmwareFlag();
      // Only a device refusal restarts the stream; a transport error disconnects instead.
      restart_stream();
      return;
    }
    if (phase == Phase::kBegin) {
      phase = Phase::kData;
      ++chunk_counter;
    } else if (phase == Phase::kData) {
      if (sent < total) {
        // Example: a 3000-byte image over WIRED gives 1024/3000 ≈ 0.34 after the first chunk. The
        // last chunk moves straight to kEnd, and the value 1.0 is only set once END OTA is
        // accepted.
        ota_progress_ = std::min(static_cast<float>(sent) / static_cast<float>(total), 1.0f);
        ++chunk_counter;
      } else {
        phase = Phase::kEnd;
      }
    } else {
      // The callback is called while the progress is still 1.0, and the progress is reset to 0
      // after the disconnect.
      ota_progress_ = 1.0f;
      complete(QV_API::OK);
      ClearFirmwareFlag();
      Disconnect(false);
      ota_progress_ = 0;
      return;
    }
  }
  // Link lost or driver shutting down: no completion, no disconnect.
  ClearFirmwareFlag();
}

}  // namespace vantrel::device_driver
