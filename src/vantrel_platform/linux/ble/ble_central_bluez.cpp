// BleCentral on BlueZ: radio state and LE scan of the first adapter. Advertisements are handed
// to a scan thread of our own, so that a handler may open the device (blocking D-Bus calls)
// without stalling the bus thread that would deliver the answers.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "bluez_bus.h"
#include "bluez_device.h"
#include "vantrel/platform/ble_central.h"

namespace vantrel::platform {
namespace {

using namespace bluez;
using std::chrono::milliseconds;

constexpr milliseconds kScanCallTimeout{5000};
// Advertisements waiting for the scan thread. A device heard again while it waits adds nothing;
// beyond this many distinct devices, new ones are dropped until the handler catches up.
constexpr size_t kMaxPendingAdvertisements = 32;
// Names of devices heard, for the advertisements that carry none; the oldest go beyond this.
constexpr size_t kMaxKnownNames = 256;
// A start of the Bluetooth service by the bus is left to take its time: the bus answers a
// service that never comes up after its own activation time-out (25 s by default).
constexpr milliseconds kActivationTimeout{30000};

// Errors that mean "no Bluetooth stack here": no system bus, the service absent, failing to
// start, refused to us, disabled through systemd, or never answering (a start the bus gave up
// on, "TimedOut", or a call that timed out on our side).
bool IsMissingStack(const sdbus::Error& e) {
  const std::string& n = e.getName();
  auto starts = [&n](const char* prefix) { return n.rfind(prefix, 0) == 0; };
  return n == "org.freedesktop.DBus.Error.ServiceUnknown" || n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         n == "org.freedesktop.DBus.Error.AccessDenied" || n == "org.freedesktop.DBus.Error.FileNotFound" ||
         n == "org.freedesktop.DBus.Error.NoServer" || n == "org.freedesktop.DBus.Error.TimedOut" || IsTimeout(e) ||
         starts("org.freedesktop.DBus.Error.Spawn.") || starts("org.freedesktop.systemd1.") || starts("System.Error.");
}

// Asking the bus to start the Bluetooth service: at most once while it is absent, never waited
// for. Shared with the answer's handler on the bus thread.
struct Activation {
  std::mutex mutex;  // guards the members below; a leaf lock
  bool tried = false;      // a start was asked for since the service was last seen answering
  std::string failure;     // why it did not come up; empty while the start is pending
};

// The lowest adapter path, empty when there is none.
std::string FirstAdapter(const ManagedObjects& objects, bool* powered) {
  for (const auto& [path, ifaces] : objects) {  // std::map: sorted, hci0 first
    auto a = ifaces.find(kAdapterIface);
    if (a == ifaces.end()) continue;
    auto p = a->second.find("Powered");
    if (powered) *powered = p != a->second.end() && p->second.containsValueOfType<bool>() && p->second.get<bool>();
    return path;
  }
  return {};
}

std::string NameOf(const Properties& props) {
  auto n = props.find("Name");
  if (n == props.end() || !n->second.containsValueOfType<std::string>()) return {};
  return n->second.get<std::string>();
}

// Scan state shared with the scan thread, which may outlive the central by a moment when the
// last owner lets go inside an advertisement handler.
struct ScanState {
  // mutex guards everything below.
  std::mutex mutex;
  std::condition_variable wake;
  std::string adapter;
  std::map<std::string, std::string> names;  // at most kMaxKnownNames
  std::deque<std::string> name_order;         // the paths in names, oldest first
  std::function<void(const BleAdvertisement&)> callback;
  std::deque<BleAdvertisement> pending;  // at most kMaxPendingAdvertisements, one per device
  bool scanning = false;           // advertisements are reported
  bool discovery_session = false;  // a StartDiscovery of ours may hold a BlueZ discovery session
  bool stop = false;
};

// Caller holds s.mutex.
void RememberName(ScanState& s, const std::string& path, const std::string& name) {
  auto known = s.names.find(path);
  if (known != s.names.end()) {
    known->second = name;
    return;
  }
  while (s.names.size() >= kMaxKnownNames && !s.name_order.empty()) {
    s.names.erase(s.name_order.front());
    s.name_order.pop_front();
  }
  s.names.emplace(path, name);
  s.name_order.push_back(path);
}

void ScanThread(std::shared_ptr<ScanState> s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    s->wake.wait(lock, [&] { return s->stop || !s->pending.empty(); });
    if (s->stop) return;
    BleAdvertisement adv = std::move(s->pending.front());
    s->pending.pop_front();
    auto callback = s->callback;
    lock.unlock();
    if (callback) callback(adv);
    callback = nullptr;
    lock.lock();
  }
}

class BluezCentral final : public BleCentral {
 public:
  ~BluezCentral() override {
    StopScan();  // a session of ours would outlive us while a device keeps the bus connection
    {
      std::lock_guard<std::mutex> lock(scan_->mutex);
      scan_->stop = true;
      scan_->scanning = false;
    }
    scan_->wake.notify_all();
    if (scan_thread_.joinable()) {
      // The last owner may let go inside an advertisement handler, on the scan thread itself.
      if (scan_thread_.get_id() == std::this_thread::get_id()) scan_thread_.detach();
      else scan_thread_.join();
    }
    // Drop the signal slots before the bus they live on.
    added_.reset();
    changed_.reset();
    bus_.reset();
  }

  BleRadioState GetRadioState(milliseconds timeout, std::string* error) override {
    try {
      auto bus = GetBus();
      // The bus daemon answers this itself; asking BlueZ instead would start the service.
      if (!NameHasOwner(*bus, timeout)) {
        const std::string cause = StartService(*bus);
        if (error) *error = cause;
        return BleRadioState::kUnavailable;
      }
      bool powered = false;
      const bool has_adapter = !FirstAdapter(bus->GetManagedObjects(timeout), &powered).empty();
      {
        std::lock_guard<std::mutex> lock(activation_->mutex);
        activation_->tried = false;  // it answers: when it goes again, it may be started once more
        activation_->failure.clear();
      }
      if (!has_adapter) return BleRadioState::kNoAdapter;
      return powered ? BleRadioState::kOn : BleRadioState::kOff;
    } catch (const sdbus::Error& e) {
      const std::string cause = e.getName() + ": " + e.getMessage();
      if (error) *error = cause;
      return IsMissingStack(e) ? BleRadioState::kUnavailable : BleRadioState::kError;
    }
  }

  bool StartScan(std::function<void(const BleAdvertisement&)> on_advertisement, BleScanError* error) override {
    try {
      auto bus = GetBus();
      const ManagedObjects objects = bus->GetManagedObjects(kScanCallTimeout);
      const std::string adapter = FirstAdapter(objects, nullptr);
      if (adapter.empty()) {
        if (error) *error = {1, "no Bluetooth adapter", BleScanStatus::kAborted};
        return false;
      }
      {
        std::lock_guard<std::mutex> lock(scan_->mutex);
        scan_->names.clear();
        scan_->name_order.clear();
        for (const auto& [path, ifaces] : objects) {
          auto d = ifaces.find(kDeviceIface);
          if (d != ifaces.end()) RememberName(*scan_, path, NameOf(d->second));
        }
        scan_->callback = std::move(on_advertisement);
        scan_->adapter = adapter;
        scan_->pending.clear();
        scan_->scanning = true;
      }
      if (!scan_thread_.joinable()) scan_thread_ = std::thread(ScanThread, scan_);
      if (!added_) {
        added_ = bus->AddBluezMatch(kObjectManagerIface, "InterfacesAdded", "path='/'",
                                    [this](sdbus::Message& m) { OnInterfacesAdded(m); });
        changed_ = bus->AddBluezMatch(kPropertiesIface, "PropertiesChanged",
                                      "arg0='" + std::string(kDeviceIface) + "'",
                                      [this](sdbus::Message& m) { OnDeviceChanged(m); });
      }
      auto proxy = sdbus::createProxy(bus->Connection(), kService, adapter);
      const Properties filter{{"Transport", sdbus::Variant(std::string("le"))}};
      Call(*proxy, kAdapterIface, "SetDiscoveryFilter", kScanCallTimeout, filter);
      {
        // Set before the call: a call that times out may still have started a session.
        std::lock_guard<std::mutex> lock(scan_->mutex);
        scan_->discovery_session = true;
      }
      try {
        Call(*proxy, kAdapterIface, "StartDiscovery", kScanCallTimeout);
      } catch (const sdbus::Error& e) {
        // Discovery sessions are per client: InProgress means this central's session runs already.
        if (e.getName() != "org.bluez.Error.InProgress") throw;
      }
      return true;
    } catch (const sdbus::Error& e) {
      StopScan();
      if (error) *error = {1, e.getName() + ": " + e.getMessage(), BleScanStatus::kAborted};
      return false;
    }
  }

  void StopScan() override {
    std::string adapter;
    {
      std::lock_guard<std::mutex> lock(scan_->mutex);
      scan_->scanning = false;
      scan_->pending.clear();
      // Taken by one caller only: the scan thread and the device thread may both stop.
      if (!std::exchange(scan_->discovery_session, false)) return;
      adapter = scan_->adapter;
    }
    std::shared_ptr<Bus> bus;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bus = bus_;
    }
    if (!bus) return;
    try {
      auto proxy = sdbus::createProxy(bus->Connection(), kService, adapter);
      Call(*proxy, kAdapterIface, "StopDiscovery", kScanCallTimeout);
    } catch (const sdbus::Error& e) {
      // "No discovery started" or the adapter went away: no session of ours is left. After a
      // time-out it may be; the next stop tries again.
      if (IsTimeout(e)) {
        std::lock_guard<std::mutex> lock(scan_->mutex);
        scan_->discovery_session = true;
      }
    }
  }

  std::unique_ptr<BleDevice> OpenDevice(const std::string& device_id, std::function<void()> on_link_lost,
                                        milliseconds timeout) override {
    try {
      return bluez::OpenDevice(GetBus(), device_id, std::move(on_link_lost), timeout);
    } catch (const sdbus::Error&) {
      return nullptr;
    }
  }

 private:
  std::shared_ptr<Bus> GetBus() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bus_) bus_ = std::make_shared<Bus>();  // throws when there is no bus; tried again next time
    return bus_;
  }

  // Asks the bus once to start the absent service, without waiting; returns why it did not come
  // up, or an empty text while that is not known yet.
  std::string StartService(Bus& bus) {
    {
      std::lock_guard<std::mutex> lock(activation_->mutex);
      if (activation_->tried) return activation_->failure;
      activation_->tried = true;
    }
    auto note = [activation = activation_](std::string failure) {
      std::lock_guard<std::mutex> lock(activation->mutex);
      activation->failure = std::move(failure);
    };
    try {
      auto call = bus.Daemon().createMethodCall(kDaemon, "StartServiceByName");
      call << std::string(kService) << uint32_t{0};
      bus.Daemon().callMethod(
          call,
          [note](sdbus::MethodReply&, const sdbus::Error* e) {
            // Started: the next check finds it answering.
            if (e) note(e->getName() + ": " + e->getMessage());
          },
          kActivationTimeout);
    } catch (const sdbus::Error& e) {
      note(e.getName() + ": " + e.getMessage());
    }
    std::lock_guard<std::mutex> lock(activation_->mutex);
    return activation_->failure;
  }

  // Asks the bus daemon only; never starts the service.
  static bool NameHasOwner(Bus& bus, milliseconds timeout) {
    bool owned = false;
    auto reply = Call(bus.Daemon(), kDaemon, "NameHasOwner", timeout, std::string(kService));
    reply >> owned;
    return owned;
  }

  void Report(const std::string& path, const std::string& name) {
    if (name.empty()) return;
    {
      std::lock_guard<std::mutex> lock(scan_->mutex);
      if (!scan_->scanning || path.rfind(scan_->adapter + "/", 0) != 0) return;
      auto& pending = scan_->pending;
      const bool waiting = std::any_of(pending.begin(), pending.end(), [&](const auto& a) { return a.device_id == path; });
      if (waiting || pending.size() >= kMaxPendingAdvertisements) return;
      pending.push_back({name, path});
    }
    scan_->wake.notify_one();
  }

  void OnInterfacesAdded(sdbus::Message& m) {
    try {
      sdbus::ObjectPath path;
      Interfaces ifaces;
      m >> path >> ifaces;
      auto d = ifaces.find(kDeviceIface);
      if (d == ifaces.end()) return;
      const std::string name = NameOf(d->second);
      {
        std::lock_guard<std::mutex> lock(scan_->mutex);
        RememberName(*scan_, path, name);
      }
      Report(path, name);
    } catch (const sdbus::Error&) {
      // A malformed signal is ignored.
    }
  }

  // BlueZ refreshes RSSI (or the name) of a known device each time it hears it advertise.
  void OnDeviceChanged(sdbus::Message& m) {
    try {
      std::string iface;
      Properties changed;
      m >> iface >> changed;
      if (!changed.count("RSSI") && !changed.count("Name") && !changed.count("ManufacturerData")) return;
      std::string name = NameOf(changed);
      {
        std::lock_guard<std::mutex> lock(scan_->mutex);
        if (!name.empty()) {
          RememberName(*scan_, m.getPath(), name);
        } else if (auto known = scan_->names.find(m.getPath()); known != scan_->names.end()) {
          name = known->second;
        }
      }
      Report(m.getPath(), name);
    } catch (const sdbus::Error&) {
    }
  }

  std::mutex mutex_;  // guards bus_
  std::shared_ptr<Bus> bus_;
  const std::shared_ptr<Activation> activation_ = std::make_shared<Activation>();
  std::shared_ptr<ScanState> scan_ = std::make_shared<ScanState>();
  std::thread scan_thread_;  // started by the first StartScan
  // Signal slots: written by StartScan (device thread) and the destructor only.
  sdbus::Slot added_;
  sdbus::Slot changed_;
};

}  // namespace

std::shared_ptr<BleCentral> CreateBleCentral() { return std::make_shared<BluezCentral>(); }

}  // namespace vantrel::platform
