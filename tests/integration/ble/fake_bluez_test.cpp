// The stand-in BlueZ answers a plain D-Bus client as BlueZ 5.66 does, so the link's tests meet
// what a real adapter's stack would say.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "test_support/wait_until.h"
#include "vantrel/sensor_sim/fake_bluez.h"
#include "vantrel/sensor_sim/private_dbus.h"

namespace vantrel::sensor_sim {
namespace {

using namespace std::chrono_literals;
using Properties = std::map<std::string, sdbus::Variant>;
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, Properties>>;

// Interface names the proxies below call into and the ones that key the property maps that
// GetManagedObjects returns.
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kChar = "org.bluez.GattCharacteristic1";

// The error name a call ends with, with its message when `with_message`; empty when it succeeds.
template <class F>
std::string ErrorOf(F&& call, bool with_message = false) {
  // Only sdbus::Error is caught, so any other exception still escapes and fails the test; a call
  // that returns normally yields the empty string the expectations compare against.
  try {
    call();
    return {};
  } catch (const sdbus::Error& e) {
    return with_message ? e.getName() + ": " + e.getMessage() : e.getName();
  }
}

class FakeBluezTest : public ::testing::Test {
 protected:
  std::unique_ptr<sdbus::IConnection> Client() { return sdbus::createSessionBusConnectionWithAddress(bus_.Address()); }

  // Fetches the whole object tree from the root of "org.bluez" in one call; the tests read paths
  // and properties from this snapshot, not from live proxies.
  ManagedObjects Objects(sdbus::IConnection& c) {
    ManagedObjects objects;
    sdbus::createProxy(c, "org.bluez", "/")->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager").storeResultsTo(objects);
    return objects;
  }

  PrivateDbus bus_;
};

TEST_F(FakeBluezTest, DiscoveryIsPerClientAndFiltersAsBlueZ) {
  FakeBluez bluez(bus_.Address(), {}, nullptr);
  auto a = Client();
  auto b = Client();
  auto adapter_a = sdbus::createProxy(*a, "org.bluez", "/org/bluez/hci0");
  auto adapter_b = sdbus::createProxy(*b, "org.bluez", "/org/bluez/hci0");
  // Filters are set only through client a; the results below hold for its session alone.
  auto filter = [&](Properties f) {
    return ErrorOf([&] { adapter_a->callMethod("SetDiscoveryFilter").onInterface(kAdapter).withArguments(f); });
  };
  EXPECT_EQ(filter({}), "") << "an empty filter removes the filter";
  EXPECT_EQ(filter({{"Transport", sdbus::Variant(std::string("auto"))}}), "");
  EXPECT_EQ(filter({{"Transport", sdbus::Variant(std::string("le"))}}), "");
  EXPECT_EQ(filter({{"Bogus", sdbus::Variant(true)}}), "org.bluez.Error.InvalidArguments");
  EXPECT_EQ(filter({{"Transport", sdbus::Variant(std::string("radio"))}}), "org.bluez.Error.InvalidArguments");

  auto start = [](sdbus::IProxy& p) { return ErrorOf([&] { p.callMethod("StartDiscovery").onInterface(kAdapter); }); };
  auto stop = [](sdbus::IProxy& p) { return ErrorOf([&] { p.callMethod("StopDiscovery").onInterface(kAdapter); }); };
  // StopDiscovery fails when this client has no session, before any StartDiscovery.
  EXPECT_EQ(stop(*adapter_a), "org.bluez.Error.Failed") << "no discovery started";
  EXPECT_EQ(start(*adapter_a), "");
  EXPECT_EQ(start(*adapter_a), "org.bluez.Error.InProgress") << "the same client again";
  EXPECT_EQ(start(*adapter_b), "") << "another client has a session of its own";
  // Two sessions are kept, one per unique name, after a second start by a was refused.
  EXPECT_EQ(bluez.DiscoveryClients().size(), 2u);
  EXPECT_EQ(stop(*adapter_a), "");
  // Stopping a's session leaves Discovering true, because b's session is still open.
  EXPECT_TRUE(adapter_a->getProperty("Discovering").onInterface(kAdapter).get<bool>()) << "b still discovers";

  // A client that leaves the bus ends its session; the last one ends discovery, signalled.
  std::atomic<int> discovering_changes{0};
  // A change counts whether Discovering arrives as a changed value or as an invalidated name, so
  // either way of signalling it is accepted.
  adapter_a->uponSignal("PropertiesChanged").onInterface("org.freedesktop.DBus.Properties")
      .call([&](const std::string& iface, const Properties& changed, const std::vector<std::string>& invalidated) {
        if (iface == kAdapter && (changed.count("Discovering") ||
                                  std::count(invalidated.begin(), invalidated.end(), "Discovering")))
          ++discovering_changes;
      });
  adapter_a->finishRegistration();
  // The handler runs only while a's event loop turns, so it is started before b leaves.
  a->enterEventLoopAsync();
  adapter_b.reset();
  // Closing b's connection removes it from the bus without a StopDiscovery; since a already
  // stopped, this ends the last session and must produce exactly one Discovering change.
  b.reset();
  EXPECT_TRUE(test_support::WaitUntil([&] { return bluez.DiscoveryClients().empty(); }));
  EXPECT_TRUE(test_support::WaitUntil([&] { return discovering_changes.load() == 1; }));
  // The loop is left before a and its proxy are destroyed at the end of the scope.
  a->leaveEventLoop();
}

TEST_F(FakeBluezTest, DevicesAndCharacteristicsAnswerAsBlueZ) {
  // An MTU of 247 bounds command writes at 244 bytes, and the 300 ms disconnect delay is measured
  // at the end of the test.
  FakeBluez bluez(bus_.Address(), {.other_devices = {"Other"}, .mtu = 247, .disconnect_delay = 300ms}, nullptr);
  auto c = Client();
  auto adapter = sdbus::createProxy(*c, "org.bluez", "/org/bluez/hci0");
  adapter->callMethod("StartDiscovery").onInterface(kAdapter);
  ManagedObjects objects = Objects(*c);
  std::string sensor;
  std::set<std::string> addresses;
  for (const auto& [path, ifaces] : objects) {
    EXPECT_EQ(std::string(path).rfind("/org/bluez", 0), 0u) << path << ": only BlueZ's own objects are listed";
    auto d = ifaces.find(kDevice);
    if (d == ifaces.end()) continue;
    const auto& p = d->second;
    std::string address = p.at("Address").get<std::string>();
    // The device path ends in dev_ and the address with underscores, so dev_0E_71_00_00_00_01 must
    // match the Address 0E:71:00:00:00:01.
    std::string from_path = std::string(path).substr(std::string(path).rfind("dev_") + 4);
    std::replace(from_path.begin(), from_path.end(), '_', ':');
    EXPECT_EQ(address, from_path);
    addresses.insert(address);
    EXPECT_EQ(p.at("Alias").get<std::string>(), p.at("Name").get<std::string>());
    EXPECT_FALSE(p.at("AddressType").get<std::string>().empty());
    if (p.at("Name").get<std::string>() == "Vantrel-0042") sensor = path;
  }
  // Two devices are listed, the sensor and "Other", and their addresses must differ.
  EXPECT_EQ(addresses.size(), 2u) << "every device has an address of its own";
  ASSERT_FALSE(sensor.empty());

  auto device = sdbus::createProxy(*c, "org.bluez", sensor);
  // Disconnecting a device that is not connected succeeds rather than failing.
  EXPECT_EQ(ErrorOf([&] { device->callMethod("Disconnect").onInterface(kDevice); }), "") << "not connected: OK";
  device->callMethod("Connect").onInterface(kDevice);
  // Connect returning is not enough; characteristics are listed only after ServicesResolved turns
  // true.
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return device->getProperty("ServicesResolved").onInterface(kDevice).get<bool>();
  }));

  std::map<std::string, std::string> by_uuid;  // uuid → path
  for (const auto& [path, ifaces] : Objects(*c)) {
    auto ch = ifaces.find(kChar);
    if (ch == ifaces.end()) continue;
    by_uuid[ch->second.at("UUID").get<std::string>()] = path;
    EXPECT_EQ(ch->second.at("MTU").get<uint16_t>(), 247);
  }
  // Three characteristic UUIDs are expected while connected, each carrying the MTU.
  ASSERT_EQ(by_uuid.size(), 3u);
  auto write = sdbus::createProxy(*c, "org.bluez", by_uuid.at("6e400002-b5a3-f393-e0a9-e50e24dcca9e"));
  auto reply = sdbus::createProxy(*c, "org.bluez", by_uuid.at("6e400003-b5a3-f393-e0a9-e50e24dcca9e"));
  auto call = [](sdbus::IProxy& p, const char* method) {
    return ErrorOf([&] {
      if (std::string(method) == "ReadValue") p.callMethod(method).onInterface(kChar).withArguments(Properties{});
      else p.callMethod(method).onInterface(kChar);
    });
  };
  EXPECT_EQ(call(*write, "ReadValue"), "") << "reads are not refused by the flags";
  EXPECT_EQ(call(*write, "StartNotify"), "org.bluez.Error.NotSupported");
  EXPECT_EQ(call(*write, "StopNotify"), "org.bluez.Error.Failed") << "no notify session started";
  EXPECT_EQ(call(*reply, "ReadValue"), "");
  EXPECT_EQ(call(*reply, "StopNotify"), "org.bluez.Error.Failed");
  EXPECT_EQ(call(*reply, "StartNotify"), "");
  EXPECT_TRUE(reply->getProperty("Notifying").onInterface(kChar).get<bool>());
  EXPECT_EQ(call(*reply, "StopNotify"), "");

  auto write_value = [&](sdbus::IProxy& p, size_t size, const char* type) {
    return ErrorOf([&] {
      p.callMethod("WriteValue").onInterface(kChar).withArguments(
          std::vector<uint8_t>(size, 'x'), Properties{{"type", sdbus::Variant(std::string(type))}});
    });
  };
  EXPECT_EQ(write_value(*write, 244, "command"), "");
  // 247 − 3 = 244 is the longest command write; one byte more fails.
  EXPECT_EQ(write_value(*write, 245, "command"), "org.bluez.Error.Failed") << "longer than MTU - 3";
  // A write request of 300 bytes passes, since only command writes are held to the MTU.
  EXPECT_EQ(write_value(*write, 300, "request"), "") << "a write request may be long";
  EXPECT_EQ(write_value(*reply, 4, "command"), "") << "a given type is sent whatever the flags";
  // With no type in the options the flags decide, and a notify-only characteristic allows no
  // write.
  EXPECT_EQ(ErrorOf([&] {
              reply->callMethod("WriteValue").onInterface(kChar).withArguments(std::vector<uint8_t>{'x'}, Properties{});
            }),
            "org.bluez.Error.NotSupported")
      << "without a type a notify-only characteristic has no way to be written";

  // Disconnect answers once the disconnect timer has run; the GATT objects stay, only the MTU goes.
  const auto asked = std::chrono::steady_clock::now();
  device->callMethod("Disconnect").onInterface(kDevice);
  // Disconnect does not answer before the 300 ms disconnect delay given in the options.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_FALSE(device->getProperty("Connected").onInterface(kDevice).get<bool>());
  int characteristics = 0;
  for (const auto& [path, ifaces] : Objects(*c)) {
    auto ch = ifaces.find(kChar);
    if (ch == ifaces.end()) continue;
    ++characteristics;
    // The characteristics remain after disconnecting, but each loses its MTU property.
    EXPECT_EQ(ch->second.count("MTU"), 0u) << path;
  }
  EXPECT_EQ(characteristics, 3);
  EXPECT_EQ(write_value(*write, 4, "command"), "org.bluez.Error.Failed") << "not connected";
}

// Connect made to answer late: the link comes up then, unless a Disconnect cancels the call,
// which then fails; or made to fail after the delay.
TEST_F(FakeBluezTest, ALateConnectIsCancelledByDisconnect) {
  FakeBluez bluez(bus_.Address(), {}, nullptr);
  auto c = Client();
  sdbus::createProxy(*c, "org.bluez", "/org/bluez/hci0")->callMethod("StartDiscovery").onInterface(kAdapter);
  std::string sensor;
  for (const auto& [path, ifaces] : Objects(*c))
    if (ifaces.count(kDevice) && ifaces.at(kDevice).at("Name").get<std::string>() == "Vantrel-0042") sensor = path;
  ASSERT_FALSE(sensor.empty());
  auto device = sdbus::createProxy(*c, "org.bluez", sensor);
  auto other = Client();
  auto device_b = sdbus::createProxy(*other, "org.bluez", sensor);

  // The next Connect is held for 60 s and would then succeed; the cancellation below has to end it
  // long before that.
  bluez.DelayConnects(1, 60s, false);
  std::string connect_error = "(none)";
  std::atomic<bool> answered{false};
  // A null error means success and leaves connect_error empty; "(none)" shows the callback never
  // ran.
  device->callMethodAsync("Connect").onInterface(kDevice).uponReplyInvoke([&](const sdbus::Error* e) {
    connect_error = e ? e->getName() + ": " + e->getMessage() : "";
    answered = true;
  });
  // The asynchronous reply is delivered only while c's event loop runs.
  c->enterEventLoopAsync();
  ASSERT_TRUE(test_support::WaitUntil([&] { return bluez.ConnectCalls() == 1; }));
  EXPECT_EQ(ErrorOf([&] { device_b->callMethod("Connect").onInterface(kDevice); }, true),
            "org.bluez.Error.Failed: Operation already in progress");
  // b's Disconnect returns at once, since nothing is connected, yet it cancels a's pending
  // Connect.
  device_b->callMethod("Disconnect").onInterface(kDevice);  // answered at once: not connected
  ASSERT_TRUE(test_support::WaitUntil([&] { return answered.load(); }));
  EXPECT_EQ(connect_error, "org.bluez.Error.Failed: br-connection-canceled");
  EXPECT_FALSE(bluez.IsConnected());
  c->leaveEventLoop();

  // A delay of 100 ms followed by failure, then the same delay followed by success, shows the
  // third argument deciding the outcome.
  bluez.DelayConnects(1, 100ms, true);
  EXPECT_EQ(ErrorOf([&] { device_b->callMethod("Connect").onInterface(kDevice); }), "org.bluez.Error.Failed");
  bluez.DelayConnects(1, 100ms, false);
  EXPECT_EQ(ErrorOf([&] { device_b->callMethod("Connect").onInterface(kDevice); }), "");
  EXPECT_TRUE(bluez.IsConnected());
}

// The bus going away under the stand-in stops it quietly: its controls then throw.
TEST(FakeBluezBusLoss, TheStandInStopsQuietly) {
  auto bus = std::make_unique<PrivateDbus>();
  auto bluez = std::make_unique<FakeBluez>(bus->Address(), FakeBluez::Options{}, nullptr);
  bluez->SetPowered(false);
  bus.reset();
  EXPECT_ANY_THROW(for (int i = 0; i < 100; ++i) bluez->SetPowered(true));
  bluez.reset();
}

}  // namespace
}  // namespace vantrel::sensor_sim
