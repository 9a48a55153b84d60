#include "vantrel/sensor_sim/fake_bluez.h"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <map>
#include <mutex>

namespace vantrel::sensor_sim {
namespace {

constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kServiceIface = "org.bluez.GattService1";
constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";
constexpr const char* kService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kWrite = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kReply = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kData = "6e400004-b5a3-f393-e0a9-e50e24dcca9e";

using Properties = std::map<std::string, sdbus::Variant>;

}  // namespace

struct FakeBluez::Impl {
  // One remote device and, while connected, its GATT objects.
  struct Device {
    std::string path;
    std::string name;
    bool sensor = false;
    std::unique_ptr<sdbus::IObject> object;
    std::atomic<bool> connected{false};
    std::atomic<bool> resolved{false};
    std::unique_ptr<sdbus::IObject> service;
    std::unique_ptr<sdbus::IObject> write_char;
    std::unique_ptr<sdbus::IObject> reply_char;
    std::unique_ptr<sdbus::IObject> data_char;
  };

  FakeBluez::Options options;
  Responder responder;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IObject> root;
  std::unique_ptr<sdbus::IObject> adapter;
  std::atomic<bool> powered{true};
  std::atomic<bool> discovering{false};
  std::atomic<bool> visible{true};
  std::atomic<bool> reply_notifying{false};
  std::atomic<bool> data_notifying{false};
  std::atomic<int> swallow{0};
  std::atomic<int> drop_on_write{0};
  // The device table and every exported object change on the fake's bus thread only: the
  // controls below reach it through a method call of our own (sdbus-c++ runs handlers under its
  // connection lock, so a lock of ours taken on both sides could deadlock).
  std::vector<std::unique_ptr<Device>> devices;
  std::atomic<bool> sensor_connected{false};
  std::unique_ptr<sdbus::IObject> control;
  std::unique_ptr<sdbus::IConnection> control_connection;
  std::unique_ptr<sdbus::IProxy> control_proxy;
  std::mutex control_mutex;  // one control call at a time
  // log_mutex guards writes and write_types.
  mutable std::mutex log_mutex;
  std::vector<Bytes> writes;
  std::vector<std::string> write_types;
  Bytes reply_value;
  Bytes data_value;

  Device* Sensor() {
    for (auto& d : devices)
      if (d->sensor) return d.get();
    return nullptr;
  }

  void ExportAdapter() {
    adapter = sdbus::createObject(*connection, kAdapterPath);
    adapter->registerProperty("Powered").onInterface(kAdapterIface).withGetter([this] { return powered.load(); });
    adapter->registerProperty("Discovering").onInterface(kAdapterIface).withGetter([this] { return discovering.load(); });
    adapter->registerProperty("Address").onInterface(kAdapterIface).withGetter([] { return std::string("00:11:22:33:44:55"); });
    adapter->registerMethod("SetDiscoveryFilter").onInterface(kAdapterIface).implementedAs([](const Properties& filter) {
      auto t = filter.find("Transport");
      if (t == filter.end() || t->second.get<std::string>() != "le")
        throw sdbus::Error("org.bluez.Error.InvalidArguments", "fake accepts only the le filter");
    });
    adapter->registerMethod("StartDiscovery").onInterface(kAdapterIface).implementedAs([this] {
      if (!powered) throw sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready");
      discovering = true;
      Advertise();
    });
    adapter->registerMethod("StopDiscovery").onInterface(kAdapterIface).implementedAs([this] {
      if (!discovering) throw sdbus::Error("org.bluez.Error.Failed", "No discovery started");
      discovering = false;
    });
    adapter->finishRegistration();
  }

  // Every visible device is heard once: new ones appear, known ones refresh their RSSI.
  void Advertise() {
    std::vector<std::pair<std::string, bool>> wanted;
    for (const auto& n : options.other_devices) wanted.push_back({n, false});
    if (visible) wanted.push_back({options.device_name, true});
    int index = 0;
    for (const auto& [name, sensor] : wanted) {
      ++index;
      Device* existing = nullptr;
      for (auto& d : devices)
        if (d->name == name && d->sensor == sensor) existing = d.get();
      if (existing) {
        existing->object->emitPropertiesChangedSignal(kDeviceIface, {"RSSI"});
        continue;
      }
      auto d = std::make_unique<Device>();
      d->name = name;
      d->sensor = sensor;
      d->path = std::string(kAdapterPath) + "/dev_C0_FF_EE_00_00_" + std::to_string(10 + index);
      ExportDevice(*d);
      devices.push_back(std::move(d));
    }
  }

  void ExportDevice(Device& d) {
    d.object = sdbus::createObject(*connection, d.path);
    Device* dp = &d;
    d.object->registerProperty("Name").onInterface(kDeviceIface).withGetter([dp] { return dp->name; });
    d.object->registerProperty("Address").onInterface(kDeviceIface).withGetter([] { return std::string("C0:FF:EE:00:00:01"); });
    d.object->registerProperty("RSSI").onInterface(kDeviceIface).withGetter([] { return int16_t{-50}; });
    d.object->registerProperty("Adapter").onInterface(kDeviceIface).withGetter([] { return sdbus::ObjectPath(kAdapterPath); });
    d.object->registerProperty("Connected").onInterface(kDeviceIface).withGetter([dp] { return dp->connected.load(); });
    d.object->registerProperty("ServicesResolved").onInterface(kDeviceIface).withGetter([dp] { return dp->resolved.load(); });
    d.object->registerMethod("Connect").onInterface(kDeviceIface).implementedAs([this, dp] {
      if (!powered) throw sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready");
      if (!dp->sensor) throw sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local");
      ConnectSensor(*dp);
    });
    d.object->registerMethod("Disconnect").onInterface(kDeviceIface).implementedAs([this, dp] { Unlink(*dp); });
    d.object->finishRegistration();
    d.object->emitInterfacesAddedSignal();
  }

  void ConnectSensor(Device& d) {
    graveyard.clear();
    if (d.connected) return;
    d.connected = true;
    sensor_connected = true;
    const std::string service_path = d.path + "/service0010";
    d.service = sdbus::createObject(*connection, service_path);
    d.service->registerProperty("UUID").onInterface(kServiceIface).withGetter([] { return std::string(kService); });
    d.service->registerProperty("Primary").onInterface(kServiceIface).withGetter([] { return true; });
    d.service->registerProperty("Device").onInterface(kServiceIface).withGetter([p = d.path] { return sdbus::ObjectPath(p); });
    d.service->finishRegistration();
    d.service->emitInterfacesAddedSignal();
    d.write_char = MakeCharacteristic(service_path, "/char0011", kWrite, {"write-without-response", "write"}, nullptr, nullptr);
    d.reply_char = MakeCharacteristic(service_path, "/char0013", kReply, {"notify"}, &reply_notifying, &reply_value);
    if (options.data_characteristic)
      d.data_char = MakeCharacteristic(service_path, "/char0015", kData, {"notify"}, &data_notifying, &data_value);
    d.resolved = true;
    d.object->emitPropertiesChangedSignal(kDeviceIface, {"Connected", "ServicesResolved"});
    if (options.on_link) options.on_link(true);
  }

  std::unique_ptr<sdbus::IObject> MakeCharacteristic(const std::string& service_path, const char* suffix, const char* uuid,
                                                     std::vector<std::string> flags, std::atomic<bool>* notifying,
                                                     Bytes* value) {
    auto c = sdbus::createObject(*connection, service_path + suffix);
    c->registerProperty("UUID").onInterface(kCharIface).withGetter([uuid] { return std::string(uuid); });
    c->registerProperty("Service").onInterface(kCharIface).withGetter([service_path] { return sdbus::ObjectPath(service_path); });
    c->registerProperty("Flags").onInterface(kCharIface).withGetter([flags] { return flags; });
    if (notifying) {
      c->registerProperty("Notifying").onInterface(kCharIface).withGetter([notifying] { return notifying->load(); });
      c->registerProperty("Value").onInterface(kCharIface).withGetter([this, value] {
        std::lock_guard<std::mutex> lock(log_mutex);
        return *value;
      });
      c->registerMethod("StartNotify").onInterface(kCharIface).implementedAs([notifying] { *notifying = true; });
      c->registerMethod("StopNotify").onInterface(kCharIface).implementedAs([notifying] { *notifying = false; });
    } else {
      c->registerMethod("WriteValue").onInterface(kCharIface).implementedAs(
          [this](sdbus::Result<>&& result, Bytes request, Properties opts) {
            OnWrite(std::move(result), std::move(request), opts);
          });
    }
    c->finishRegistration();
    c->emitInterfacesAddedSignal();
    return c;
  }

  void OnWrite(sdbus::Result<>&& result, Bytes request, const Properties& opts) {
    {
      std::lock_guard<std::mutex> lock(log_mutex);
      writes.push_back(request);
      auto t = opts.find("type");
      write_types.push_back(t == opts.end() ? "" : t->second.get<std::string>());
    }
    if (drop_on_write > 0 && --drop_on_write == 0) {
      result.returnError(sdbus::Error("org.bluez.Error.Failed", "Not connected"));
      DropLink();
      return;
    }
    result.returnResults();
    if (swallow > 0) {
      --swallow;
      return;
    }
    for (const Bytes& reply : responder ? responder(request) : std::vector<Bytes>{}) Notify(reply, true);
  }

  void Notify(const Bytes& value, bool reply) {
    Device* d = Sensor();
    if (!d || !d->connected) return;
    auto& object = reply ? d->reply_char : d->data_char;
    auto& notifying = reply ? reply_notifying : data_notifying;
    if (!object || !notifying) return;
    {
      std::lock_guard<std::mutex> l(log_mutex);
      (reply ? reply_value : data_value) = value;
    }
    object->emitPropertiesChangedSignal(kCharIface, {"Value"});
  }

  // An object must not be destroyed inside its own method handler (sd-bus is still using its
  // slot): removed objects wait here until the next handler of another object.
  std::vector<std::unique_ptr<sdbus::IObject>> graveyard;

  void RemoveGatt(Device& d) {
    for (auto* o : {&d.data_char, &d.reply_char, &d.write_char, &d.service}) {
      if (*o) (*o)->emitInterfacesRemovedSignal();
      if (*o) graveyard.push_back(std::move(*o));
    }
    reply_notifying = false;
    data_notifying = false;
  }

  void Unlink(Device& d) {
    if (!d.connected) return;
    d.connected = false;
    d.resolved = false;
    if (d.sensor) sensor_connected = false;
    RemoveGatt(d);
    d.object->emitPropertiesChangedSignal(kDeviceIface, {"Connected", "ServicesResolved"});
    if (d.sensor && options.on_link) options.on_link(false);
  }

  void DropLink() {
    if (Device* d = Sensor()) Unlink(*d);
  }

  void SetPowered(bool on) {
    if (!on) DropLink();
    powered = on;
    if (!on) discovering = false;
    if (adapter) adapter->emitPropertiesChangedSignal(kAdapterIface, {"Powered", "Discovering"});
  }

  void SetVisible(bool on) {
    visible = on;
    if (on) return;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
      if (!(*it)->sensor) continue;
      Device& d = **it;
      const bool was_connected = d.connected;
      d.connected = false;
      d.resolved = false;
      sensor_connected = false;
      RemoveGatt(d);
      d.object->emitInterfacesRemovedSignal();
      devices.erase(it);
      if (was_connected && options.on_link) options.on_link(false);
      return;
    }
  }

  void ExportControl() {
    control = sdbus::createObject(*connection, "/vantrel_fake");
    control->registerMethod("Collect").onInterface("vantrel.Fake").implementedAs([this] { graveyard.clear(); });
    control->registerMethod("SetPowered").onInterface("vantrel.Fake").implementedAs([this](bool on) { SetPowered(on); });
    control->registerMethod("SetVisible").onInterface("vantrel.Fake").implementedAs([this](bool on) { SetVisible(on); });
    control->registerMethod("DropLink").onInterface("vantrel.Fake").implementedAs([this] { DropLink(); });
    control->registerMethod("Notify").onInterface("vantrel.Fake").implementedAs(
        [this](bool reply, const Bytes& value) { Notify(value, reply); });
    control->finishRegistration();
  }

  template <class... Args>
  void Control(const char* method, const Args&... args) {
    std::lock_guard<std::mutex> lock(control_mutex);
    control_proxy->callMethod(method).onInterface("vantrel.Fake").withTimeout(std::chrono::seconds(5)).withArguments(args...);
  }
};

FakeBluez::FakeBluez(const std::string& bus_address, Options options, Responder responder) : impl_(new Impl) {
  impl_->options = std::move(options);
  impl_->responder = std::move(responder);
  impl_->powered = impl_->options.powered;
  impl_->connection = sdbus::createSessionBusConnectionWithAddress(bus_address);
  impl_->root = sdbus::createObject(*impl_->connection, "/");
  impl_->root->addObjectManager();
  impl_->root->finishRegistration();
  if (impl_->options.adapter) impl_->ExportAdapter();
  impl_->ExportControl();
  impl_->connection->requestName("org.bluez");
  impl_->connection->enterEventLoopAsync();
  impl_->control_connection = sdbus::createSessionBusConnectionWithAddress(bus_address);
  impl_->control_proxy = sdbus::createProxy(*impl_->control_connection, "org.bluez", "/vantrel_fake");
}

FakeBluez::~FakeBluez() {
  impl_->connection->leaveEventLoop();
  impl_->devices.clear();
  impl_->graveyard.clear();
  impl_->control.reset();
  impl_->adapter.reset();
  impl_->root.reset();
}

void FakeBluez::SetPowered(bool powered) { impl_->Control("SetPowered", powered); }
void FakeBluez::SetDeviceVisible(bool visible) { impl_->Control("SetVisible", visible); }
void FakeBluez::DropLink() { impl_->Control("DropLink"); }
void FakeBluez::SwallowWrites(int count) { impl_->swallow = count; }
void FakeBluez::DropLinkOnWrite(int n) { impl_->drop_on_write = n; }
void FakeBluez::NotifyReply(const Bytes& value) { impl_->Control("Notify", true, value); }
void FakeBluez::NotifyData(const Bytes& value) { impl_->Control("Notify", false, value); }

bool FakeBluez::IsConnected() const { return impl_->sensor_connected; }

bool FakeBluez::IsDataNotifying() const { return impl_->data_notifying; }

std::vector<FakeBluez::Bytes> FakeBluez::Writes() const {
  std::lock_guard<std::mutex> lock(impl_->log_mutex);
  return impl_->writes;
}

std::vector<std::string> FakeBluez::WriteTypes() const {
  std::lock_guard<std::mutex> lock(impl_->log_mutex);
  return impl_->write_types;
}

}  // namespace vantrel::sensor_sim
