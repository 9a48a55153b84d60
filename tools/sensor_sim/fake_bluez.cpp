/*
 * Exports a BlueZ-like adapter, remote devices and a GATT service on a given D-Bus bus under the
 * name org.bluez, so a client can discover, connect to, write to and get notifications from a
 * simulated sensor. Every D-Bus object is created, changed and removed on one bus thread running
 * the connection's event loop. Controls called from other threads reach that thread by a Run
 * signal sent from a second connection, carrying the id of a job held in a table. A timer thread
 * posts delayed jobs the same way, such as service discovery, periodic advertising and late
 * Connect or Disconnect answers. Writes to the sensor's write characteristic go to the responder,
 * and its replies are notified on the reply characteristic.
 */
#include "vantrel/sensor_sim/fake_bluez.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace vantrel::sensor_sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Device paths are built under this path, and AddressOf reads the address back from their dev_
// segment.
constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kServiceIface = "org.bluez.GattService1";
constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";
constexpr const char* kService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kWrite = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kReply = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kData = "6e400004-b5a3-f393-e0a9-e50e24dcca9e";
// The test controls' signal, sent to the fake's connection alone.
constexpr const char* kControlPath = "/vantrel/fake_bluez_control";
constexpr const char* kControlIface = "vantrel.FakeBluezControl";
// Run gives up after this long if the bus thread has not run the job.
constexpr auto kControlTimeout = 5s;
// The longest value of a write request (an ATT attribute).
constexpr size_t kMaxAttributeLength = 512;

using Properties = std::map<std::string, sdbus::Variant>;

bool Has(const std::vector<std::string>& flags, const char* flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// "/org/bluez/hci0/dev_C0_FF_EE_00_00_11" → "C0:FF:EE:00:00:11".
std::string AddressOf(const std::string& path) {
  std::string address = path.substr(path.rfind("dev_") + 4);
  std::replace(address.begin(), address.end(), '_', ':');
  return address;
}

// BlueZ 5.66 accepts these discovery-filter keys and nothing else.
void CheckFilter(const Properties& filter) {
  // An unknown key fails the whole call. Of the values, only Transport's is checked.
  static const std::set<std::string> kKeys{"UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData", "Discoverable",
                                           "Pattern"};
  for (const auto& [key, value] : filter) {
    if (!kKeys.count(key)) throw sdbus::Error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
    if (key == "Transport") {
      // A Transport value that is not a string counts as empty and is refused.
      const std::string t = value.containsValueOfType<std::string>() ? value.get<std::string>() : "";
      if (t != "auto" && t != "le" && t != "bredr")
        throw sdbus::Error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
    }
  }
}

}  // namespace

// All state of the fake. Members marked as bus-thread-only are touched only by jobs and handlers
// running in the event loop; the atomics and mutexes are there for the controls called from other
// threads.
struct FakeBluez::Impl {
  struct Device;

  // One GATT characteristic with its flags; value and notifying are shared by all clients.
  struct Characteristic {
    std::string path;
    const char* uuid = nullptr;
    std::vector<std::string> flags;
    std::atomic<bool>* notifying = nullptr;  // null without notify
    Bytes* value = nullptr;                  // guarded by log_mutex
    bool sensor_write = false;               // writes go to the responder
    Device* device = nullptr;                // the owner
    std::unique_ptr<sdbus::IObject> object;  // with an MTU while the device is connected
  };

  // One remote device and, while connected, its GATT objects.
  struct Device {
    std::string path;
    std::string name;
    bool sensor = false;
    std::unique_ptr<sdbus::IObject> object;
    std::atomic<bool> connected{false};
    std::atomic<bool> resolved{false};
    uint64_t link = 0;  // the link's number, so a late service discovery finds its own link gone
    // A Connect answering late, and its number, so that a cancelled one is not answered again.
    std::shared_ptr<sdbus::Result<>> pending_connect;
    // Raised for each delayed Connect. The timer job answers only if its id still matches, so a
    // Connect cancelled and then made again is not answered by the old job.
    uint64_t connect_id = 0;
    // Created on the first link and kept across later links; only RemoveGatt, when the sensor is
    // hidden, takes it away.
    std::unique_ptr<sdbus::IObject> service;
    std::vector<std::unique_ptr<Characteristic>> characteristics;
  };

  FakeBluez::Options options;
  Responder responder;
  std::unique_ptr<sdbus::IConnection> connection;
  std::thread loop;
  std::atomic<bool> loop_ended{false};
  std::unique_ptr<sdbus::IObject> root;
  std::unique_ptr<sdbus::IObject> adapter;
  std::atomic<bool> powered{true};
  std::atomic<bool> visible{true};
  std::atomic<bool> reply_notifying{false};
  std::atomic<bool> data_notifying{false};
  // How many of the next sensor writes are acknowledged without asking the responder.
  std::atomic<int> swallow{0};
  // Zero means off. Otherwise it counts down per logged write, and the write that reaches zero
  // fails and drops the link.
  std::atomic<int> drop_on_write{0};
  // Replaced by options.mtu in the constructor.
  std::atomic<uint16_t> mtu{517};
  // Connect calls still to be answered late (DelayConnects).
  std::mutex connect_mutex;  // guards the three below
  // How many of the next Connects to a not-connected sensor are answered after connect_delay, with
  // an error if connect_fails is set.
  int delayed_connects = 0;
  std::chrono::milliseconds connect_delay{0};
  bool connect_fails = false;
  // Counts Connects to the sensor while powered, including duplicates that are refused.
  std::atomic<int> connect_calls{0};
  std::atomic<int> disconnect_calls{0};
  // Bus thread only: the devices and every exported object.
  std::vector<std::unique_ptr<Device>> devices;
  // Gives each link a new number that is never reused, so a timer job can tell its own link from a
  // later one.
  uint64_t links = 0;
  uint64_t discovery_round = 0;  // a new round of periodic advertising per discovery start
  sdbus::Slot control_match;
  sdbus::Slot owner_match;
  // The sensor's connected flag for other threads (IsConnected), set and cleared together with it.
  std::atomic<bool> sensor_connected{false};

  // state_mutex guards sessions and filters; never held across an sdbus call.
  mutable std::mutex state_mutex;
  std::set<std::string> sessions;
  // Discovery filters per client. They are validated, stored and dropped, but HearAll does not
  // consult them.
  std::map<std::string, Properties> filters;

  // log_mutex guards writes, write_types and the characteristics' values.
  mutable std::mutex log_mutex;
  // Sensor writes that passed the checks, in order. write_types holds the type each client gave,
  // or empty if it gave none.
  std::vector<Bytes> writes;
  std::vector<std::string> write_types;
  // The shared values of the reply and data characteristics; every link's characteristics point at
  // these two.
  Bytes reply_value;
  Bytes data_value;

  // Test controls: a job table and the connection that sends their signals.
  std::unique_ptr<sdbus::IConnection> control_connection;
  std::unique_ptr<sdbus::IObject> control_sender;
  std::string fake_name;  // the fake connection's unique name
  std::mutex jobs_mutex;  // guards jobs and next_job
  std::map<uint64_t, std::function<void()>> jobs;
  // Incremented before use, so job ids start at 1.
  uint64_t next_job = 0;
  std::mutex send_mutex;  // one control signal at a time

  // Delayed jobs (service discovery, periodic advertising), posted by a timer thread.
  std::thread timer;
  std::mutex timer_mutex;  // guards timed and stopping
  std::condition_variable timer_wake;
  std::multimap<Clock::time_point, std::function<void()>> timed;
  bool stopping = false;

  // An object must not be destroyed inside its own method handler (sd-bus is still using its
  // slot): removed objects wait here until the next job or connect.
  std::vector<std::unique_ptr<sdbus::IObject>> graveyard;
  std::vector<std::unique_ptr<Characteristic>> removed_characteristics;  // their objects' handlers use them
  std::vector<std::unique_ptr<Device>> removed_devices;

  // Frees the objects parked by RemoveGatt and SetVisible. It runs at the start of each job and in
  // ConnectSensor.
  void Collect() {
    graveyard.clear();
    removed_characteristics.clear();
    removed_devices.clear();
  }

  // ---- Running on the bus thread ----

  // Sends the job to the bus thread; with a future, it is fulfilled once the job has run.
  void Send(std::function<void()> job) {
    // The job is stored before the signal goes out, so the bus thread finds it when the signal
    // arrives.
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex);
      id = ++next_job;
      jobs[id] = std::move(job);
    }
    try {
      // With the event loop ended, no signal would ever be handled, so Send fails at once and
      // takes its job back out of the table.
      if (loop_ended) throw std::runtime_error("the stand-in BlueZ's bus is gone");
      std::lock_guard<std::mutex> lock(send_mutex);
      auto signal = control_sender->createSignal(kControlIface, "Run");
      // The destination limits delivery to the fake's own connection, whose match also requires
      // the control connection as sender.
      signal.setDestination(fake_name);
      signal << id;
      control_sender->emitSignal(signal);
    } catch (...) {
      std::lock_guard<std::mutex> lock(jobs_mutex);
      jobs.erase(id);
      throw;
    }
  }

  // Runs fn on the bus thread and waits for it; its exception comes back here.
  void Run(std::function<void()> fn) {
    // The promise is shared with the job, so it lives until the job runs, even if Run has already
    // timed out and returned.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    Send([fn = std::move(fn), done] {
      try {
        fn();
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    // After a timeout the job may still run later on the bus thread; its result is then discarded.
    if (finished.wait_for(kControlTimeout) != std::future_status::ready)
      throw std::runtime_error("the stand-in BlueZ did not run a control in time");
    finished.get();
  }

  // An id with no job, or a message whose id cannot be read, is ignored.
  void OnControl(sdbus::Message& m) {
    std::function<void()> job;
    try {
      uint64_t id = 0;
      m >> id;
      std::lock_guard<std::mutex> lock(jobs_mutex);
      auto j = jobs.find(id);
      if (j == jobs.end()) return;
      // The job is taken out under jobs_mutex but run after the lock is released, so it may itself
      // call Send or After.
      job = std::move(j->second);
      jobs.erase(j);
    } catch (const sdbus::Error&) {
      return;
    }
    // Parked objects are freed before each job, once the handler that parked them has returned.
    Collect();
    job();
  }

  // The job runs on the bus thread through Send, not on the timer thread. Jobs due at the same
  // time run in the order they were added, as the multimap keeps them.
  void After(std::chrono::milliseconds delay, std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(timer_mutex);
      timed.emplace(Clock::now() + delay, std::move(fn));
    }
    timer_wake.notify_one();
  }

  void TimerThread() {
    std::unique_lock<std::mutex> lock(timer_mutex);
    while (!stopping) {
      if (timed.empty()) {
        timer_wake.wait(lock);
        continue;
      }
      // A notify before the due time means a new job or a stop, so the loop checks again from the
      // top, because the earliest job may have changed.
      if (timer_wake.wait_until(lock, timed.begin()->first) == std::cv_status::no_timeout) continue;
      // A spurious or early wake is checked against the clock and the queue again.
      if (stopping || timed.empty() || timed.begin()->first > Clock::now()) continue;
      auto fn = std::move(timed.begin()->second);
      timed.erase(timed.begin());
      // The lock is dropped while sending, so After and the destructor are not blocked meanwhile.
      lock.unlock();
      try {
        Send(std::move(fn));
      } catch (...) {
        // The bus is gone: nothing is exported any more.
      }
      lock.lock();
    }
  }

  // Only a name losing its owner (empty new owner) matters. That client's filter and session are
  // dropped, and Discovering is signalled if it had a session.
  void OnNameOwnerChanged(sdbus::Message& m) {
    try {
      std::string name, old_owner, new_owner;
      m >> name >> old_owner >> new_owner;
      if (!new_owner.empty()) return;
      bool ended;
      {
        std::lock_guard<std::mutex> lock(state_mutex);
        filters.erase(name);
        ended = sessions.erase(name) > 0;
      }
      if (ended) DiscoveringChanged();  // BlueZ ends a leaving client's discovery session
    } catch (const sdbus::Error&) {
    }
  }

  // The sensor device, or null before the first discovery that heard it and after
  // SetVisible(false) removed it. HearAll never adds a second one.
  Device* Sensor() {
    for (auto& d : devices)
      if (d->sensor) return d.get();
    return nullptr;
  }

  Device* Find(const std::string& path) {
    for (auto& d : devices)
      if (d->path == path) return d.get();
    return nullptr;
  }

  bool Discovering() const {
    std::lock_guard<std::mutex> lock(state_mutex);
    return !sessions.empty();
  }

  // The caller's unique name keys sessions and filters. It is empty when no message is being
  // handled.
  std::string Sender(sdbus::IObject& object) {
    const sdbus::Message* m = object.getCurrentlyProcessedMessage();
    return m ? m->getSender() : std::string();
  }

  void DiscoveringChanged() {
    if (adapter) adapter->emitPropertiesChangedSignal(kAdapterIface, {"Discovering"});
  }

  void ExportAdapter() {
    adapter = sdbus::createObject(*connection, kAdapterPath);
    adapter->registerProperty("Powered").onInterface(kAdapterIface).withGetter([this] { return powered.load(); });
    adapter->registerProperty("Discovering").onInterface(kAdapterIface).withGetter([this] { return Discovering(); });
    adapter->registerProperty("Address").onInterface(kAdapterIface).withGetter([] { return std::string("00:11:22:33:44:55"); });
    adapter->registerMethod("SetDiscoveryFilter").onInterface(kAdapterIface).implementedAs([this](const Properties& filter) {
      CheckFilter(filter);
      const std::string client = Sender(*adapter);
      std::lock_guard<std::mutex> lock(state_mutex);
      if (filter.empty()) filters.erase(client);  // an empty filter removes the client's filter
      else filters[client] = filter;
    });
    adapter->registerMethod("StartDiscovery").onInterface(kAdapterIface).implementedAs([this] {
      // A powered-off adapter refuses discovery.
      if (!powered) throw sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready");
      const std::string client = Sender(*adapter);
      bool first;
      {
        std::lock_guard<std::mutex> lock(state_mutex);
        // Each client may hold one session; a second StartDiscovery from the same client fails.
        if (sessions.count(client)) throw sdbus::Error("org.bluez.Error.InProgress", "Operation already in progress");
        first = sessions.empty();
        sessions.insert(client);
      }
      // Only the first session starts hearing and advertising; later clients join the round
      // already running.
      if (!first) return;
      DiscoveringChanged();
      HearAll();
      // The new round number makes any advertising chain from an earlier round stop at its next
      // run.
      ScheduleAdvertising(++discovery_round);
    });
    adapter->registerMethod("StopDiscovery").onInterface(kAdapterIface).implementedAs([this] {
      const std::string client = Sender(*adapter);
      bool last;
      {
        std::lock_guard<std::mutex> lock(state_mutex);
        // A client without a session gets an error. The advertising chain is not cancelled here;
        // it ends at its next run because Discovering() is then false.
        if (!sessions.erase(client)) throw sdbus::Error("org.bluez.Error.Failed", "No discovery started");
        last = sessions.empty();
      }
      if (last) DiscoveringChanged();
    });
    adapter->finishRegistration();
  }

  // Re-arms itself every advertise_interval while its round is current and discovery runs. E.g. a
  // stop and restart between two ticks raises discovery_round, so the old chain ends and only the
  // new one continues.
  void ScheduleAdvertising(uint64_t round) {
    After(options.advertise_interval, [this, round] {
      if (round != discovery_round || !Discovering()) return;
      HearAll();
      ScheduleAdvertising(round);
    });
  }

  // Every visible device is heard once: new ones appear, known ones refresh their RSSI.
  void HearAll() {
    // The sensor comes last, after other_devices, and only while visible. Duplicate names in
    // other_devices give a single device.
    std::vector<std::pair<std::string, bool>> wanted;
    for (const auto& n : options.other_devices) wanted.push_back({n, false});
    if (visible) wanted.push_back({options.device_name, true});
    // The 1-based position in wanted forms the path and address. E.g. with three other devices,
    // the sensor is entry 4 and gets /org/bluez/hci0/dev_C0_FF_EE_00_00_04 and address
    // C0:FF:EE:00:00:04.
    int index = 0;
    for (const auto& [name, sensor] : wanted) {
      ++index;
      Device* existing = nullptr;
      for (auto& d : devices)
        if (d->name == name && d->sensor == sensor) existing = d.get();
      if (existing) {
        // A known device only emits an RSSI change. Its getter always returns -50, so the signal
        // alone marks it as heard again.
        existing->object->emitPropertiesChangedSignal(kDeviceIface, {"RSSI"});
        continue;
      }
      auto d = std::make_unique<Device>();
      d->name = name;
      d->sensor = sensor;
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "%02X_%02X", (index >> 8) & 0xFF, index & 0xFF);
      d->path = std::string(kAdapterPath) + "/dev_C0_FF_EE_00_" + suffix;
      ExportDevice(*d);
      devices.push_back(std::move(d));
    }
  }

  // The handlers capture the Device's address. It stays valid because devices holds unique_ptrs
  // and a removed Device is parked until Collect.
  void ExportDevice(Device& d) {
    d.object = sdbus::createObject(*connection, d.path);
    Device* dp = &d;
    d.object->registerProperty("Name").onInterface(kDeviceIface).withGetter([dp] { return dp->name; });
    d.object->registerProperty("Alias").onInterface(kDeviceIface).withGetter([dp] { return dp->name; });
    d.object->registerProperty("Address").onInterface(kDeviceIface).withGetter([a = AddressOf(d.path)] { return a; });
    d.object->registerProperty("AddressType").onInterface(kDeviceIface).withGetter([] { return std::string("random"); });
    d.object->registerProperty("RSSI").onInterface(kDeviceIface).withGetter([] { return int16_t{-50}; });
    d.object->registerProperty("Adapter").onInterface(kDeviceIface).withGetter([] { return sdbus::ObjectPath(kAdapterPath); });
    d.object->registerProperty("Connected").onInterface(kDeviceIface).withGetter([dp] { return dp->connected.load(); });
    d.object->registerProperty("ServicesResolved").onInterface(kDeviceIface).withGetter([dp] { return dp->resolved.load(); });
    d.object->registerMethod("Connect").onInterface(kDeviceIface).implementedAs(
        [this, dp](sdbus::Result<>&& result) { OnConnect(*dp, std::move(result)); });
    d.object->registerMethod("Disconnect").onInterface(kDeviceIface).implementedAs(
        [this, dp](sdbus::Result<>&& result) { OnDisconnect(*dp, std::move(result)); });
    d.object->finishRegistration();
    // Sent through the root object manager, so its clients see the new device.
    d.object->emitInterfacesAddedSignal();
  }

  void OnConnect(Device& d, sdbus::Result<>&& result) {
    // A powered-off adapter refuses, and only the sensor can be connected; any other device fails
    // as an aborted connection.
    if (!powered) return result.returnError(sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready"));
    if (!d.sensor) return result.returnError(sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local"));
    // Counted before the duplicate check, so a refused second Connect still counts.
    ++connect_calls;
    if (d.pending_connect)  // 5.66 says so with Failed (InProgress is discovery's)
      return result.returnError(sdbus::Error("org.bluez.Error.Failed", "Operation already in progress"));
    std::chrono::milliseconds delay{0};
    bool fail = false;
    {
      std::lock_guard<std::mutex> lock(connect_mutex);
      // A delay applies only to a device that is not connected, and only while delayed_connects
      // lasts. E.g. DelayConnects(2, 300ms, false) makes the next two such Connects answer after
      // 300 ms.
      if (delayed_connects > 0 && !d.connected) {
        --delayed_connects;
        delay = connect_delay;
        fail = connect_fails;
      }
    }
    if (delay.count() == 0) {
      ConnectSensor(d);  // a connected device answers at once too, even with its disconnect timer running
      return result.returnResults();
    }
    // The Result is kept so it can be answered later or cancelled by Disconnect. A further Connect
    // meanwhile is refused above.
    d.pending_connect = std::make_shared<sdbus::Result<>>(std::move(result));
    const uint64_t id = ++d.connect_id;
    // The job finds the device by path and checks the id, so a device that was removed, or a
    // Connect cancelled or already answered, is not answered again.
    After(delay, [this, path = d.path, id, fail] {
      Device* dev = Find(path);
      if (!dev || dev->connect_id != id || !dev->pending_connect) return;
      auto pending = std::exchange(dev->pending_connect, nullptr);
      if (fail) return pending->returnError(sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-remote"));
      ConnectSensor(*dev);
      pending->returnResults();
    });
  }

  // BlueZ 5.66: a pending Connect is cancelled and a device not connected answers at once; a
  // connected one is dropped when the disconnect timer has run, and answers then.
  void OnDisconnect(Device& d, sdbus::Result<>&& result) {
    // Any pending Connect is cancelled first, whether or not the device is connected.
    if (d.sensor) ++disconnect_calls;
    if (auto pending = std::exchange(d.pending_connect, nullptr))
      pending->returnError(sdbus::Error("org.bluez.Error.Failed", "br-connection-canceled"));
    if (!d.connected) return result.returnResults();
    auto answer = std::make_shared<sdbus::Result<>>(std::move(result));
    // The link number is captured, so a reconnect within disconnect_delay is not torn down. The
    // caller is answered in every case.
    After(options.disconnect_delay, [this, path = d.path, link = d.link, answer] {
      if (Device* dev = Find(path); dev && dev->link == link) Unlink(*dev);
      answer->returnResults();
    });
  }

  // Connected at once; the services are found a moment later, as over the air. The GATT objects
  // of an earlier link are still there; they get their MTU again.
  void ConnectSensor(Device& d) {
    Collect();
    // Already connected: nothing changes, and on_link(true) is not called a second time.
    if (d.connected) return;
    d.connected = true;
    d.link = ++links;
    sensor_connected = true;
    // GATT objects are made once per Device. The data characteristic is made only when
    // options.data_characteristic is set.
    if (!d.service) {
      const std::string service_path = d.path + "/service0010";
      d.service = sdbus::createObject(*connection, service_path);
      d.service->registerProperty("UUID").onInterface(kServiceIface).withGetter([] { return std::string(kService); });
      d.service->registerProperty("Primary").onInterface(kServiceIface).withGetter([] { return true; });
      d.service->registerProperty("Device").onInterface(kServiceIface).withGetter([p = d.path] { return sdbus::ObjectPath(p); });
      d.service->finishRegistration();
      d.service->emitInterfacesAddedSignal();
      d.characteristics.push_back(MakeCharacteristic(d, service_path + "/char0011", kWrite,
                                                     {"write-without-response", "write"}, nullptr, nullptr));
      // Only this characteristic's writes reach the write log and the responder; the others are
      // just acknowledged.
      d.characteristics.back()->sensor_write = true;
      d.characteristics.push_back(
          MakeCharacteristic(d, service_path + "/char0013", kReply, {"notify"}, &reply_notifying, &reply_value));
      if (options.data_characteristic)
        d.characteristics.push_back(
            MakeCharacteristic(d, service_path + "/char0015", kData, {"notify"}, &data_notifying, &data_value));
      // The added signals go out only after every characteristic is exported.
      for (auto& c : d.characteristics) c->object->emitInterfacesAddedSignal();
    } else {
      // On a later link, the kept objects are exported again, this time with an MTU.
      for (auto& c : d.characteristics) Export(*c, true);
    }
    d.object->emitPropertiesChangedSignal(kDeviceIface, {"Connected"});
    if (options.on_link) options.on_link(true);
    // ServicesResolved follows after service_discovery_delay, and only if the same link is still
    // up. A drop and reconnect meanwhile gives a new link number, with its own timer job.
    After(options.service_discovery_delay, [this, path = d.path, link = d.link] {
      Device* dev = Find(path);
      if (!dev || !dev->connected || dev->link != link) return;
      dev->resolved = true;
      dev->object->emitPropertiesChangedSignal(kDeviceIface, {"ServicesResolved"});
    });
  }

  // notifying and value point at Impl's shared members, so the characteristics of every link share
  // them.
  std::unique_ptr<Characteristic> MakeCharacteristic(Device& d, const std::string& path, const char* uuid,
                                                     std::vector<std::string> flags, std::atomic<bool>* notifying,
                                                     Bytes* value) {
    auto c = std::make_unique<Characteristic>();
    c->path = path;
    c->uuid = uuid;
    c->flags = std::move(flags);
    c->notifying = notifying;
    c->value = value;
    c->device = &d;
    Export(*c, true);
    return c;
  }

  // (Re-)exports the characteristic's object, with an `MTU` only while linked as in BlueZ. Never
  // called inside a handler of the characteristic (its object is replaced).
  void Export(Characteristic& c, bool linked) {
    c.object.reset();  // the same path and interface cannot be exported twice
    c.object = sdbus::createObject(*connection, c.path);
    Characteristic* cp = &c;
    auto& o = *c.object;
    const std::string service_path = c.path.substr(0, c.path.rfind('/'));
    o.registerProperty("UUID").onInterface(kCharIface).withGetter([uuid = c.uuid] { return std::string(uuid); });
    o.registerProperty("Service").onInterface(kCharIface).withGetter([service_path] { return sdbus::ObjectPath(service_path); });
    o.registerProperty("Flags").onInterface(kCharIface).withGetter([flags = c.flags] { return flags; });
    // The getter reads the shared mtu at call time, so SetMtu only needs to send a change signal.
    if (linked) o.registerProperty("MTU").onInterface(kCharIface).withGetter([this] { return mtu.load(); });
    o.registerProperty("Value").onInterface(kCharIface).withGetter([this, cp] {
      std::lock_guard<std::mutex> lock(log_mutex);
      return cp->value ? *cp->value : Bytes{};
    });
    // Only notify characteristics get a Notifying property.
    if (c.notifying)
      o.registerProperty("Notifying").onInterface(kCharIface).withGetter([n = c.notifying] { return n->load(); });
    // Not refused by the flags: the read goes to the device.
    o.registerMethod("ReadValue").onInterface(kCharIface).implementedAs([this, cp](const Properties&) {
      CheckLinked(*cp);
      std::lock_guard<std::mutex> lock(log_mutex);
      return cp->value ? *cp->value : Bytes{};
    });
    o.registerMethod("WriteValue").onInterface(kCharIface).implementedAs(
        [this, cp](sdbus::Result<>&& result, Bytes request, Properties opts) {
          OnWrite(*cp, std::move(result), std::move(request), opts);
        });
    o.registerMethod("StartNotify").onInterface(kCharIface).implementedAs([cp] {
      if (!cp->notifying) throw sdbus::Error("org.bluez.Error.NotSupported", "Operation is not supported");
      CheckLinked(*cp);
      // The exchange makes a repeated StartNotify succeed without a second signal. The flag is
      // shared, so one client's StopNotify ends notifying for all.
      if (!cp->notifying->exchange(true)) cp->object->emitPropertiesChangedSignal(kCharIface, {"Notifying"});
    });
    o.registerMethod("StopNotify").onInterface(kCharIface).implementedAs([cp] {
      // StopNotify fails on a characteristic without notify, or when no session is running.
      if (!cp->notifying || !cp->notifying->exchange(false))
        throw sdbus::Error("org.bluez.Error.Failed", "No notify session started");
      cp->object->emitPropertiesChangedSignal(kCharIface, {"Notifying"});
    });
    o.finishRegistration();
  }

  static void CheckLinked(const Characteristic& c) {
    if (!c.device->connected) throw sdbus::Error("org.bluez.Error.Failed", "Not connected");
  }

  void OnWrite(Characteristic& c, sdbus::Result<>&& result, Bytes request, const Properties& opts) {
    if (!c.device->connected) return result.returnError(sdbus::Error("org.bluez.Error.Failed", "Not connected"));
    auto t = opts.find("type");
    // A type option that is not a string counts as not given.
    const std::string given = t != opts.end() && t->second.containsValueOfType<std::string>() ? t->second.get<std::string>() : "";
    // A given type is sent whatever the flags; without one the flags choose.
    std::string type = given;
    // With no type given, write wins over write-without-response, so the write characteristic gets
    // request.
    if (type.empty()) type = Has(c.flags, "write") ? "request" : Has(c.flags, "write-without-response") ? "command" : "";
    // A write with no usable type fails here, e.g. an untyped write to a notify-only
    // characteristic.
    if (type != "request" && type != "command" && type != "reliable") {
      result.returnError(sdbus::Error("org.bluez.Error.NotSupported", "Operation is not supported"));
      return;
    }
    // A write command travels in one packet: at most MTU - 3 bytes of value.
    if ((type == "command" && request.size() + 3 > mtu) || request.size() > kMaxAttributeLength) {
      // E.g. with MTU 23, a command may carry 20 bytes and 21 fails. Requests and reliable writes
      // may carry up to 512 bytes whatever the MTU.
      result.returnError(sdbus::Error("org.bluez.Error.Failed", "Failed to initiate write"));
      return;
    }
    // Writes to characteristics other than the sensor's write characteristic are acknowledged and
    // not logged.
    if (!c.sensor_write) {
      result.returnResults();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(log_mutex);
      // Logged before the drop and swallow checks, so dropped and swallowed writes still show in
      // Writes.
      writes.push_back(request);
      write_types.push_back(given);
    }
    // E.g. with 2: the first write passes, the second fails and drops the link, and later ones
    // pass again.
    if (drop_on_write > 0 && --drop_on_write == 0) {
      result.returnError(sdbus::Error("org.bluez.Error.Failed", "Not connected"));
      After(std::chrono::milliseconds(0), [this] { DropLink(); });  // not inside this object's handler
      return;
    }
    // The write is answered before its replies are notified.
    result.returnResults();
    if (swallow > 0) {
      --swallow;
      return;
    }
    // Each responder reply becomes one reply notification; with no responder, there are none.
    for (const Bytes& reply : responder ? responder(request) : std::vector<Bytes>{}) Notify(reply, true);
  }

  // Sends nothing unless the sensor is connected and the matching notify session runs. The value
  // is stored in the shared value, and a Value change signal is the notification.
  void Notify(const Bytes& value, bool reply) {
    Device* d = Sensor();
    if (!d || !d->connected) return;
    auto& notifying = reply ? reply_notifying : data_notifying;
    if (!notifying) return;
    for (auto& c : d->characteristics) {
      // Characteristics are matched by the value they point at, so reply and data each reach their
      // own.
      if (c->value != (reply ? &reply_value : &data_value)) continue;
      {
        std::lock_guard<std::mutex> l(log_mutex);
        *c->value = value;
      }
      c->object->emitPropertiesChangedSignal(kCharIface, {"Value"});
    }
  }

  // Removes characteristics before their service, in reverse order. Their objects are parked until
  // Collect rather than freed.
  void RemoveGatt(Device& d) {
    for (auto it = d.characteristics.rbegin(); it != d.characteristics.rend(); ++it) {
      (*it)->object->emitInterfacesRemovedSignal();
      removed_characteristics.push_back(std::move(*it));
    }
    d.characteristics.clear();
    if (d.service) {
      d.service->emitInterfacesRemovedSignal();
      graveyard.push_back(std::move(d.service));
    }
    reply_notifying = false;
    data_notifying = false;
  }

  // The GATT objects stay, without their MTU; notify sessions end with the link.
  void Unlink(Device& d) {
    // A device that is not connected is left as it is, so on_link(false) is not sent twice.
    if (!d.connected) return;
    d.connected = false;
    d.resolved = false;
    if (d.sensor) sensor_connected = false;
    // Exporting again without an MTU replaces each characteristic's object.
    for (auto& c : d.characteristics) Export(*c, false);
    reply_notifying = false;
    data_notifying = false;
    d.object->emitPropertiesChangedSignal(kDeviceIface, {"ServicesResolved", "Connected"});
    if (d.sensor && options.on_link) options.on_link(false);
  }

  void DropLink() {
    if (Device* d = Sensor()) Unlink(*d);
  }

  // The link drops before powered goes false, and any discovery sessions end. Both properties are
  // signalled even if discovery was already off.
  void SetPowered(bool on) {
    if (!on) DropLink();
    powered = on;
    if (!on) {
      std::lock_guard<std::mutex> lock(state_mutex);
      sessions.clear();  // powering down ends every discovery
    }
    if (adapter) adapter->emitPropertiesChangedSignal(kAdapterIface, {"Powered", "Discovering"});
  }

  // Making the sensor visible takes effect at the next HearAll. Hiding removes it at once with its
  // GATT objects, without going through Unlink, and calls on_link(false) only if it was connected.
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
      removed_devices.push_back(std::move(*it));
      // The function returns right after the erase, so the invalidated iterator is not used again.
      devices.erase(it);
      if (was_connected && options.on_link) options.on_link(false);
      return;
    }
  }

  // Only connected devices' characteristics have an MTU property, so only they signal the change.
  void SetMtu(uint16_t value) {
    mtu = value;
    for (auto& d : devices)
      if (d->connected)
        for (auto& c : d->characteristics) c->object->emitPropertiesChangedSignal(kCharIface, {"MTU"});
  }

  // Nothing is heard outside discovery. Each time, every known device signals RSSI once; e.g.
  // Advertise(3) with two devices gives six signals.
  void Hear(int times) {
    if (!Discovering()) return;
    for (int i = 0; i < times; ++i)
      for (auto& d : devices) d->object->emitPropertiesChangedSignal(kDeviceIface, {"RSSI"});
  }
};

FakeBluez::FakeBluez(const std::string& bus_address, Options options, Responder responder) : impl_(new Impl) {
  Impl& f = *impl_;
  f.options = std::move(options);
  f.responder = std::move(responder);
  f.powered = f.options.powered;
  f.mtu = f.options.mtu;
  // Jobs and object handlers all run on this connection's event loop, the bus thread.
  f.connection = sdbus::createSessionBusConnectionWithAddress(bus_address);
  f.fake_name = f.connection->getUniqueName();
  f.root = sdbus::createObject(*f.connection, "/");
  f.root->addObjectManager();
  f.root->finishRegistration();
  // Without options.adapter no adapter is exported, so discovery cannot start and
  // DiscoveringChanged sends nothing.
  if (f.options.adapter) f.ExportAdapter();
  // Control signals come from a second connection, so they travel through the bus and are handled
  // in the event loop like any call.
  f.control_connection = sdbus::createSessionBusConnectionWithAddress(bus_address);
  f.control_sender = sdbus::createObject(*f.control_connection, kControlPath);
  f.control_match = f.connection->addMatch(
      "type='signal',interface='" + std::string(kControlIface) + "',member='Run',sender='" +
          f.control_connection->getUniqueName() + "'",
      [&f](sdbus::Message& m) { f.OnControl(m); });
  // NameOwnerChanged from the bus tells when a client leaves, so its session and filter can end.
  f.owner_match = f.connection->addMatch(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged'",
      [&f](sdbus::Message& m) { f.OnNameOwnerChanged(m); });
  // The name is requested after the root, the adapter and both matches exist, and before the event
  // loop starts.
  f.connection->requestName("org.bluez");
  f.loop = std::thread([&f] {
    try {
      f.connection->enterEventLoop();
    } catch (const sdbus::Error&) {
      // The bus went away: stop quietly.
    }
    // From here on Send fails at once instead of waiting for a loop that will never run.
    f.loop_ended = true;
  });
  f.timer = std::thread([&f] { f.TimerThread(); });
}

// Shuts down in order. The timer stops first so no more jobs are posted. Then the event loop ends
// and is joined, so no handler runs while objects are destroyed. The matches go before the
// objects, and devices before the parked objects.
FakeBluez::~FakeBluez() {
  Impl& f = *impl_;
  {
    std::lock_guard<std::mutex> lock(f.timer_mutex);
    f.stopping = true;
  }
  f.timer_wake.notify_all();
  f.timer.join();
  try {
    f.connection->leaveEventLoop();
  } catch (const sdbus::Error&) {
  }
  f.loop.join();
  f.control_match.reset();
  f.owner_match.reset();
  f.devices.clear();
  f.Collect();
  f.adapter.reset();
  f.root.reset();
  f.control_sender.reset();
}

// These controls run on the bus thread and wait up to kControlTimeout for it, so their effect is
// in place when they return; the job's exception is rethrown here.
void FakeBluez::SetPowered(bool powered) {
  impl_->Run([f = impl_.get(), powered] { f->SetPowered(powered); });
}
void FakeBluez::SetDeviceVisible(bool visible) {
  impl_->Run([f = impl_.get(), visible] { f->SetVisible(visible); });
}
void FakeBluez::DropLink() {
  impl_->Run([f = impl_.get()] { f->DropLink(); });
}
// Set directly, without the bus thread; it applies from the next sensor write.
void FakeBluez::SwallowWrites(int count) { impl_->swallow = count; }
// Replaces any earlier setting; a count of 0 turns delaying off.
void FakeBluez::DelayConnects(int count, std::chrono::milliseconds delay, bool fail) {
  std::lock_guard<std::mutex> lock(impl_->connect_mutex);
  impl_->delayed_connects = count;
  impl_->connect_delay = delay;
  impl_->connect_fails = fail;
}
void FakeBluez::DropLinkOnWrite(int n) { impl_->drop_on_write = n; }
void FakeBluez::SetMtu(uint16_t mtu) {
  impl_->Run([f = impl_.get(), mtu] { f->SetMtu(mtu); });
}
void FakeBluez::Advertise(int times) {
  impl_->Run([f = impl_.get(), times] { f->Hear(times); });
}
void FakeBluez::NotifyReply(const Bytes& value) {
  impl_->Run([f = impl_.get(), value] { f->Notify(value, true); });
}
void FakeBluez::NotifyData(const Bytes& value) {
  impl_->Run([f = impl_.get(), value] { f->Notify(value, false); });
}

// Read from the atomic copy, without going through the bus thread.
bool FakeBluez::IsConnected() const { return impl_->sensor_connected; }

bool FakeBluez::IsDataNotifying() const { return impl_->data_notifying; }
int FakeBluez::ConnectCalls() const { return impl_->connect_calls; }
int FakeBluez::DisconnectCalls() const { return impl_->disconnect_calls; }

std::vector<FakeBluez::Bytes> FakeBluez::Writes() const {
  std::lock_guard<std::mutex> lock(impl_->log_mutex);
  return impl_->writes;
}

std::vector<std::string> FakeBluez::WriteTypes() const {
  std::lock_guard<std::mutex> lock(impl_->log_mutex);
  return impl_->write_types;
}

// Unique names of the clients holding a discovery session, sorted as the set keeps them.
std::vector<std::string> FakeBluez::DiscoveryClients() const {
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  return {impl_->sessions.begin(), impl_->sessions.end()};
}

}  // namespace vantrel::sensor_sim
