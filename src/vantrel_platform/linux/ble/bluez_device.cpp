// One connected BlueZ device. Link loss is Connected turning false or the device object being
// removed; either wakes every waiting write and runs the link-lost callback once.
#include "bluez_device.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <set>

namespace vantrel::platform::bluez {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

bool BoolProperty(const Properties& props, const char* name, bool* value) {
  auto p = props.find(name);
  if (p == props.end() || !p->second.containsValueOfType<bool>()) return false;
  *value = p->second.get<bool>();
  return true;
}

// The property's value, or T{} when it is absent or of another type.
template <class T>
T PropertyOr(const Properties& props, const char* name) {
  auto p = props.find(name);
  if (p == props.end() || !p->second.containsValueOfType<T>()) return T{};
  return p->second.get<T>();
}

// BlueZ answers Disconnect only after its disconnect timer (2 s in 5.66; measured 1.8-2.7 s),
// keeping the link up meanwhile; a Connect in that time is answered at once on the old link,
// which the timer then drops. A Connect after a Disconnect of ours waits for the link to go,
// this long at most.
constexpr milliseconds kDisconnectAllowance{5000};

// When this process last sent a Disconnect to each device, dropped once the allowance is over.
// Process-wide, as BlueZ's devices are: the next attempt may run on another connection. Never
// destroyed, so that a thread closing a device during exit finds it.
class DisconnectsSent {
 public:
  static DisconnectsSent& Get() {
    static auto* sent = new DisconnectsSent;
    return *sent;
  }
  void Note(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    std::erase_if(until_, [now](const auto& e) { return e.second <= now; });
    until_[path] = now + kDisconnectAllowance;
  }
  // The end of the allowance of a Disconnect sent to the device, if one is running.
  std::optional<Clock::time_point> Until(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto e = until_.find(path);
    if (e == until_.end() || e->second <= Clock::now()) return std::nullopt;
    return e->second;
  }

 private:
  std::mutex mutex_;  // guards until_; a leaf lock
  std::map<std::string, Clock::time_point> until_;
};

milliseconds Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : milliseconds(1);
}

class BluezDevice final : public BleDevice {
 public:
  BluezDevice(std::shared_ptr<Bus> bus, std::string path, std::function<void()> on_link_lost)
      : bus_(std::move(bus)), path_(std::move(path)), on_link_lost_(std::move(on_link_lost)) {}

  ~BluezDevice() override { Close(); }

  // Watches the link, connects, waits for ServicesResolved. false on failure or time-out; the
  // device's Close then cancels a Connect still pending in BlueZ.
  bool Open(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    link_slot_ = bus_->AddBluezMatch(kPropertiesIface, "PropertiesChanged",
                                     "path='" + path_ + "',arg0='" + std::string(kDeviceIface) + "'",
                                     [this](sdbus::Message& m) { OnDeviceChanged(m); });
    removed_slot_ = bus_->AddBluezMatch(kObjectManagerIface, "InterfacesRemoved", "path='/'",
                                        [this](sdbus::Message& m) { OnRemoved(m); });
    device_proxy_ = sdbus::createProxy(bus_->Connection(), kService, path_);
    if (!AwaitEarlierDisconnect(deadline)) return false;
    connect_sent_ = true;  // from here on, a failure or time-out leaves BlueZ something to cancel
    Call(*device_proxy_, kDeviceIface, "Connect", Remaining(deadline));
    opened_ = true;
    connected_ = true;
    // From here on a signal turning Connected false counts as link loss; what came before the
    // reply below, the reply shows. ServicesResolved comes in a later signal, or came already.
    Properties now;
    auto reply = Call(*device_proxy_, kPropertiesIface, "GetAll", Remaining(deadline), std::string(kDeviceIface));
    reply >> now;
    bool value = false;
    if (BoolProperty(now, "Connected", &value) && !value) LinkLost();
    std::unique_lock<std::mutex> lock(mutex_);
    if (BoolProperty(now, "ServicesResolved", &value) && value) resolved_ = true;
    wake_.wait_until(lock, deadline, [this] { return resolved_ || lost_; });
    return resolved_ && !lost_;
  }

  bool IsConnected() const override { return connected_ && !lost_; }

  BleStatus GetGattServices(std::vector<BleServiceInfo>* services, milliseconds timeout) override {
    services->clear();
    if (!IsConnected()) return BleStatus::kFailed;
    try {
      const ManagedObjects objects = bus_->GetManagedObjects(timeout);
      std::map<std::string, size_t> index;
      for (const auto& [path, ifaces] : objects) {
        auto s = ifaces.find(kServiceIface);
        if (s == ifaces.end() || PropertyOr<sdbus::ObjectPath>(s->second, "Device") != path_) continue;
        index[path] = services->size();
        services->push_back({Lower(PropertyOr<std::string>(s->second, "UUID")), {}});
      }
      for (const auto& [path, ifaces] : objects) {
        auto ch = ifaces.find(kCharacteristicIface);
        if (ch == ifaces.end()) continue;
        auto owner = index.find(PropertyOr<sdbus::ObjectPath>(ch->second, "Service"));
        if (owner == index.end()) continue;
        (*services)[owner->second].characteristics.push_back(
            {Lower(PropertyOr<std::string>(ch->second, "UUID")), path, PropertyOr<uint16_t>(ch->second, "MTU")});
      }
      return BleStatus::kSuccess;
    } catch (const sdbus::Error& e) {
      return IsTimeout(e) ? BleStatus::kTimeout : BleStatus::kFailed;
    }
  }

  BleStatus Subscribe(const std::string& handle, BleValueCallback on_value, milliseconds timeout) override {
    if (!IsConnected()) return BleStatus::kFailed;
    try {
      auto guard = std::make_shared<CallbackGuard>();
      auto slot = bus_->AddBluezMatch(
          kPropertiesIface, "PropertiesChanged", "path='" + handle + "',arg0='" + std::string(kCharacteristicIface) + "'",
          [guard, on_value = std::move(on_value)](sdbus::Message& m) {
            try {
              std::string iface;
              Properties changed;
              m >> iface >> changed;
              auto v = changed.find("Value");
              if (v == changed.end() || !v->second.containsValueOfType<std::vector<uint8_t>>()) return;
              const auto value = v->second.get<std::vector<uint8_t>>();
              guard->Run([&] { on_value(value); });
            } catch (const sdbus::Error&) {
              // A malformed signal is ignored.
            }
          });
      {
        std::lock_guard<std::mutex> lock(mutex_);
        subscriptions_[handle] = {std::move(slot), guard};
      }
      Call(Proxy(handle), kCharacteristicIface, "StartNotify", timeout);
      return BleStatus::kSuccess;
    } catch (const sdbus::Error& e) {
      Unsubscribe(handle);
      return IsTimeout(e) ? BleStatus::kTimeout : BleStatus::kFailed;
    }
  }

  void Unsubscribe(const std::string& handle) override {
    std::shared_ptr<CallbackGuard> guard;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto s = subscriptions_.find(handle);
      if (s == subscriptions_.end()) return;
      guard = s->second.guard;
    }
    guard->Close();  // the slot itself goes with the device
  }

  BleStatus WriteWithoutResponse(const std::string& handle, const std::vector<uint8_t>& value,
                                 milliseconds timeout) override {
    if (!IsConnected()) return BleStatus::kFailed;
    auto waiter = std::make_shared<WriteWaiter>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return BleStatus::kFailed;
      waiters_.insert(waiter);
    }
    BleStatus status = BleStatus::kFailed;
    try {
      const Properties options{{"type", sdbus::Variant(std::string("command"))}};
      auto call = Proxy(handle).callMethodAsync("WriteValue").onInterface(kCharacteristicIface).withTimeout(timeout)
                      .withArguments(value, options)
                      .uponReplyInvoke([waiter](const sdbus::Error* error) { waiter->Finish(error == nullptr); });
      status = waiter->Wait(timeout);
      if (status != BleStatus::kSuccess) call.cancel();
    } catch (const sdbus::Error&) {
      status = BleStatus::kFailed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.erase(waiter);
    return lost_ ? BleStatus::kFailed : status;
  }

  void Close() override {
    std::map<std::string, Subscription> subscriptions;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      closed_ = true;
      subscriptions.swap(subscriptions_);
      for (auto& w : waiters_) w->Finish(false);
    }
    wake_.notify_all();
    link_guard_.Close();
    for (auto& [handle, s] : subscriptions) s.guard->Close();
    // Also after a failed or timed-out Connect: BlueZ would otherwise bring the link up later
    // with nobody using it. Not waited for: BlueZ answers after its disconnect timer.
    if (connect_sent_ && !lost_) {
      DisconnectsSent::Get().Note(path_);
      try {
        auto call = device_proxy_->createMethodCall(kDeviceIface, "Disconnect");
        call.dontExpectReply();
        device_proxy_->callMethod(call);
      } catch (const sdbus::Error&) {
        // The bus is gone, and the link with it.
      }
    }
    connected_ = false;
    subscriptions.clear();
    link_slot_.reset();
    removed_slot_.reset();
  }

 private:
  // One write waiting for its reply; finished by the reply, by link loss or by Close.
  struct WriteWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    void Finish(bool success) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) return;
        done = true;
        ok = success;
      }
      cv.notify_all();
    }
    BleStatus Wait(milliseconds timeout) {
      std::unique_lock<std::mutex> lock(mutex);
      if (!cv.wait_for(lock, timeout, [this] { return done; })) return BleStatus::kTimeout;
      return ok ? BleStatus::kSuccess : BleStatus::kFailed;
    }
  };

  struct Subscription {
    sdbus::Slot slot;
    std::shared_ptr<CallbackGuard> guard;
  };

  // sdbus-c++ runs bus-thread handlers under its connection lock and those handlers take
  // mutex_, so no sdbus call is made while mutex_ is held.
  sdbus::IProxy& Proxy(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto p = proxies_.find(path);
      if (p != proxies_.end()) return *p->second;
    }
    auto proxy = sdbus::createProxy(bus_->Connection(), kService, path);
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = proxies_[path];
    if (!slot) slot = std::move(proxy);
    return *slot;
  }

  // After a Disconnect of ours, waits while the link it ends is still up (the disconnect timer).
  // false when the deadline came first.
  bool AwaitEarlierDisconnect(Clock::time_point deadline) {
    const auto until = DisconnectsSent::Get().Until(path_);
    if (!until) return true;
    Properties now;
    auto reply = Call(*device_proxy_, kPropertiesIface, "GetAll", Remaining(deadline), std::string(kDeviceIface));
    reply >> now;
    bool connected = false;
    if (!BoolProperty(now, "Connected", &connected) || !connected) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_until(lock, std::min(*until, deadline), [this] { return went_down_; });
    return went_down_ || Clock::now() < deadline;
  }

  void LinkLost() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (lost_) return;
      lost_ = true;
      for (auto& w : waiters_) w->Finish(false);
    }
    wake_.notify_all();
    link_guard_.Run([this] {
      if (on_link_lost_) on_link_lost_();
    });
  }

  void OnDeviceChanged(sdbus::Message& m) {
    try {
      std::string iface;
      Properties changed;
      m >> iface >> changed;
      bool value = false;
      if (BoolProperty(changed, "ServicesResolved", &value) && value) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          resolved_ = true;
        }
        wake_.notify_all();
      }
      if (BoolProperty(changed, "Connected", &value) && !value) {
        if (opened_) {
          LinkLost();
        } else {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            went_down_ = true;
          }
          wake_.notify_all();
        }
      }
    } catch (const sdbus::Error&) {
    }
  }

  void OnRemoved(sdbus::Message& m) {
    try {
      sdbus::ObjectPath path;
      std::vector<std::string> ifaces;
      m >> path >> ifaces;
      if (path == path_) LinkLost();
    } catch (const sdbus::Error&) {
    }
  }

  std::shared_ptr<Bus> bus_;
  const std::string path_;
  const std::function<void()> on_link_lost_;
  CallbackGuard link_guard_;
  std::atomic<bool> connect_sent_{false};
  std::atomic<bool> opened_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> lost_{false};
  std::unique_ptr<sdbus::IProxy> device_proxy_;
  sdbus::Slot link_slot_;
  sdbus::Slot removed_slot_;
  // mutex_ guards resolved_, went_down_, closed_, proxies_, subscriptions_ and waiters_.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool resolved_ = false;
  bool went_down_ = false;  // the link went down before ours came up
  bool closed_ = false;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::map<std::string, Subscription> subscriptions_;
  std::set<std::shared_ptr<WriteWaiter>> waiters_;
};

}  // namespace

std::unique_ptr<BleDevice> OpenDevice(std::shared_ptr<Bus> bus, const std::string& path,
                                      std::function<void()> on_link_lost, milliseconds timeout) {
  auto device = std::make_unique<BluezDevice>(std::move(bus), path, std::move(on_link_lost));
  try {
    if (device->Open(timeout)) return device;
  } catch (const sdbus::Error&) {
    // Connect refused or timed out.
  }
  return nullptr;
}

}  // namespace vantrel::platform::bluez
