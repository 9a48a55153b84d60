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

// Errors that mean "no Bluetooth stack here": no system bus, the service absent, failing to
// start, refused to us, or disabled through systemd.
bool IsMissingStack(const sdbus::Error& e) {
  const std::string& n = e.getName();
  auto starts = [&n](const char* prefix) { return n.rfind(prefix, 0) == 0; };
  return n == "org.freedesktop.DBus.Error.ServiceUnknown" || n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         n == "org.freedesktop.DBus.Error.AccessDenied" || n == "org.freedesktop.DBus.Error.FileNotFound" ||
         n == "org.freedesktop.DBus.Error.NoServer" || starts("org.freedesktop.DBus.Error.Spawn.") ||
         starts("org.freedesktop.systemd1.") || starts("System.Error.");
}

bool IsTimeout(const sdbus::Error& e) {
  return e.getName() == "org.freedesktop.DBus.Error.Timeout" || e.getName() == "org.freedesktop.DBus.Error.NoReply";
}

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
  std::map<std::string, std::string> names;
  std::function<void(const BleAdvertisement&)> callback;
  std::deque<BleAdvertisement> pending;  // at most kMaxPendingAdvertisements, one per device
  bool scanning = false;           // advertisements are reported
  bool discovery_session = false;  // a StartDiscovery of ours may hold a BlueZ discovery session
  bool stop = false;
};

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
    std::string known_cause;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      known_cause = unavailable_cause_;
    }
    try {
      auto bus = GetBus();
      // Once the stack was found missing, look whether it has come up instead of asking the bus
      // to start the failing service on every check.
      if (!known_cause.empty() && !NameHasOwner(*bus, timeout)) {
        if (error) *error = known_cause;
        return BleRadioState::kUnavailable;
      }
      bool powered = false;
      const bool has_adapter = !FirstAdapter(bus->GetManagedObjects(timeout), &powered).empty();
      SetUnavailableCause({});
      if (!has_adapter) return BleRadioState::kNoAdapter;
      return powered ? BleRadioState::kOn : BleRadioState::kOff;
    } catch (const sdbus::Error& e) {
      const std::string cause = e.getName() + ": " + e.getMessage();
      if (error) *error = cause;
      if (!IsMissingStack(e)) return BleRadioState::kError;
      SetUnavailableCause(cause);
      return BleRadioState::kUnavailable;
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
        for (const auto& [path, ifaces] : objects) {
          auto d = ifaces.find(kDeviceIface);
          if (d != ifaces.end()) scan_->names[path] = NameOf(d->second);
        }
        scan_->callback = std::move(on_advertisement);
        scan_->adapter = adapter;
        scan_->pending.clear();
        scan_->scanning = true;
      }
      if (!scan_thread_.joinable()) scan_thread_ = std::thread(ScanThread, scan_);
      if (!added_) {
        added_ = bus->Connection().addMatch(SignalMatch(kObjectManagerIface, "InterfacesAdded", "path='/'"),
                                            [this](sdbus::Message& m) { OnInterfacesAdded(m); });
        changed_ = bus->Connection().addMatch(
            SignalMatch(kPropertiesIface, "PropertiesChanged", "arg0='" + std::string(kDeviceIface) + "'"),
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

  void SetUnavailableCause(std::string cause) {
    std::lock_guard<std::mutex> lock(mutex_);
    unavailable_cause_ = std::move(cause);
  }

  // Asks the bus daemon only; never starts the service.
  static bool NameHasOwner(Bus& bus, milliseconds timeout) {
    auto proxy = sdbus::createProxy(bus.Connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    auto reply = Call(*proxy, "org.freedesktop.DBus", "NameHasOwner", timeout, std::string(kService));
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
        scan_->names[path] = name;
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
        if (name.empty()) name = scan_->names[m.getPath()];
        else scan_->names[m.getPath()] = name;
      }
      Report(m.getPath(), name);
    } catch (const sdbus::Error&) {
    }
  }

  std::mutex mutex_;  // guards bus_ and unavailable_cause_
  std::shared_ptr<Bus> bus_;
  std::string unavailable_cause_;  // why the stack was last found missing; empty while it answers
  std::shared_ptr<ScanState> scan_ = std::make_shared<ScanState>();
  std::thread scan_thread_;  // started by the first StartScan
  // Signal slots: written by StartScan (device thread) and the destructor only.
  sdbus::Slot added_;
  sdbus::Slot changed_;
};

}  // namespace

std::shared_ptr<BleCentral> CreateBleCentral() { return std::make_shared<BluezCentral>(); }

}  // namespace vantrel::platform
