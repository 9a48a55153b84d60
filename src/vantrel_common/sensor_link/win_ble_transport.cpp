// The Bluetooth LE transport's logic. Handlers reach the transport through a weak reference to
// its state, so a callback that comes late finds nothing instead of a destroyed object.
#include "vantrel/driver_transport/win_ble_transport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "vantrel/common/logger.h"
#include "vantrel/driver_transport/connect_failure_log.h"

namespace vantrel::driver_transport {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr const char* kProductName = "Vantrel";
constexpr const char* kServiceUuid = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kWriteUuid = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kReplyUuid = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kDataUuid = "6e400004-b5a3-f393-e0a9-e50e24dcca9e";

void Info(std::string_view text) { GetLogger()->log(spdlog::level::info, text); }

// A write without response travels in one ATT packet: the MTU less its 3-byte header.
constexpr size_t kAttHeader = 3;

// Reply notifications kept while no request takes them: only the newest are, since the next
// request drops them all anyway.
constexpr size_t kMaxQueuedReplies = 8;

// How much of a message of the stack is logged (names are cut sooner).
constexpr size_t kLoggedErrorBytes = 256;

milliseconds Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

// Counts advertisement handlers running on the scan thread. A handler holds the transport's
// state, and with it the central and its scan thread, while it opens a device; the transport's
// destructor closes the gate and waits for them, so that none runs on after it.
class HandlerGate {
 public:
  bool Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    ++running_;
    return true;
  }
  void Leave() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
  // Refuses new handlers and waits up to `limit` for the running ones; false when one still runs.
  bool Close(milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  bool closed_ = false;
};

}  // namespace

struct WinBLETransport::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<platform::BleCentral> c, WinBLETransportTimeouts t) : central(std::move(c)), timeouts(t) {}

  const std::shared_ptr<platform::BleCentral> central;
  const WinBLETransportTimeouts timeouts;
  const std::shared_ptr<HandlerGate> handlers = std::make_shared<HandlerGate>();
  std::atomic<bool> running{false};
  std::atomic<bool> connected{false};

  // connect_mutex guards only the wait of Connect.
  std::mutex connect_mutex;
  std::condition_variable connect_signal;

  // reply_mutex guards replies.
  std::mutex reply_mutex;
  std::condition_variable reply_signal;
  std::deque<Bytes> replies;

  // device_mutex guards the members below; never held while calling into the device.
  std::mutex device_mutex;
  std::shared_ptr<platform::BleDevice> device;
  std::string write_char, reply_char, data_char;
  uint16_t write_mtu = 0;  // the link's MTU read once the services are resolved; 0 when unknown
  std::shared_ptr<const DataCallback> on_data;
  uint64_t attempt = 0;  // the Connect call that handlers belong to
  Clock::time_point attempt_deadline{};  // when that call gives up; its handlers give up with it

  // Radio checks: only the calling (device) thread touches these.
  bool radio_was_off = false;
  Clock::time_point last_radio_check{};
  std::string unavailable_cause;  // logged once; again only when it changes

  bool Connect(DataCallback callback) {
    const auto deadline = Clock::now() + timeouts.connect;
    uint64_t this_attempt;
    {
      // Set with the attempt, so that a handler of an earlier one cannot clear it.
      std::lock_guard<std::mutex> lock(device_mutex);
      on_data = std::make_shared<const DataCallback>(std::move(callback));
      this_attempt = ++attempt;
      attempt_deadline = deadline;
      running = true;
    }
    platform::BleScanError error;
    std::weak_ptr<State> weak = weak_from_this();
    const bool started = central->StartScan(
        [weak, this_attempt, gate = handlers](const platform::BleAdvertisement& adv) {
          if (!gate->Enter()) return;
          // Left after self lets go, so the state's last owner is never this thread.
          struct Leave {
            HandlerGate& gate;
            ~Leave() { gate.Leave(); }
          } leave{*gate};
          if (auto self = weak.lock()) self->OnAdvertisement(adv, this_attempt);
        },
        &error);
    if (!started) {
      GetLogger()->error("Watcher failed to start! HRESULT: 0x{:08X}, Message: {}", error.code,
                         EscapeForLog(error.message, kLoggedErrorBytes));
      GetLogger()->error("Watcher internal status is: {}", static_cast<int>(error.status));
      Disconnect();
      return false;
    }
    LogConnectAttempt(spdlog::level::info, "BLE scan started");
    bool woken;
    {
      std::unique_lock<std::mutex> lock(connect_mutex);
      woken = connect_signal.wait_until(lock, deadline, [this] { return !running || connected; });
    }
    bool timed_out = false;
    if (!woken) {
      // Ended here, under the lock FailAttempt takes, so that the attempt is reported once.
      std::lock_guard<std::mutex> lock(device_mutex);
      timed_out = this_attempt == attempt && running && !connected;
      if (timed_out) ++attempt;
    }
    if (timed_out) {
      LogConnectFailure(spdlog::level::err, "BLE connect timeout");
      Disconnect();
      return false;
    }
    if (!connected) {
      // A failed set-up leaves no scan and no half-open link behind.
      central->StopScan();
      CloseDevice();
    }
    return connected;
  }

  // A handler's failure ends its own attempt only, logged and at once; an attempt that is over
  // ignores it.
  void FailAttempt(uint64_t a, std::string_view why) {
    {
      std::lock_guard<std::mutex> lock(device_mutex);
      if (a != attempt || !running) return;
      running = false;
    }
    LogConnectFailure(spdlog::level::err, fmt::format("BLE connect failed: {}", why));
    std::lock_guard<std::mutex> lock(connect_mutex);
    connect_signal.notify_all();
  }

  void OnAdvertisement(const platform::BleAdvertisement& adv, uint64_t this_attempt) {
    const std::string& name = adv.local_name;
    if (name.compare(0, 7, kProductName) != 0 || name.size() < 7) return;
    Clock::time_point deadline;
    {
      std::lock_guard<std::mutex> lock(device_mutex);
      if (this_attempt != attempt || !running || connected) return;
      deadline = attempt_deadline;
    }
    if (Remaining(deadline).count() == 0) return;  // the attempt is over; Connect ends it
    central->StopScan();
    GetLogger()->info("Found device '{}', connecting...", EscapeForLog(name));
    try {
      std::weak_ptr<State> weak = weak_from_this();
      std::shared_ptr<platform::BleDevice> opened = central->OpenDevice(
          adv.device_id,
          [weak] {
            if (auto self = weak.lock()) self->OnConnectionStatusChanged();
          },
          Remaining(deadline));
      if (!opened) {
        FailAttempt(this_attempt, "the device did not connect");
        return;
      }
      std::shared_ptr<platform::BleDevice> earlier;
      {
        std::lock_guard<std::mutex> lock(device_mutex);
        if (this_attempt != attempt || !running) {
          earlier = opened;  // Disconnect or a newer Connect came first: this device is not wanted
        } else {
          earlier = std::exchange(device, opened);
        }
      }
      if (earlier) earlier->Close();
      if (earlier == opened) return;
      ConnectGatt(*opened, this_attempt, deadline);
    } catch (...) {
      FailAttempt(this_attempt, "error while opening the device");
    }
  }

  void ConnectGatt(platform::BleDevice& dev, uint64_t this_attempt, Clock::time_point deadline) {
    std::vector<platform::BleServiceInfo> services;
    if (dev.GetGattServices(&services, Remaining(deadline)) != platform::BleStatus::kSuccess) {
      FailAttempt(this_attempt, "its services could not be read");
    } else {
      std::string w, r, d;
      uint16_t mtu = 0;
      for (const auto& s : services) {
        if (s.uuid != kServiceUuid) continue;
        for (const auto& c : s.characteristics) {
          if (c.uuid == kWriteUuid) {
            w = c.handle;
            mtu = c.mtu;
          }
          if (c.uuid == kReplyUuid) r = c.handle;
          if (c.uuid == kDataUuid) d = c.handle;
        }
      }
      if (!w.empty() && !r.empty() && !d.empty()) {
        {
          std::lock_guard<std::mutex> lock(device_mutex);
          if (this_attempt != attempt) return;  // Disconnect has closed the device meanwhile
          write_char = w;
          reply_char = r;
          data_char = d;
          write_mtu = mtu;
        }
        SetupPersistentListeners(dev, r, d, deadline);
        std::lock_guard<std::mutex> lock(device_mutex);
        if (this_attempt == attempt && running) connected = true;
      } else {
        FailAttempt(this_attempt, "the sensor's service or one of its characteristics is missing");
      }
    }
    std::lock_guard<std::mutex> lock(connect_mutex);
    connect_signal.notify_all();
  }

  void SetupPersistentListeners(platform::BleDevice& dev, const std::string& reply, const std::string& data,
                                Clock::time_point deadline) {
    std::weak_ptr<State> weak = weak_from_this();
    // As on the reference stack, the status of turning notifications on is not examined.
    dev.Subscribe(
        reply,
        [weak](const Bytes& value) {
          if (auto self = weak.lock()) self->OnResponseNotification(value);
        },
        Remaining(deadline));
    dev.Subscribe(
        data,
        [weak](const Bytes& value) {
          if (auto self = weak.lock()) self->OnDataNotification(value);
        },
        Remaining(deadline));
  }

  void OnResponseNotification(const Bytes& value) {
    {
      std::lock_guard<std::mutex> lock(reply_mutex);
      replies.push_back(value);
      while (replies.size() > kMaxQueuedReplies) replies.pop_front();
    }
    reply_signal.notify_one();
  }

  void OnDataNotification(const Bytes& value) {
    std::shared_ptr<const DataCallback> callback;
    {
      std::lock_guard<std::mutex> lock(device_mutex);
      callback = on_data;
    }
    if (callback && *callback) (*callback)(value);
  }

  void OnConnectionStatusChanged() {
    Info("BLE device lost connection");
    connected = false;
    running = false;
    {
      std::lock_guard<std::mutex> lock(reply_mutex);
      reply_signal.notify_all();
    }
    std::lock_guard<std::mutex> lock(connect_mutex);
    connect_signal.notify_all();
  }

  QV_API::DeviceReplyCode SendCommand(const Bytes& request, Bytes* reply, bool expect_reply) {
    std::shared_ptr<platform::BleDevice> dev;
    std::string w;
    uint16_t mtu;
    {
      std::lock_guard<std::mutex> lock(device_mutex);
      dev = device;
      w = write_char;
      mtu = write_mtu;
      if (reply_char.empty()) w.clear();
    }
    if (!dev || w.empty() || !connected) return QV_API::ERR_COMM;
    if (reply) reply->clear();
    // The stack refuses a longer write command; say why at once instead of failing blindly.
    if (mtu > kAttHeader && request.size() > mtu - kAttHeader) {
      GetLogger()->error("BLE write of {} bytes does not fit the link's MTU of {} (at most {} bytes per write)",
                         request.size(), mtu, mtu - kAttHeader);
      return QV_API::ERR_COMM;
    }
    if (expect_reply) return WriteCommandAndWaitReply(*dev, w, request, reply);
    return WriteCommand(*dev, w, request);
  }

  QV_API::DeviceReplyCode WriteCommand(platform::BleDevice& dev, const std::string& w, const Bytes& request) {
    if (!connected) return QV_API::ERR_COMM;
    return dev.WriteWithoutResponse(w, request, timeouts.write) == platform::BleStatus::kSuccess ? QV_API::OK
                                                                                                 : QV_API::ERR_COMM;
  }

  QV_API::DeviceReplyCode WriteCommandAndWaitReply(platform::BleDevice& dev, const std::string& w, const Bytes& request,
                                                   Bytes* reply) {
    if (!connected) return QV_API::ERR_COMM;
    {
      std::lock_guard<std::mutex> lock(reply_mutex);
      replies.clear();  // stale notifications never answer a new request
    }
    if (WriteCommand(dev, w, request) != QV_API::OK) return QV_API::ERR_COMM;
    std::unique_lock<std::mutex> lock(reply_mutex);
    reply_signal.wait_for(lock, timeouts.reply, [this] { return !replies.empty() || !connected; });
    if (!connected || replies.empty()) return QV_API::ERR_COMM;
    if (reply) *reply = std::move(replies.front());
    replies.pop_front();
    return QV_API::OK;
  }

  bool IsBLEEnabled() {
    // A caller that retries at once while the radio is off is held back here.
    if (radio_was_off) {
      const auto next = last_radio_check + timeouts.radio_recheck;
      if (Clock::now() < next) std::this_thread::sleep_until(next);
    }
    last_radio_check = Clock::now();
    radio_was_off = true;
    try {
      std::string error;
      const platform::BleRadioState state = central->GetRadioState(timeouts.radio_query, &error);
      if (state == platform::BleRadioState::kError)
        GetLogger()->error("WinRT Exception in IsBLEEnabled: {}", EscapeForLog(error, kLoggedErrorBytes));
      // No stack here: said once per cause, however long it stays so. Without a cause (the
      // service is being started) nothing is said yet.
      if (state != platform::BleRadioState::kUnavailable) {
        unavailable_cause.clear();
      } else if (!error.empty() && error != unavailable_cause) {
        GetLogger()->warn("No Bluetooth stack here: {}", EscapeForLog(error, kLoggedErrorBytes));
        unavailable_cause = error;
      }
      radio_was_off = state != platform::BleRadioState::kOn;
    } catch (...) {
      GetLogger()->log(spdlog::level::err, "Unknown exception in IsBLEEnabled");
    }
    return !radio_was_off;
  }

  // Closes and releases the device and forgets the characteristics.
  void CloseDevice() {
    std::shared_ptr<platform::BleDevice> dev;
    std::string r, d;
    {
      std::lock_guard<std::mutex> lock(device_mutex);
      dev = std::move(device);
      device.reset();
      r = std::exchange(reply_char, {});
      d = std::exchange(data_char, {});
      write_char.clear();
      write_mtu = 0;
    }
    if (!dev) return;
    if (!r.empty()) dev->Unsubscribe(r);
    if (!d.empty()) dev->Unsubscribe(d);
    dev->Close();
  }

  void Disconnect() {
    running = false;
    connected = false;
    {
      std::lock_guard<std::mutex> lock(device_mutex);
      ++attempt;  // a handler still opening a device drops it
    }
    central->StopScan();
    {
      std::lock_guard<std::mutex> lock(reply_mutex);
      replies.clear();
      reply_signal.notify_all();
    }
    CloseDevice();
    {
      std::lock_guard<std::mutex> lock(connect_mutex);
      connect_signal.notify_all();
    }
    Info("BLE transport disconnected");
  }
};

WinBLETransport::WinBLETransport(std::shared_ptr<platform::BleCentral> central, WinBLETransportTimeouts timeouts)
    : state_(std::make_shared<State>(std::move(central), timeouts)) {}

WinBLETransport::~WinBLETransport() {
  state_->Disconnect();
  // A handler still opening a device finds the attempt over and drops it; each of its steps is
  // bounded by the connect time-out (open, services, two subscriptions) and Close by less.
  const auto limit = 4 * state_->timeouts.connect + std::chrono::seconds(5);
  if (!state_->handlers->Close(std::chrono::duration_cast<milliseconds>(limit)))
    GetLogger()->error("BLE advertisement handler still running at shutdown");
  std::lock_guard<std::mutex> lock(state_->device_mutex);
  state_->on_data.reset();
}

bool WinBLETransport::IsConnected() const { return state_->connected; }
bool WinBLETransport::IsRunning() const { return state_->running; }
size_t WinBLETransport::QueuedReplies() const {
  std::lock_guard<std::mutex> lock(state_->reply_mutex);
  return state_->replies.size();
}
bool WinBLETransport::Connect(DataCallback on_data) { return state_->Connect(std::move(on_data)); }
bool WinBLETransport::IsBLEEnabled() { return state_->IsBLEEnabled(); }
void WinBLETransport::Disconnect() { state_->Disconnect(); }

QV_API::DeviceReplyCode WinBLETransport::SendCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                                                     bool expect_reply, bool /*append_newline: written as built*/) {
  return state_->SendCommand(request, reply, expect_reply);
}

}  // namespace vantrel::driver_transport
