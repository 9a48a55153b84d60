// OTAUpdateHandler: one firmware update from the user's request to the end. Downloads the image
// over HTTPS on its own thread, then has the device object flash it, keeping otaState and the
// two progress values of the client thread's AppState up to date.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/app/app_state.h"
#include "vantrel/app/firmware_device.h"
#include "vantrel/platform/https_client.h"

namespace vantrel::ota {

inline constexpr const char* kDefaultUpdateServer = "https://update.vantrel.net";
inline constexpr const char* kUpdateServerEnv = "VANTREL_UPDATE_SERVER";
inline constexpr const char* kUpdateCaFileEnv = "VANTREL_UPDATE_CA_FILE";
// Longest text from the sensor or the program that goes into a request header.
inline constexpr size_t kMaxHeaderValueLength = 128;

// Far above any real firmware image; a larger download is cut off while it is read.
inline constexpr uint64_t kMaxFirmwareImageBytes = 16 * 1024 * 1024;

struct UpdateServerSettings {
  std::string serverUrl = kDefaultUpdateServer;
  platform::HttpsOptions https;  // connection 5 s, read 60 s, whole download 300 s
  uint64_t maxImageBytes = kMaxFirmwareImageBytes;
};

// The defaults, with VANTREL_UPDATE_SERVER and VANTREL_UPDATE_CA_FILE applied when set.
UpdateServerSettings UpdateServerSettingsFromEnvironment();

// A header value is sent only when it is at most kMaxHeaderValueLength long and holds no
// control character.
bool IsValidHeaderValue(const std::string& value);

class OTAUpdateHandler {
 public:
  explicit OTAUpdateHandler(std::shared_ptr<FirmwareDevice> device,
                            UpdateServerSettings settings = UpdateServerSettingsFromEnvironment());
  // Stops a running download and waits for its thread (shortly: the request's socket is shut).
  ~OTAUpdateHandler();
  OTAUpdateHandler(const OTAUpdateHandler&) = delete;
  OTAUpdateHandler& operator=(const OTAUpdateHandler&) = delete;

  // One step of the state machine on state.otaState; true while the update needs the client
  // thread's update branch. Throws std::runtime_error (after writing Failed) on states 0, 1 and
  // unknown ones.
  bool Step(app_state::AppState& state);
  // In Downloading: starts the download when none runs; true once it has ended, ok = success.
  bool FetchFirmware(app_state::AppState& state, bool& ok);
  // Progress callback of the download: received / expected, 0 when expected is 0. True (go on)
  // unless the image outgrows the size cap.
  bool OnDownloadProgress(uint64_t received, uint64_t expected);

 private:
  void _Download();
  void _FailDownload();

  std::shared_ptr<FirmwareDevice> device_;
  std::vector<uint8_t> image_;  // written by the download thread before done_ is set
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> succeeded_{false};
  std::atomic<bool> done_{false};
  // The download thread's progress; copied into the record by the client thread each step.
  std::atomic<float> progress_{0.0f};
  // Set by the progress callback when the image outgrows settings_.maxImageBytes.
  std::atomic<bool> tooLarge_{false};
  UpdateServerSettings settings_;
  // client_mutex_ guards client_ (the running download's) and stopping_ (set by the destructor).
  std::mutex client_mutex_;
  std::shared_ptr<platform::HttpsClient> client_;
  bool stopping_ = false;
};

}  // namespace vantrel::ota
