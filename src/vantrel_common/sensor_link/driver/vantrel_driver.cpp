// VantrelDriver: connection, device thread, queue, send path, readers and the data line.
#include "vantrel/device_driver/vantrel_driver.h"

#include <algorithm>
#include <future>
#include <utility>

#include "driver_internal.h"
#include "vantrel/common/enums.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/driver_transport/connect_failure_log.h"
#include "vantrel/qv_api/commands.h"

namespace vantrel::device_driver {

using detail::kSource;
using detail::LogFixed;

namespace {

constexpr int kDisconnected = static_cast<int>(DeviceState::Disconnected);
constexpr int kConnecting = static_cast<int>(DeviceState::DeviceConnecting);
constexpr int kConnected = static_cast<int>(DeviceState::Connected);
constexpr std::chrono::milliseconds kIdleCheck{100};

}  // namespace

// Only stores the timings; no thread starts until the first Connect.
VantrelDriver::VantrelDriver(DriverTiming timing) : timing_(timing) {}

VantrelDriver::~VantrelDriver() {
  // Cleared before Disconnect, so the destructor's disconnect neither calls on_disconnected_ nor
  // changes state_.
  running_ = false;
  queue_cv_.notify_all();
  Disconnect(false);
  if (device_thread_.joinable()) device_thread_.join();
}

void VantrelDriver::SetOnConnected(std::function<void()> callback) { on_connected_ = std::move(callback); }
void VantrelDriver::SetOnDisconnected(std::function<void()> callback) { on_disconnected_ = std::move(callback); }
void VantrelDriver::SetOnDeviceData(std::function<void(DeviceData*)> callback) {
  on_device_data_ = std::move(callback);
}

// Returns a copy of the shared pointer, so a caller keeps its transport alive even after
// Disconnect resets transport_.
VantrelDriver::Transport VantrelDriver::CurrentTransport() {
  std::lock_guard lock(transport_ref_mutex_);
  return transport_;
}

bool VantrelDriver::TransportUsable(const Transport& transport) const {
  return transport && transport->IsRunning();
}

std::string VantrelDriver::TransportName() {
  const Transport transport = CurrentTransport();
  return transport ? transport->GetName() : std::string();
}

void VantrelDriver::Connect(Transport transport) {
  std::lock_guard lock(transport_mutex_);
  // Only a disconnected driver connects; a call while connecting or connected is ignored.
  if (state_ != kDisconnected) return;
  running_ = true;
  {
    std::lock_guard ref(transport_ref_mutex_);
    // A transport that is already set is kept, and the one passed in is dropped.
    if (!transport_) transport_ = std::move(transport);
  }
  {
    std::lock_guard data(data_mutex_);
    device_info_valid_ = false;
  }
  streaming_ = false;
  state_ = kConnecting;
  // The exchange starts the device thread once for the driver's lifetime; later Connects reuse it.
  if (!thread_started_.exchange(true)) device_thread_ = std::thread([this] { DeviceThread(); });
  // Queued commands wait for the link, and a sensor that stays away is tried again about once a
  // second: one "GET device" waiting is enough.
  AskForDeviceUnlessQueued();
}

// Scans the queue for a pending GetDevice so that repeated calls do not pile up requests.
void VantrelDriver::AskForDeviceUnlessQueued() {
  {
    std::lock_guard queue(queue_mutex_);
    const bool queued = std::any_of(queue_.begin(), queue_.end(),
                                    [](const CommandPtr& c) { return c && c->type == GetDevice; });
    if (queued) return;
  }
  CommandGetDevice(nullptr);
}

void VantrelDriver::Disconnect(bool stop_stream_first) {
  std::lock_guard lock(transport_mutex_);
  if (stop_stream_first) AttemptStopStream();
  Transport transport;
  {
    std::lock_guard ref(transport_ref_mutex_);
    // Taken out under the ref lock, so CurrentTransport returns null from here on while the
    // transport is shut down outside that lock.
    transport = std::move(transport_);
    transport_.reset();
  }
  if (transport) transport->Disconnect();
  // The callback and the state change happen only while running, so the destructor and
  // DeviceThread's exit path do not report a disconnect.
  if (running_) {
    if (on_disconnected_) on_disconnected_();
    state_ = kDisconnected;
  }
  {
    std::lock_guard data(data_mutex_);
    device_info_valid_ = false;
    last_curve_present_ = false;
    sample_present_ = false;
    revolution_baseline_ = 0;
    baseline_captured_ = false;
  }
  streaming_ = false;
  // Wakes the device thread's waits so it sees the new state without waiting out its timeout.
  queue_cv_.notify_all();
  bool flashing = false;
  {
    std::lock_guard queue(queue_mutex_);
    queue_.clear();
    // A flash cannot go on without the link; a flag left set would drop every later command.
    flashing = std::exchange(ota_in_progress_, false);
  }
  if (flashing) LogFixed(spdlog::level::err, "Firmware update ended: the link to the sensor was closed");
}

int VantrelDriver::GetState() {
  const int state = state_.load();
  // The state read before the check is what is returned, so the call that finds a dead link still
  // reports Connected; the next call sees the state Disconnect set.
  if (state == kConnected && !TransportUsable(CurrentTransport())) Disconnect(false);
  return state;
}

bool VantrelDriver::IsConnected() { return GetState() == kConnected; }

void VantrelDriver::RefreshDeviceInfo() {
  const auto now = std::chrono::steady_clock::now();
  bool ask = false;
  {
    std::lock_guard data(data_mutex_);
    if (device_request_pending_) {
      // One garbled reply must not leave a connected sensor silent for the whole session.
      ask = state_.load() == kConnected && now - device_request_time_ > timing_.device_info_retry;
    } else {
      ask = device_info_valid_ && now - device_info_time_ > timing_.device_info_refresh;
    }
  }
  // One still waiting behind a long command is not lost: not asked twice.
  if (ask) AskForDeviceUnlessQueued();
}

void VantrelDriver::AttemptStopStream() {
  // Held by shared_ptr so the callback can still set the value after the wait below has timed out
  // and this frame is gone.
  auto promise = std::make_shared<std::promise<int>>();
  std::future<int> result = promise->get_future();
  CommandStopStream([promise](int code) { promise->set_value(code); });
  if (result.wait_for(timing_.stop_stream_wait) != std::future_status::ready) {
    LogFixed(spdlog::level::err, "Timeout attempting to stop Joystick stream");
    return;
  }
  if (const int code = result.get(); code != 0) GetLogger()->error("Failed to stop Joystick stream ({})", code);
}

void VantrelDriver::EnqueueCommand(CommandPtr command) {
  std::lock_guard lock(queue_mutex_);
  // While flashing, the command is dropped without its callback ever running.
  if (ota_in_progress_) return;  // dropped; never completed
  queue_.push_back(std::move(command));
  queue_cv_.notify_one();
}

void VantrelDriver::DeviceThread() {
  while (running_) {
    // An error is logged by the ladder; the thread carries on with the next step.
    RunLogged(kSource, 555, "DeviceThread", [this] { DeviceThreadStep(); });
  }
  // Leaving: release the link, and report it when the driver was running again meanwhile.
  std::lock_guard lock(transport_mutex_);
  // Runs only once running_ is false, after the last step.
  if (const Transport transport = CurrentTransport()) transport->Disconnect();
  if (running_) {
    if (on_disconnected_) on_disconnected_();
    state_ = kDisconnected;
  }
}

void VantrelDriver::DeviceThreadStep() {
  if (!running_) return;
  const int state = state_.load();
  if (state == kDisconnected) {
    // Idle until connected (a Connect queues "GET device", which wakes this wait).
    std::unique_lock lock(queue_mutex_);
    // Waits up to disconnected_idle and wakes early when the driver stops or the state leaves
    // Disconnected.
    queue_cv_.wait_for(lock, timing_.disconnected_idle,
                       [this] { return !running_ || state_.load() != kDisconnected; });
    return;
  }
  if (state == kConnecting) {
    ConnectStep();
    return;
  }
  if (state == kConnected) {
    if (!TransportUsable(CurrentTransport())) Disconnect(false);
    HandleNextCommand();
    return;
  }
  GetLogger()->error("Invalid device state {}, disconnecting", DeviceStateToString(state));
  running_ = false;
}

void VantrelDriver::ConnectStep() {
  std::unique_lock lock(transport_mutex_);
  const Transport transport = CurrentTransport();
  // With Bluetooth off, no connect is tried; the driver stays in Connecting and waits
  // radio_off_retry before trying again.
  if (transport && transport->GetName() == "GATT" && !transport->IsBLEEnabled()) {
    bluetooth_off_ = true;
    // Released before waiting so Disconnect and Connect are not blocked during the pause.
    lock.unlock();
    std::unique_lock queue(queue_mutex_);
    queue_cv_.wait_for(queue, timing_.radio_off_retry, [this] { return !running_.load(); });
    return;
  }
  bluetooth_off_ = false;
  // From here the transport delivers each incoming line to OnDataCallback on its own thread.
  if (transport && transport->Connect([this](const std::vector<uint8_t>& line) { OnDataCallback(line); })) {
    if (const uint64_t held_back = driver_transport::EndConnectOutage(); held_back > 0) {
      GetLogger()->info("Driver transport connected ({} similar messages held back)", held_back);
    }
    if (running_) {
      if (on_connected_) on_connected_();
      state_ = kConnected;
    }
    return;
  }
  if (running_) {
    if (on_disconnected_) on_disconnected_();
    state_ = kDisconnected;
  }
  driver_transport::LogConnectFailure(spdlog::level::err, "Driver transport failed to connect, retrying");
  // Released before the sleep so other threads can take the lock meanwhile.
  lock.unlock();
  std::this_thread::sleep_for(timing_.connect_retry);
}

void VantrelDriver::HandleNextCommand() {
  try {
    CommandPtr command;
    {
      std::unique_lock lock(queue_mutex_);
      // Bounded, so a link that dies while the queue is idle is noticed by the device thread.
      queue_cv_.wait_for(lock, kIdleCheck,
                         [this] { return !queue_.empty() || !running_ || state_.load() != kConnected; });
      // Checked again after the wait, because the wait also ends on its timeout or on a state
      // change.
      if (!running_ || queue_.empty() || state_.load() != kConnected) return;
      if (!TransportUsable(CurrentTransport())) {
        lock.unlock();
        Disconnect(false);
        return;
      }
      command = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!command) {
      LogFixed(spdlog::level::err, "Received empty command in queue");
      return;
    }
    switch (command->type) {
      case ReadFile: HandleReadFile(command); return;
      // File writes go out in 256-byte chunks of encoded data.
      case WriteFile: HandleWriteFile(command, 256); return;
      case OTAUpdate: HandleOTAUpdate(command); return;
      default: break;
    }
    std::vector<uint8_t> request;
    PackCommand(command, request);
    if (request.empty() && (command->type == SetCurve || command->type == SetProfile || command->type == SetBootMode)) {
      // Refused by the packer (or no whole record): nothing goes out.
      if (command->callback) {
        int code = QV_API::ERR_PARAM;
        command->callback(&code);
      }
      return;
    }
    // Sends the same request again when OnResponse cannot use the reply, up to kRecordAttempts
    // times, while the driver is still connected.
    for (int attempt = 1;; ++attempt) {
      std::vector<uint8_t> reply;
      // A failed send returns without completing the command.
      if (SendCommand(command, request, &reply, true, true, true) != QV_API::OK) return;
      if (OnResponse(command, reply)) return;
      // Left uncompleted, the caller would wait for this record until the link closes.
      if (attempt == kRecordAttempts || !running_ || state_.load() != kConnected) {
        GetLogger()->error("No parsable reply to command {} after {} attempts", command->type, attempt);
        return;
      }
    }
  } catch (...) {
    CatchLadder(kSource, 1271, "HandleNextCommand");
  }
}

QV_API::DeviceReplyCode VantrelDriver::SendCommand(const CommandPtr& command, const std::vector<uint8_t>& request,
                                                   std::vector<uint8_t>* reply, bool expect_reply,
                                                   bool append_newline, bool auto_disconnect) {
  const Transport transport = CurrentTransport();
  if (transport) {
    const int r = transport->SendCommand(request, reply, expect_reply, append_newline);
    // ERR_COMM is the only result that can disconnect here, and only when the caller allows it.
    if (r == QV_API::ERR_COMM) {
      if (auto_disconnect) {
        LogFixed(spdlog::level::err, "Lost communication with device, disconnecting");
        // A link already replaced (closed elsewhere during the send, then connected anew) stays.
        if (CurrentTransport() == transport) Disconnect(false);
      } else {
        LogFixed(spdlog::level::err, "Lost communication with device (no auto-disconnect)");
      }
      return QV_API::ERR_COMM;
    }
    const int type = command ? command->type : -1;
    if (r == QV_API::ERR_FILE) {
      std::string name;
      if (command && (type == ReadFile || type == WriteFile)) {
        const auto& payload = command->payload;
        // For file commands, the log names the file, taken from the payload up to its NUL.
        name.assign(payload.begin(), std::find(payload.begin(), payload.end(), uint8_t{0}));
      }
      GetLogger()->error("Tried to access invalid file {} ({})", name, type);
      return QV_API::ERR_FILE;
    }
    if (r != QV_API::OK) {
      GetLogger()->error("Failed to send command {} ({})", type, r);
      return static_cast<QV_API::DeviceReplyCode>(r);
    }
  }
  // With no reply expected, the sender waits 25 ms after the send before returning.
  if (!expect_reply) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return QV_API::OK;
}

bool VantrelDriver::GetDeviceData(DeviceData* out) {
  std::lock_guard data(data_mutex_);
  if (!device_info_valid_ || out == nullptr) return false;
  *out = device_info_;
  return true;
}

bool VantrelDriver::GetStreamSample(StreamSample* out) {
  std::lock_guard data(data_mutex_);
  if (!sample_present_ || out == nullptr) return false;
  // A sample older than sample_max_age counts as absent, so a stalled stream reads as no data.
  if (std::chrono::steady_clock::now() - sample_time_ > timing_.sample_max_age) return false;
  *out = newest_sample_;
  return true;
}

uint16_t VantrelDriver::GetSprintButton() {
  std::lock_guard data(data_mutex_);
  // Only the low 16 bits of sprintbutton are returned, and 0 while no curve has been stored.
  return last_curve_present_ ? static_cast<uint16_t>(last_curve_.sprintbutton & 0xffff) : 0;
}

float VantrelDriver::GetRotationsSinceStart() {
  std::lock_guard data(data_mutex_);
  if (!sample_present_) return 0;
  // The baseline is the first reading above 1e-6 after a connect. Example: a first reading of 12.5
  // and a later one of 15.0 return 2.5. Disconnect clears the baseline.
  if (!baseline_captured_ && newest_sample_.rotations > 1e-6f) {
    revolution_baseline_ = newest_sample_.rotations;
    baseline_captured_ = true;
  }
  return newest_sample_.rotations - revolution_baseline_;
}

bool VantrelDriver::IsOTAInProgress() {
  std::lock_guard lock(queue_mutex_);
  return ota_in_progress_;
}

void VantrelDriver::OnDataCallback(const std::vector<uint8_t>& line) {
  // On the transport's thread: an error is logged and the line dropped.
  RunLogged(kSource, 491, "OnDataCallback", [&] {
    std::string text(line.begin(), line.end());
    StreamSample sample{};
    // A line that does not unpack as a sample is ignored, and the previous sample stays current.
    if (QV_API::UnpackStreamSample(text.c_str(), &sample) != 0) return;
    std::lock_guard data(data_mutex_);
    newest_sample_ = sample;
    sample_present_ = true;
    sample_time_ = std::chrono::steady_clock::now();
  });
}

}  // namespace vantrel::device_driver
