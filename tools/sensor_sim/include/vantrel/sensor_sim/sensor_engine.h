// The stand-in sensor's protocol engine: request text in, reply text out. Knows nothing of
// framing or links; the USB side (usb_sensor_sim.h) and a Bluetooth LE side wrap it.
// Thread-safe: the link thread drives it while tests read its state.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/sensor_sim/firmware_image.h"
#include "vantrel/sensor_sim/speed_script.h"

namespace vantrel::sensor_sim {

struct SensorIdentity {
  std::string mac = "AA:BB:CC:DD:EE:01";
  std::string firmware_version = "1.0.0";
  std::string firmware_sha = "abc1234";
  std::string hardware_version = "HW2";
  std::string mode = "GATT";  // boot mode the sensor runs in
};

struct EngineOptions {
  SensorIdentity identity;
  SpeedScript speed = SpeedScript::Constant(0);
  size_t ota_chunk_size = 1024;  // 1024 over USB, 512 over Bluetooth LE
  size_t read_piece_size = 200;  // bytes of file text per READ/RNEXT reply
  bool seed_files = true;        // start with Curves.txt, Profiles.txt and ActivityLog.txt
  // The file space: a write that would make a file's stored text longer is answered
  // "ERR_SHORT_WRITE" and leaves what the earlier chunks wrote.
  size_t max_file_size = 64 * 1024;
  // The whole file space (the stored texts of all files together; 0: no bound beyond a file's):
  // a write that would take them past it is answered "ERR_SHORT_WRITE", as a full sensor does,
  // and leaves what the earlier chunks wrote. Room comes back as files shrink.
  size_t storage = 0;
};

class SensorEngine {
 public:
  explicit SensorEngine(EngineOptions options);

  // One request line (without its line end) at `now_s` seconds of the sensor's clock. The
  // reply payload, or nullopt when the request is not answered (unknown requests are).
  std::optional<std::string> HandleLine(std::string_view line, double now_s);

  // Firmware data phase: between an acknowledged "BEGIN OTA" and the last chunk, requests are
  // raw chunks. Returns the length of the next chunk given the bytes received so far, or 0
  // while more bytes are needed to tell (the image header is still incomplete).
  bool InOtaData() const;
  size_t NextOtaChunkLength(std::string_view buffered) const;
  std::string HandleOtaChunk(std::string_view chunk);

  // One streamed data line: "<joystick>,<sprint>,<pulses>,<revolutions>,", the joystick value
  // from the active curve (dead zone and invertyaxis applied: walking forward is negative on a
  // curve that is not inverted, as on the factory curve).
  std::string DataLine(double now_s);

  // Back to power-on state (stream off, firmware phase reset); files, curve, profile and a
  // newly flashed version stay, as on a real restart. The boot mode takes effect here.
  void Restart();

  void SetSpeed(SpeedScript speed);

  // For tests and the command line.
  bool Streaming() const;
  SensorIdentity Identity() const;
  std::string ActiveCurveText() const;
  std::string ActiveProfileText() const;
  std::string BootModeText() const;
  std::optional<std::string> File(const std::string& name) const;  // by full or cut name
  void PutFile(const std::string& name, const std::string& content);
  // Every later file write is answered with `word` (e.g. "ERR_FILE") and changes nothing; an
  // empty word lets writes through again.
  void SetWriteError(std::string word);
  std::vector<std::string> Requests() const;  // every request line seen, oldest first
  int FlashCount() const;
  // Bytes the stored texts of all files take.
  size_t StoredBytes() const;
  // The file space from now on (EngineOptions::storage; 0: no bound beyond a file's).
  void SetStorage(size_t bytes);

 private:
  std::string HandleLocked(std::string_view command, std::string_view args, double now_s);
  std::string SetCurveLocked(std::string_view args);
  std::string SetProfileLocked(std::string_view args);
  std::string SetBootModeLocked(std::string_view args);
  std::string ReadPieceLocked(const std::string& name, bool first);
  std::string WriteLocked(std::string_view args, bool first);
  std::string DataLineLocked(double now_s);
  size_t StoredBytesLocked() const;

  // mutex_ guards everything below.
  mutable std::mutex mutex_;
  EngineOptions options_;
  std::vector<std::string> curve_;    // the 14 fields of the active curve
  std::vector<std::string> profile_;  // the 7 fields of the active profile
  std::string boot_mode_ = "GATT";
  std::string boot_param_ = "0";
  bool streaming_ = false;
  std::map<std::string, std::string> files_;  // by cut name
  std::map<std::string, size_t> read_offsets_;
  std::string write_error_;
  // Firmware phase.
  bool ota_begun_ = false;
  std::optional<FirmwareHeader> ota_header_;
  std::string ota_image_;
  int flash_count_ = 0;
  std::vector<std::string> requests_;
};

}  // namespace vantrel::sensor_sim
