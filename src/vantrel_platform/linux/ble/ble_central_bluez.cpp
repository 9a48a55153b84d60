// BleCentral on BlueZ: radio state and LE scan of the first adapter. Advertisements are handed
// to a scan thread of our own, so that a handler may open the device (blocking D-Bus calls)
// without stalling the bus thread that would deliver the answers.
#include <condition_variable>
#include <deque>
#include <thread>

#include "bluez_bus.h"
#include "bluez_device.h"
#include "vantrel/platform/ble_central.h"

namespace vantrel::platform {
namespace {

using namespace bluez;
using std::chrono::milliseconds;

constexpr milliseconds kScanCallTimeout{5000};

bool IsMissingStack(const sdbus::Error& e) {
  const std::string& n = e.getName();
  return n == "org.freedesktop.DBus.Error.ServiceUnknown" || n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         n == "org.freedesktop.DBus.Error.FileNotFound" || n == "org.freedesktop.DBus.Error.NoServer" ||
         n.rfind("System.Error.", 0) == 0;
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
  std::deque<BleAdvertisement> pending;
  bool scanning = false;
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
      bool powered = false;
      if (FirstAdapter(bus->GetManagedObjects(timeout), &powered).empty()) return BleRadioState::kNoAdapter;
      return powered ? BleRadioState::kOn : BleRadioState::kOff;
    } catch (const sdbus::Error& e) {
      if (IsMissingStack(e)) return BleRadioState::kNoAdapter;
      if (error) *error = e.getName() + ": " + e.getMessage();
      return BleRadioState::kError;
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
      proxy->callMethod("SetDiscoveryFilter").onInterface(kAdapterIface).withTimeout(kScanCallTimeout).withArguments(filter);
      try {
        proxy->callMethod("StartDiscovery").onInterface(kAdapterIface).withTimeout(kScanCallTimeout);
      } catch (const sdbus::Error& e) {
        if (e.getName() != "org.bluez.Error.InProgress") throw;  // another client is scanning already
      }
      return true;
    } catch (const sdbus::Error& e) {
      StopReporting();
      if (error) *error = {1, e.getName() + ": " + e.getMessage(), BleScanStatus::kAborted};
      return false;
    }
  }

  void StopScan() override {
    std::string adapter;
    std::shared_ptr<Bus> bus;
    {
      std::lock_guard<std::mutex> lock(scan_->mutex);
      if (!scan_->scanning) return;
      adapter = scan_->adapter;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bus = bus_;
    }
    StopReporting();
    if (!bus) return;
    try {
      auto proxy = sdbus::createProxy(bus->Connection(), kService, adapter);
      proxy->callMethod("StopDiscovery").onInterface(kAdapterIface).withTimeout(kScanCallTimeout);
    } catch (const sdbus::Error&) {
      // Not discovering any more, or the adapter went away: nothing to stop.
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

  void StopReporting() {
    std::lock_guard<std::mutex> lock(scan_->mutex);
    scan_->scanning = false;
    scan_->pending.clear();
  }

  void Report(const std::string& path, const std::string& name) {
    if (name.empty()) return;
    {
      std::lock_guard<std::mutex> lock(scan_->mutex);
      if (!scan_->scanning || path.rfind(scan_->adapter + "/", 0) != 0) return;
      scan_->pending.push_back({name, path});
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

  std::mutex mutex_;  // guards bus_
  std::shared_ptr<Bus> bus_;
  std::shared_ptr<ScanState> scan_ = std::make_shared<ScanState>();
  std::thread scan_thread_;  // started by the first StartScan
  // Signal slots: written by StartScan (device thread) and the destructor only.
  sdbus::Slot added_;
  sdbus::Slot changed_;
};

}  // namespace

std::shared_ptr<BleCentral> CreateBleCentral() { return std::make_shared<BluezCentral>(); }

}  // namespace vantrel::platform
