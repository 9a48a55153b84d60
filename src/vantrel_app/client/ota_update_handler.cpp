/*
 * Downloads a firmware image from an update server on a worker thread and then flashes it to the
 * device, driven one step per pass of the client loop through the update state held in AppState.
 * Step moves Requested to Downloading, polls FetchFirmware until the worker has set done_, then
 * polls the device's flash call until it finishes; Complete and Failed end the update. The worker
 * and the loop share progress_, done_, succeeded_ and running_ as atomics, while image_ is read
 * only after the worker has been joined. The destructor stops any client in flight and joins the
 * worker.
 */
#include "vantrel/app/ota_update_handler.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "vantrel/common/logger.h"

namespace vantrel::ota {
namespace {

using app_state::AppState;
namespace st = app_state;

constexpr const char* kUpdatePath = "/update";

// Logging must not throw out of the download thread's error paths.
template <class... Args>
void LogError(fmt::format_string<Args...> format, Args&&... args) {
  // A throwing logger is swallowed because callers sit in the worker's catch handlers, where an
  // escaping exception would leave the thread function and end the program.
  try {
    GetLogger()->error(format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace

UpdateServerSettings UpdateServerSettingsFromEnvironment() {
  UpdateServerSettings settings;
  // An unset or empty variable leaves the default value in place.
  if (const char* server = std::getenv(kUpdateServerEnv); server != nullptr && *server != '\0') {
    settings.serverUrl = server;
  }
  if (const char* ca = std::getenv(kUpdateCaFileEnv); ca != nullptr && *ca != '\0') {
    settings.https.caFile = ca;
  }
  return settings;
}

bool IsValidHeaderValue(const std::string& value) {
  // Rejects values over kMaxHeaderValueLength and any byte below 0x20 or equal to 0x7f, so no CR
  // or LF can split a header; bytes from 0x80 up pass. Example: "1.2\r" fails on its 0x0d.
  if (value.size() > kMaxHeaderValueLength) return false;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

OTAUpdateHandler::OTAUpdateHandler(std::shared_ptr<FirmwareDevice> device,
                                   UpdateServerSettings settings)
    : device_(std::move(device)), settings_(std::move(settings)) {}

OTAUpdateHandler::~OTAUpdateHandler() {
  {
    // Setting stopping_ under client_mutex_ means a client is always stopped: here if it is
    // already published, or by the worker when it publishes it.
    std::lock_guard lock(client_mutex_);
    stopping_ = true;
    if (client_) client_->Stop();
  }
  if (thread_.joinable()) thread_.join();
}

// Returns false once the update has failed or had already ended, and true on other passes,
// including the pass that reaches Complete; None, Available and unknown states set Failed before
// throwing.
bool OTAUpdateHandler::Step(AppState& state) {
  switch (state.otaState) {
    case st::None:
      state.otaState = st::Failed;
      throw std::runtime_error("Invalid OTA Handler State None");
    case st::Available:
      state.otaState = st::Failed;
      throw std::runtime_error("Invalid OTA Handler State Available");
    case st::Requested:
      state.otaState = st::Downloading;
      return true;
    case st::Downloading: {
      bool ok = false;
      // FetchFirmware returns false until the worker has finished; only then does ok carry the
      // result.
      if (!FetchFirmware(state, ok)) return true;
      state.otaState = ok ? st::Flashing : st::Failed;
      return ok;
    }
    case st::Flashing: {
      bool success = false;
      // The device call returns false while it has not finished, and the pass reports the update
      // as still running.
      if (!device_->HandleOTAUpdate(&image_, &state.flashProgress, &success)) return true;
      state.otaState = success ? st::Complete : st::Failed;
      return success;
    }
    case st::Complete:
    case st::Failed:
      return false;
    default:
      state.otaState = st::Failed;
      throw std::runtime_error("Unknown OTA Handler State");
  }
}

bool OTAUpdateHandler::FetchFirmware(AppState& state, bool& ok) {
  if (done_.load()) {
    // A finished worker is joined before its results are read, and the flags are cleared so a
    // later request starts a fresh download.
    if (thread_.joinable()) thread_.join();
    ok = succeeded_.load();
    state.downloadProgress = progress_.load();
    done_ = false;
    running_ = false;
    return true;
  }
  if (running_.load()) {
    state.downloadProgress = progress_.load();
    return false;
  }
  // A thread left joinable by an earlier run is joined first, since assigning over a joinable
  // std::thread calls std::terminate.
  if (thread_.joinable()) thread_.join();
  running_ = true;
  done_ = false;
  succeeded_ = false;
  // Results are reset before the thread starts, so the loop never reads an earlier run's flags.
  image_.clear();
  progress_ = 0.0f;
  state.downloadProgress = 0.0f;
  thread_ = std::thread([this] { _Download(); });
  return false;
}

bool OTAUpdateHandler::OnDownloadProgress(uint64_t received, uint64_t expected) {
  // tooLarge_ records why the transfer stopped. Progress is received over expected, 0 when the
  // size is unknown; 512 of 2048 bytes gives 0.25.
  if (received > settings_.maxImageBytes || expected > settings_.maxImageBytes) {
    tooLarge_ = true;
    return false;  // cancels the transfer
  }
  progress_ = expected == 0 ? 0.0f : static_cast<float>(received) / static_cast<float>(expected);
  return true;
}

// done_ is set last, so the loop sees the cleared image and flags once it notices done_.
void OTAUpdateHandler::_FailDownload() {
  progress_ = 0.0f;
  image_.clear();
  succeeded_ = false;
  done_ = true;
}

void OTAUpdateHandler::_Download() {
  try {
    std::shared_ptr<platform::HttpsClient> client = platform::MakeHttpsClient(settings_.serverUrl, settings_.https);
    {
      std::lock_guard lock(client_mutex_);
      // A destructor that ran before this point still gets this client stopped.
      if (stopping_) client->Stop();
      client_ = client;
    }
    GetLogger()->info("Downloading device firmware");

    const platform::HttpsHeaders headers = {
        {"QV-Device-Mac", device_->GetDeviceMac()},
        {"QV-Device-HWVersion", device_->GetHardwareVersion()},
        {"QV-OTA-Channel", "prod"},
        {"QV-OTA-Client", "driver-win"},
        {"QV-OTA-Version", device_->GetLatestFirmwareVersion()},
        {"QV-OTA-SHA", device_->GetLatestFirmwareSha()},
    };
    // One bad value fails the whole download before any request is sent.
    for (const auto& [name, value] : headers) {
      if (!IsValidHeaderValue(value)) {
        LogError(
            "Firmware download failed. Invalid {} header value (control character or "
            "longer than {} characters)",
            name, kMaxHeaderValueLength);
        _FailDownload();
        return;
      }
    }

    tooLarge_ = false;
    auto result = client->Get(kUpdatePath, headers, [this](uint64_t received, uint64_t expected) {
      return OnDownloadProgress(received, expected);
    });
    // The body is measured again in case no progress count passed the limit; this test runs first,
    // so an oversized transfer is reported as such.
    if (tooLarge_ || (result.response && result.response->body.size() > settings_.maxImageBytes)) {
      LogError("Firmware download failed. Image larger than {} bytes", settings_.maxImageBytes);
      _FailDownload();
      return;
    }
    if (result.deadlinePassed) {
      LogError("Firmware download failed. Not complete within {} s",
               std::chrono::duration_cast<std::chrono::seconds>(settings_.https.totalTimeout).count());
      _FailDownload();
      return;
    }
    if (!result.response) {
      LogError("Firmware download failed. Network error code: {}", result.errorCode);
      _FailDownload();
      return;
    }
    if (result.response->status != 200) {
      LogError("Firmware download failed. HTTP Status: {}", result.response->status);
      _FailDownload();
      return;
    }
    const std::string& body = result.response->body;
    if (body.empty()) {
      LogError("Firmware download failed. Empty firmware image");
      _FailDownload();
      return;
    }
    // The image and progress are stored before succeeded_ and done_, so the loop finds the whole
    // image once it sees done_.
    image_.assign(body.begin(), body.end());
    progress_ = 1.0f;
    GetLogger()->info("Firmware download succeeded.");
    succeeded_ = true;
    done_ = true;
  } catch (const std::exception& e) {
    // Every exception ends in the failed state with done_ set, so the loop is never left waiting.
    LogError("Exception caught during firmware download: {}", e.what());
    _FailDownload();
  } catch (...) {
    LogError("Exception caught during firmware download: {}", "unknown exception");
    _FailDownload();
  }
}

}  // namespace vantrel::ota
