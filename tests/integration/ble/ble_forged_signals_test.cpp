// Any client of the system bus may emit signals. Forged ones, broadcast or addressed to us alone,
// neither inject data lines or replies, nor drop the link, nor steer the scan: only the current
// owner of "org.bluez" is heard.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ble_link_fixture.h"
#include "test_support/wait_until.h"

namespace vantrel::driver_transport {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;

constexpr const char* kDataUuid = "6e400004-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kReplyUuid = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A second client of the bus that emits BlueZ's signals under its own name: once to everyone,
// and once to every other client alone (a signal with a destination passes every match rule).
class Forger {
 public:
  explicit Forger(const std::string& address) : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {}

  void PropertiesChanged(const std::string& path, const std::string& interface, const Properties& changed) {
    Emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged", [&](sdbus::Signal& s) {
      s << interface << changed << std::vector<std::string>{};
    });
  }
  // "org.bluez" claimed for the forger itself, as the bus daemon would announce it.
  void NameOwnerChanged() {
    Emit("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", [&](sdbus::Signal& s) {
      s << std::string("org.bluez") << std::string() << connection_->getUniqueName();
    });
  }
  void InterfacesAdded(const std::string& path, const Interfaces& interfaces) {
    Emit("/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
         [&](sdbus::Signal& s) { s << sdbus::ObjectPath(path) << interfaces; });
  }

  // The object paths of BlueZ's characteristics by UUID, as anyone may ask.
  std::map<std::string, std::string> Characteristics() {
    std::map<sdbus::ObjectPath, Interfaces> objects;
    sdbus::createProxy(*connection_, "org.bluez", "/")
        ->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager")
        .storeResultsTo(objects);
    std::map<std::string, std::string> by_uuid;
    for (const auto& [path, ifaces] : objects) {
      auto c = ifaces.find("org.bluez.GattCharacteristic1");
      if (c != ifaces.end()) by_uuid[c->second.at("UUID").get<std::string>()] = path;
    }
    return by_uuid;
  }

 private:
  template <class Fill>
  void Emit(const std::string& path, const char* interface, const char* member, Fill fill) {
    auto object = sdbus::createObject(*connection_, path);
    object->finishRegistration();
    auto broadcast = object->createSignal(interface, member);
    fill(broadcast);
    object->emitSignal(broadcast);
    std::vector<std::string> names;
    sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus")
        ->callMethod("ListNames")
        .onInterface("org.freedesktop.DBus")
        .storeResultsTo(names);
    for (const auto& name : names) {
      if (name.empty() || name[0] != ':' || name == connection_->getUniqueName()) continue;
      auto direct = object->createSignal(interface, member);
      fill(direct);
      direct.setDestination(name);
      object->emitSignal(direct);
    }
  }

  std::unique_ptr<sdbus::IConnection> connection_;
};

using ForgedSignalsTest = BleLinkTest;

TEST_F(ForgedSignalsTest, ForgedSignalsReachNeitherTheLinkNorTheScan) {
  StartBluez();
  std::mutex mutex;
  std::vector<std::string> lines;
  auto t = MakeTransport();
  ASSERT_TRUE(t->Connect([&](const Bytes& b) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(b.begin(), b.end());
  }));
  auto seen = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  Forger forger(bus_.Address());
  auto chars = forger.Characteristics();
  const std::string data = chars.at(kDataUuid);
  const std::string reply = chars.at(kReplyUuid);
  const std::string device = data.substr(0, data.find("/service"));
  const std::string forged = "32767,1,6.0,500.0,\r\n";

  // A data line, a reply to a request the sensor does not answer, and the link dropped.
  bluez_->SwallowWrites(1);
  std::atomic<QV_API::DeviceReplyCode> answer{QV_API::OK};
  std::thread request([&] {
    Bytes r;
    answer = t->SendCommand(B("PING"), &r, true, false);
  });
  ASSERT_TRUE(test_support::WaitUntil([&] { return bluez_->Writes().size() == 1; }));
  forger.NameOwnerChanged();
  forger.PropertiesChanged(data, "org.bluez.GattCharacteristic1", {{"Value", sdbus::Variant(B(forged))}});
  forger.PropertiesChanged(reply, "org.bluez.GattCharacteristic1", {{"Value", sdbus::Variant(B("OK"))}});
  forger.PropertiesChanged(device, "org.bluez.Device1", {{"Connected", sdbus::Variant(false)}});
  request.join();  // the reply time-out (2 s) ends it
  EXPECT_EQ(answer.load(), QV_API::ERR_COMM) << "a forged reply answered the request";
  bluez_->NotifyData(B("genuine\r\n"));
  ASSERT_TRUE(test_support::WaitUntil([&] { return seen("genuine\r\n"); }));
  EXPECT_FALSE(seen(forged)) << "a forged data line was delivered";
  EXPECT_TRUE(t->IsRunning()) << "a forged Connected=false dropped the link";
  EXPECT_EQ(t->QueuedReplies(), 0u);
  t.reset();

  // A forged device announced while scanning is not reported; the genuine sensor is.
  bluez_->SetDeviceVisible(false);
  auto central = platform::CreateBleCentral();
  std::mutex heard_mutex;
  std::set<std::string> heard;
  platform::BleScanError error;
  ASSERT_TRUE(central->StartScan(
      [&](const platform::BleAdvertisement& a) {
        std::lock_guard<std::mutex> lock(heard_mutex);
        heard.insert(a.local_name);
      },
      &error));
  const Interfaces evil{{"org.bluez.Device1", {{"Name", sdbus::Variant(std::string("Vantrel-evil"))}}}};
  forger.InterfacesAdded("/org/bluez/hci0/dev_0E_71_00_00_00_01", evil);
  forger.PropertiesChanged(device, "org.bluez.Device1", {{"Name", sdbus::Variant(std::string("Vantrel-evil"))}});
  bluez_->SetDeviceVisible(true);
  auto heard_name = [&](const char* name) {
    std::lock_guard<std::mutex> lock(heard_mutex);
    return heard.count(name) > 0;
  };
  ASSERT_TRUE(test_support::WaitUntil([&] { return heard_name("Vantrel-0042"); }));
  std::this_thread::sleep_for(200ms);  // anything forged that got through has arrived by now
  EXPECT_FALSE(heard_name("Vantrel-evil"));
  central->StopScan();
  central.reset();
}

}  // namespace
}  // namespace vantrel::driver_transport
