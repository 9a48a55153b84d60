// The Bluetooth LE link against what real BlueZ does: writes bounded by the link's MTU, services
// resolved in a later signal than the connection, discovery sessions per client, and a missing
// Bluetooth service reported once however long it stays missing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "ble_link_fixture.h"
#include "test_support/log_count.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/driver_transport/win_ble_transport.h"
#include "vantrel/sensor_sim/fake_bluez.h"
#include "vantrel/sensor_sim/private_dbus.h"

namespace vantrel::driver_transport {
namespace {

using namespace std::chrono_literals;
using sensor_sim::FakeBluez;
using sensor_sim::PrivateDbus;
using sensor_sim::PrivateDbusOptions;
using test_support::CountInLog;
using Bytes = std::vector<uint8_t>;

using BluezBehaviourTest = BleLinkTest;

// BlueZ refuses a write command longer than MTU - 3: the transport says so at once, naming both
// sizes, and the link stays up for writes that fit.
TEST_F(BluezBehaviourTest, WriteLongerThanTheMtuAllowsIsRefusedAtOnce) {
  StartBluez({.mtu = 185});
  auto t = MakeTransport();
  ASSERT_TRUE(t->Connect(nullptr));
  Bytes reply;
  EXPECT_EQ(t->SendCommand(Bytes(182, 'a'), &reply, true, false), QV_API::OK) << "MTU - 3 fits";
  EXPECT_EQ(reply.size(), 182u);
  const int before = CountInLog("BLE write of 183 bytes does not fit the link's MTU of 185 (at most 182 bytes per write)");
  EXPECT_EQ(t->SendCommand(Bytes(183, 'b'), &reply, true, false), QV_API::ERR_COMM);
  EXPECT_EQ(CountInLog("BLE write of 183 bytes does not fit the link's MTU of 185 (at most 182 bytes per write)"),
            before + 1);
  for (const Bytes& w : bluez_->Writes()) EXPECT_LE(w.size(), 182u) << "the refused write never went out";
  EXPECT_TRUE(t->IsRunning());
  EXPECT_EQ(t->SendCommand(Bytes{'P'}, &reply, true, false), QV_API::OK);
}

// Connected comes first; ServicesResolved a moment later in a signal of its own. The connect
// waits for it, and a link lost while the services are being found ends the wait at once.
TEST_F(BluezBehaviourTest, ConnectWaitsForServicesResolvedInALaterSignal) {
  StartBluez({.service_discovery_delay = 150ms});
  auto t = MakeTransport();
  ASSERT_TRUE(t->Connect(nullptr));
  Bytes reply;
  EXPECT_EQ(t->SendCommand(Bytes{'P'}, &reply, true, false), QV_API::OK);
  t.reset();
  bluez_.reset();

  StartBluez({.service_discovery_delay = 60s});
  auto timeouts = FastBleTimeouts();
  timeouts.connect = 60s;  // the test would hang here if the lost link did not end the wait
  t = MakeTransport(timeouts);
  auto connecting = std::async(std::launch::async, [&] { return t->Connect(nullptr); });
  ASSERT_TRUE(test_support::WaitUntil([&] { return bluez_->IsConnected(); }));
  bluez_->DropLink();
  ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(connecting.get());
  EXPECT_FALSE(t->IsRunning());
}

// Discovery sessions are per client in BlueZ: whatever way a connect ends, none of ours is left.
TEST_F(BluezBehaviourTest, NoDiscoverySessionOfOursOutlivesAConnect) {
  struct Case {
    const char* what;
    FakeBluez::Options options;
    bool connects;
  };
  const Case cases[] = {
      {"no matching advertisement", {.device_name = "other"}, false},
      {"device that cannot be opened", {.device_name = "other", .other_devices = {"Vantrel-impostor"}}, false},
      {"services incomplete", {.data_characteristic = false}, false},
      {"connected, then disconnected", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartBluez(c.options);
    auto timeouts = FastBleTimeouts();
    timeouts.connect = 400ms;
    auto t = MakeTransport(timeouts);
    EXPECT_EQ(t->Connect(nullptr), c.connects);
    if (c.connects) t->Disconnect();
    EXPECT_TRUE(bluez_->DiscoveryClients().empty());
    t.reset();
    bluez_.reset();
  }
}

// A second StartScan of the same central meets BlueZ's InProgress: still scanning, and one stop
// ends the session. A central that goes away while scanning leaves no session either.
TEST_F(BluezBehaviourTest, AScanOfOursRunningAlreadyCountsAsScanning) {
  StartBluez();
  auto central = platform::CreateBleCentral();
  platform::BleScanError error;
  ASSERT_TRUE(central->StartScan([](const platform::BleAdvertisement&) {}, &error));
  EXPECT_TRUE(central->StartScan([](const platform::BleAdvertisement&) {}, &error)) << error.message;
  EXPECT_EQ(bluez_->DiscoveryClients().size(), 1u);
  central->StopScan();
  EXPECT_TRUE(bluez_->DiscoveryClients().empty());

  ASSERT_TRUE(central->StartScan([](const platform::BleAdvertisement&) {}, &error));
  EXPECT_EQ(bluez_->DiscoveryClients().size(), 1u);
  central.reset();
  EXPECT_TRUE(test_support::WaitUntil([&] { return bluez_->DiscoveryClients().empty(); }));
}

// Advertisements heard while the handler is busy wait in a bounded queue, one per device.
TEST_F(BluezBehaviourTest, AdvertisementsWaitingForABusyHandlerAreBounded) {
  FakeBluez::Options options{.advertise_interval = 1h};
  for (int i = 0; i < 100; ++i) options.other_devices.push_back("Other-" + std::to_string(i));
  StartBluez(options);
  auto central = platform::CreateBleCentral();
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> heard{0};
  platform::BleScanError error;
  ASSERT_TRUE(central->StartScan(
      [&](const platform::BleAdvertisement&) {
        ++heard;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, 20s, [&] { return release; });
      },
      &error));
  ASSERT_TRUE(test_support::WaitUntil([&] { return heard.load() == 1; }));
  bluez_->Advertise(5);                        // 500 more hearings while the handler is busy
  std::this_thread::sleep_for(500ms);          // lets the bus thread take them all in
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  EXPECT_TRUE(test_support::WaitUntil([&] { return heard.load() >= 2; }));
  std::this_thread::sleep_for(300ms);          // the queue drains
  central->StopScan();
  central.reset();  // joins the scan thread: no handler runs on into the locals it uses
  EXPECT_LE(heard.load(), 1 + 32) << "one per device, at most 32 waiting";
}

// A connect that fails or times out is cancelled in BlueZ: otherwise the pending Connect brings
// the link up later with nobody using it (and the sensor stops advertising).
TEST_F(BluezBehaviourTest, AFailedOrTimedOutConnectIsCancelled) {
  struct Case {
    const char* what;
    std::chrono::milliseconds delay;
    bool fail;
  };
  const Case cases[] = {{"answered after our time-out", 1500ms, false}, {"failed", 200ms, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartBluez();
    bluez_->DelayConnects(1, c.delay, c.fail);
    auto timeouts = FastBleTimeouts();
    timeouts.connect = 800ms;
    auto t = MakeTransport(timeouts);
    EXPECT_FALSE(t->Connect(nullptr));
    EXPECT_TRUE(test_support::WaitUntil([&] { return bluez_->DisconnectCalls() >= 1; }));
    std::this_thread::sleep_for(c.delay);  // past the moment the pending Connect would have answered
    EXPECT_FALSE(bluez_->IsConnected()) << "a link came up with nobody using it";
    EXPECT_TRUE(t->Connect(nullptr)) << "the next attempt is not spoiled";
    t.reset();
    bluez_.reset();
  }
}

// A handler of an attempt that is over fails late (its device was heard late and answers
// slowly): the next attempt goes on undisturbed and ends with no discovery session of ours.
TEST_F(BluezBehaviourTest, ALateFailureOfOneAttemptLeavesTheNextAlone) {
  StartBluez();
  bluez_->SetDeviceVisible(false);
  bluez_->DelayConnects(1, 60s, false);
  auto timeouts = FastBleTimeouts();
  timeouts.connect = 3000ms;
  auto t = MakeTransport(timeouts);
  // Heard halfway through the first attempt; its Connect never answers in time.
  auto shown = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(1500ms);
    bluez_->SetDeviceVisible(true);
  });
  EXPECT_FALSE(t->Connect(nullptr));
  shown.get();
  EXPECT_TRUE(bluez_->DiscoveryClients().empty());
  EXPECT_TRUE(t->Connect(nullptr)) << "the first attempt's handler spoiled the second";
  EXPECT_TRUE(bluez_->DiscoveryClients().empty());
  Bytes reply;
  EXPECT_EQ(t->SendCommand(Bytes{'P'}, &reply, true, false), QV_API::OK);
}

// BlueZ answers Disconnect after its disconnect timer and keeps the link up meanwhile. Closing
// does not wait for it, and the next connect, answered at once on the old link, is not then
// dropped by the timer: it waits for the old link to go.
TEST_F(BluezBehaviourTest, DisconnectDoesNotWaitForBlueZsTimerAndTheNextLinkOutlivesIt) {
  StartBluez({.disconnect_delay = 3000ms});
  auto t = MakeTransport();
  ASSERT_TRUE(t->Connect(nullptr));
  const auto asked = std::chrono::steady_clock::now();
  t->Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms) << "Disconnect waited for BlueZ's timer";
  t.reset();
  auto timeouts = FastBleTimeouts();
  timeouts.connect = 10s;
  auto next = MakeTransport(timeouts);
  ASSERT_TRUE(next->Connect(nullptr));
  const auto timer_run = asked + 3500ms;
  std::this_thread::sleep_until(timer_run);
  EXPECT_TRUE(next->IsRunning()) << "the old link's timer dropped the new link";
  Bytes reply;
  EXPECT_EQ(next->SendCommand(Bytes{'P'}, &reply, true, false), QV_API::OK);
  EXPECT_EQ(bluez_->ConnectCalls(), 2);
}

// The Bluetooth service absent, failing to start, never coming up or refused: "no Bluetooth stack
// here", said once over many checks. The bus is asked to start the service once, and no check
// waits for that: a service that never comes up keeps the bus waiting for its activation
// time-out (25 s on a PC without Bluetooth hardware, where systemd skips the unit). Said again
// once it came back and failed anew.
TEST(BluezMissingStack, EachCauseIsLoggedOnceOverALongRun) {
  struct Case {
    const char* what;
    PrivateDbusOptions bus;
    bool fake;  // a stand-in owns "org.bluez"
    const char* cause;
  };
  const Case cases[] = {
      {"absent", {}, false, "org.freedesktop.DBus.Error.ServiceUnknown"},
      {"failing to start", {.bluez_exec = "/bin/sh -c 'echo spawned >> {dir}/spawns; exit 1'"}, false,
       "org.freedesktop.DBus.Error.Spawn.ChildExited"},
      {"never coming up",
       {.bluez_exec = "/bin/sh -c 'echo spawned >> {dir}/spawns; exec sleep 30'", .service_start_timeout_ms = 3000},
       false, "org.freedesktop.DBus.Error.TimedOut"},
      {"refused", {.deny_bluez = true}, true, "org.freedesktop.DBus.Error.AccessDenied"},
  };
  test_support::TempAppData app_data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateDbus bus(c.bus);
    std::unique_ptr<FakeBluez> bluez;
    if (c.fake) bluez = std::make_unique<FakeBluez>(bus.Address(), FakeBluez::Options{}, EchoRequest);
    const std::string line = std::string("No Bluetooth stack here: ") + c.cause;
    const int before = CountInLog(line);
    auto spawns = [&bus] {
      std::ifstream file(bus.Dir() / "spawns");
      int starts = 0;
      for (std::string s; std::getline(file, s);) ++starts;
      return starts;
    };
    // Checks paced at 0 ms: a long run at once. The radio query's own limit is 2 s; a check
    // that waits for the start of the service takes that long.
    WinBLETransport t(platform::CreateBleCentral(), FastBleTimeouts());
    auto slowest = std::chrono::steady_clock::duration::zero();
    auto check = [&] {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(t.IsBLEEnabled());
      slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    };
    ASSERT_TRUE(test_support::WaitUntil(
        [&] {
          check();
          return CountInLog(line) > before;
        },
        20s));
    for (int i = 0; i < 300; ++i) check();
    EXPECT_EQ(CountInLog(line), before + 1);
    EXPECT_EQ(CountInLog("WinRT Exception in IsBLEEnabled"), 0);
    EXPECT_LT(slowest, 1000ms) << "a check waited for the bus";
    if (!c.bus.bluez_exec.empty()) {
      EXPECT_EQ(spawns(), 1) << "the bus is asked to start the service once";

      // It comes up, then fails again: a change of cause, said once more.
      bluez = std::make_unique<FakeBluez>(bus.Address(), FakeBluez::Options{}, EchoRequest);
      EXPECT_TRUE(t.IsBLEEnabled());
      bluez.reset();
      ASSERT_TRUE(test_support::WaitUntil(
          [&] {
            check();
            return CountInLog(line) == before + 2;
          },
          20s));
      for (int i = 0; i < 50; ++i) check();
      EXPECT_EQ(CountInLog(line), before + 2);
      EXPECT_EQ(spawns(), 2);
    }
  }
}

}  // namespace
}  // namespace vantrel::driver_transport
