// WinBLETransport against the stand-in BlueZ on a private bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ble_link_fixture.h"
#include "vantrel/sensor_sim/fake_bluez.h"
#include "vantrel/sensor_sim/private_dbus.h"
#include "test_support/log_count.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/driver_transport/connect_failure_log.h"
#include "vantrel/driver_transport/win_ble_transport.h"

namespace vantrel::driver_transport {
namespace {

using namespace std::chrono_literals;
using sensor_sim::FakeBluez;
using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// "PING" is answered "PONG"; "TWICE" gets two notifications; anything else is echoed.
std::vector<Bytes> Respond(const Bytes& request) {
  const std::string r = S(request);
  if (r == "PING") return {B("PONG")};
  if (r == "TWICE") return {B("first"), B("second")};
  return {request};
}

class BleTransportTest : public BleLinkTest {
 protected:
  void StartBluez(FakeBluez::Options options = {}) { BleLinkTest::StartBluez(std::move(options), Respond); }

  // A Connect that must fail within `connect`; the log it wrote, read while the transport lives.
  std::string FailedConnectLog(std::chrono::milliseconds connect) {
    auto timeouts = FastBleTimeouts();
    timeouts.connect = connect;
    auto t = MakeTransport(timeouts);
    EXPECT_FALSE(t->Connect(nullptr));
    EXPECT_FALSE(t->IsRunning());
    return NewLog();
  }

  std::string NewLog() {
    std::string all = test_support::TempAppData::ReadAppLog();
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }

  size_t seen_ = 0;
  void SetUp() override {
    driver_transport::EndConnectOutage();  // each case starts with the link's failures logged at once
    NewLog();
  }
};

TEST_F(BleTransportTest, ConnectsExchangesStreamsAndDisconnects) {
  StartBluez({.other_devices = {"Vant", "vantrel-9", "VANTREL"}});
  auto t = MakeTransport();
  EXPECT_EQ(t->GetName(), "GATT");
  EXPECT_TRUE(t->IsBLEEnabled());

  std::promise<Bytes> line;
  std::atomic<int> lines{0};
  ASSERT_TRUE(t->Connect([&](const Bytes& b) {
    if (lines++ == 0) line.set_value(b);
  }));
  EXPECT_TRUE(t->IsConnected());
  EXPECT_TRUE(t->IsRunning());
  const std::string log = NewLog();
  EXPECT_NE(log.find("BLE scan started"), std::string::npos);
  EXPECT_NE(log.find("Found device 'Vantrel-0042', connecting..."), std::string::npos);

  Bytes reply = B("old");
  EXPECT_EQ(t->SendCommand(B("PING"), &reply, true, true), QV_API::OK);
  EXPECT_EQ(S(reply), "PONG");
  EXPECT_EQ(S(bluez_->Writes().back()), "PING") << "no line end added";
  EXPECT_EQ(bluez_->WriteTypes().back(), "command");

  EXPECT_EQ(t->SendCommand(B("SET x"), &reply, false, true), QV_API::OK) << "write only";

  bluez_->NotifyData(B("512,0,3.5,120.5,\r\n"));
  auto f = line.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(S(f.get()), "512,0,3.5,120.5,\r\n");

  t->Disconnect();
  EXPECT_FALSE(t->IsConnected());
  EXPECT_FALSE(t->IsRunning());
  EXPECT_NE(NewLog().find("BLE transport disconnected"), std::string::npos);
  EXPECT_TRUE(test_support::WaitUntil([&] { return !bluez_->IsConnected(); })) << "the link is dropped on our side";
  EXPECT_EQ(t->SendCommand(B("PING"), &reply, true, true), QV_API::ERR_COMM);
  t->Disconnect();  // a second one has no effect
}

TEST_F(BleTransportTest, StaleAndExtraRepliesNeverAnswerTheNextRequest) {
  StartBluez();
  auto t = MakeTransport();
  // Notifications arrive in the order sent: once a data line sent after a reply has arrived,
  // so has the reply.
  std::atomic<int> lines{0};
  ASSERT_TRUE(t->Connect([&](const Bytes&) { ++lines; }));
  auto arrived = [&](int count) { return test_support::WaitUntil([&] { return lines.load() >= count; }); };
  Bytes reply;
  bluez_->NotifyReply(B("early"));
  bluez_->NotifyData(B("1\r\n"));
  ASSERT_TRUE(arrived(1));  // the stale reply is in before the request starts
  EXPECT_EQ(t->SendCommand(B("PING"), &reply, true, false), QV_API::OK);
  EXPECT_EQ(S(reply), "PONG");
  EXPECT_EQ(t->SendCommand(B("TWICE"), &reply, true, false), QV_API::OK);
  EXPECT_EQ(S(reply), "first");
  bluez_->NotifyData(B("2\r\n"));
  ASSERT_TRUE(arrived(2));  // the second one arrived while no request waits
  EXPECT_EQ(t->SendCommand(B("PING"), &reply, true, false), QV_API::OK);
  EXPECT_EQ(S(reply), "PONG");
}

// Replies nobody asked for are kept only a few at a time, however long no request comes.
TEST_F(BleTransportTest, RepliesWaitingForNoRequestAreBounded) {
  StartBluez();
  auto t = MakeTransport();
  std::atomic<int> lines{0};
  ASSERT_TRUE(t->Connect([&](const Bytes&) { ++lines; }));
  for (int i = 0; i < 50; ++i) bluez_->NotifyReply(B("stale " + std::to_string(i)));
  bluez_->NotifyData(B("1\r\n"));
  ASSERT_TRUE(test_support::WaitUntil([&] { return lines.load() == 1; }));  // the replies are in
  EXPECT_GT(t->QueuedReplies(), 0u);
  EXPECT_LE(t->QueuedReplies(), 8u);
  Bytes reply;
  EXPECT_EQ(t->SendCommand(B("PING"), &reply, true, false), QV_API::OK);
  EXPECT_EQ(S(reply), "PONG");
}

// An advertised name is outside text: its control characters cannot start a log line of their own.
TEST_F(BleTransportTest, AnAdvertisedNameIsLoggedEscaped) {
  StartBluez({.device_name = "Vantrel-1\n[error] forged\x1b[2J"});
  auto t = MakeTransport();
  ASSERT_TRUE(t->Connect(nullptr));
  const std::string log = NewLog();
  EXPECT_NE(log.find("Found device 'Vantrel-1\\x0a[error] forged\\x1b[2J', connecting..."), std::string::npos) << log;
  EXPECT_EQ(log.find("\n[error] forged"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

TEST_F(BleTransportTest, SwallowedWriteTimesOutAndTheLinkStays) {
  StartBluez();
  auto timeouts = FastBleTimeouts();
  timeouts.reply = 200ms;
  auto t = MakeTransport(timeouts);
  ASSERT_TRUE(t->Connect(nullptr));
  bluez_->SwallowWrites(1);
  Bytes reply;
  EXPECT_EQ(t->SendCommand(B("PING"), &reply, true, false), QV_API::ERR_COMM);
  EXPECT_TRUE(t->IsRunning());
  EXPECT_EQ(t->SendCommand(B("PING"), &reply, true, false), QV_API::OK);
}

// A waiting request ends at once when the link goes, however the sensor goes away.
TEST_F(BleTransportTest, LinkLossEndsTheWaitingRequest) {
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "device removed" : "connection dropped");
    StartBluez();
    auto timeouts = FastBleTimeouts();
    timeouts.reply = 60s;  // the test would hang here if link loss did not wake the request
    auto t = MakeTransport(timeouts);
    ASSERT_TRUE(t->Connect(nullptr));
    bluez_->SwallowWrites(1);
    auto pending = std::async(std::launch::async, [&] {
      Bytes reply;
      return t->SendCommand(B("PING"), &reply, true, false);
    });
    while (bluez_->Writes().empty()) std::this_thread::sleep_for(5ms);
    if (hide) bluez_->SetDeviceVisible(false);
    else bluez_->DropLink();
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(pending.get(), QV_API::ERR_COMM);
    EXPECT_FALSE(t->IsRunning()) << "noticed without a call by the driver";
    EXPECT_FALSE(t->IsConnected());
    EXPECT_NE(NewLog().find("BLE device lost connection"), std::string::npos);
    t.reset();
    bluez_.reset();
  }
}

TEST_F(BleTransportTest, NoMatchingAdvertisementTimesOut) {
  StartBluez({.device_name = "vantrel-lower", .other_devices = {"Vantre", "Other"}});
  const std::string log = FailedConnectLog(300ms);
  EXPECT_NE(log.find("BLE connect timeout"), std::string::npos);
  EXPECT_NE(log.find("BLE transport disconnected"), std::string::npos);
  EXPECT_EQ(log.find("Found device"), std::string::npos);
}

// A Connect that BlueZ refuses, at once (a device that is no sensor) or late (as 5.66 does after
// some seconds), ends the attempt then: one message, no time-out, nothing left linked. The
// transport's own deadline is far off, so a refusal that did not wake Connect would hang here.
TEST_F(BleTransportTest, ARefusedConnectEndsTheAttemptAtOnceWithOneMessage) {
  struct Case {
    const char* name;
    FakeBluez::Options options;
    std::chrono::milliseconds refused_after;  // 0: the device is no sensor and is refused at once
  };
  const Case cases[] = {
      {"no sensor", {.device_name = "sensor", .other_devices = {"Vantrel-impostor"}}, 0ms},
      {"refused late", {}, 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_transport::EndConnectOutage();  // each case's failure is logged at once
    StartBluez(c.options);
    if (c.refused_after.count() > 0) bluez_->DelayConnects(1, c.refused_after, true);
    auto timeouts = FastBleTimeouts();
    timeouts.connect = 120s;
    auto t = MakeTransport(timeouts);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(t->Connect(nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "Connect waited for its deadline";
    EXPECT_FALSE(t->IsRunning());
    const std::string log = NewLog();
    EXPECT_NE(log.find("Found device '"), std::string::npos);
    const std::string failed = "BLE connect failed: the device did not connect";
    const size_t at = log.find(failed);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(failed, at + 1), std::string::npos) << "logged more than once";
    EXPECT_EQ(log.find("BLE connect timeout"), std::string::npos);
    EXPECT_FALSE(bluez_->IsConnected());
    t.reset();
    bluez_.reset();
  }
}

TEST_F(BleTransportTest, MissingDataCharacteristicFailsBeforeTheTimeout) {
  StartBluez({.data_characteristic = false});
  auto timeouts = FastBleTimeouts();
  timeouts.connect = 60s;  // would hang the test if the failure did not wake Connect
  auto t = MakeTransport(timeouts);
  EXPECT_FALSE(t->Connect(nullptr));
  EXPECT_FALSE(t->IsRunning());
  const std::string log = NewLog();
  EXPECT_EQ(log.find("BLE connect timeout"), std::string::npos);
  EXPECT_NE(log.find("BLE connect failed: the sensor's service or one of its characteristics is missing"),
            std::string::npos);
  EXPECT_TRUE(test_support::WaitUntil([&] { return !bluez_->IsConnected(); })) << "no half-open link is left";
}

TEST_F(BleTransportTest, RadioStateAndScanRefusal) {
  StartBluez({.powered = false});
  auto t = MakeTransport();
  EXPECT_FALSE(t->IsBLEEnabled());
  EXPECT_FALSE(t->Connect(nullptr));
  const std::string log = NewLog();
  EXPECT_NE(log.find("Watcher failed to start! HRESULT: 0x00000001, Message: org.bluez.Error.NotReady"), std::string::npos);
  EXPECT_NE(log.find("Watcher internal status is: 4"), std::string::npos);
  bluez_->SetPowered(true);
  EXPECT_TRUE(t->IsBLEEnabled());
  EXPECT_TRUE(t->Connect(nullptr));
  bluez_->SetPowered(false);
  EXPECT_FALSE(t->IsBLEEnabled());
}

// A caller retrying at once while the radio is off is paced, not spinning.
TEST_F(BleTransportTest, RadioOffChecksArePaced) {
  StartBluez({.powered = false});
  auto timeouts = FastBleTimeouts();
  timeouts.radio_recheck = 100ms;
  auto t = MakeTransport(timeouts);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(t->IsBLEEnabled());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(BleTransportTest, NoAdapterOrNoStackIsFalseWithoutAMessage) {
  StartBluez({.adapter = false});
  auto t = MakeTransport();
  EXPECT_FALSE(t->IsBLEEnabled());
  EXPECT_FALSE(t->Connect(nullptr));
  bluez_.reset();  // nobody owns org.bluez
  EXPECT_FALSE(t->IsBLEEnabled());
  const std::string saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  auto no_bus = MakeTransport();
  EXPECT_FALSE(no_bus->IsBLEEnabled());
  EXPECT_FALSE(no_bus->Connect(nullptr));
  EXPECT_EQ(no_bus->SendCommand(B("PING"), nullptr, true, false), QV_API::ERR_COMM);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  EXPECT_EQ(NewLog().find("WinRT Exception in IsBLEEnabled"), std::string::npos);
}

// The bus daemon ending under an open connection (a restart; here the daemon of a test ending
// before a late teardown) leaves the process running and the radio reads as off.
TEST(BleBusLoss, DaemonEndingUnderAnOpenConnectionIsSurvived) {
  test_support::TempAppData app_data;
  auto bus = std::make_unique<sensor_sim::PrivateDbus>();
  auto bluez = std::make_unique<FakeBluez>(bus->Address(), FakeBluez::Options{}, Respond);
  WinBLETransportTimeouts timeouts;
  timeouts.radio_recheck = 5ms;
  WinBLETransport t(platform::CreateBleCentral(), timeouts);
  ASSERT_TRUE(t.IsBLEEnabled());
  bluez.reset();
  bus.reset();  // the central's connection sees the hang-up on its event-loop thread
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(t.IsBLEEnabled());
  EXPECT_FALSE(t.Connect(nullptr));
}

}  // namespace
}  // namespace vantrel::driver_transport

namespace vantrel::driver_transport {
namespace {

// A central whose radio check fails in the two ways the stack can fail.
class FailingCentral final : public platform::BleCentral {
 public:
  explicit FailingCentral(bool throws) : throws_(throws) {}
  platform::BleRadioState GetRadioState(std::chrono::milliseconds, std::string* error) override {
    if (throws_) throw std::bad_alloc();
    *error = "org.bluez.Error.Failed: adapter busy";
    return platform::BleRadioState::kError;
  }
  bool StartScan(std::function<void(const platform::BleAdvertisement&)>, platform::BleScanError*) override {
    return false;
  }
  void StopScan() override {}
  std::unique_ptr<platform::BleDevice> OpenDevice(const std::string&, std::function<void()>,
                                                  std::chrono::milliseconds) override {
    return nullptr;
  }

 private:
  const bool throws_;
};

// A central that hands one advertisement to a thread of its own, as the platform's scan thread
// does, and whose OpenDevice reports the link lost, then holds the handler until let go: an open
// that outlasts Connect.
class SlowOpenCentral final : public platform::BleCentral {
 public:
  ~SlowOpenCentral() override {
    Release();
    if (scan_.joinable()) scan_.join();
  }
  platform::BleRadioState GetRadioState(std::chrono::milliseconds, std::string*) override {
    return platform::BleRadioState::kOn;
  }
  bool StartScan(std::function<void(const platform::BleAdvertisement&)> on_advertisement,
                 platform::BleScanError*) override {
    scan_ = std::thread([on_advertisement = std::move(on_advertisement)] { on_advertisement({"Vantrel-1", "dev"}); });
    return true;
  }
  void StopScan() override {}
  std::unique_ptr<platform::BleDevice> OpenDevice(const std::string&, std::function<void()> on_link_lost,
                                                  std::chrono::milliseconds) override {
    on_link_lost();
    std::unique_lock<std::mutex> lock(mutex_);
    opening_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [this] { return released_; });
    return nullptr;
  }
  bool WaitOpening() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [this] { return opening_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::thread scan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opening_ = false;
  bool released_ = false;
};

// The link is lost while the handler is still opening the device, which ends Connect; destroying
// the transport then waits for that handler, so nothing of it lives on with the scan thread.
TEST(BleTransportLifetime, DestructionWaitsForAHandlerStillOpeningTheDevice) {
  test_support::TempAppData app_data;
  auto central = std::make_shared<SlowOpenCentral>();
  auto t = std::make_unique<WinBLETransport>(central, FastBleTimeouts());
  EXPECT_FALSE(t->Connect(nullptr));
  ASSERT_TRUE(central->WaitOpening());
  // Let go only a while into the destruction: a destructor that does not wait returns first.
  auto release = std::async(std::launch::async, [&central] {
    std::this_thread::sleep_for(200ms);
    central->Release();
  });
  t.reset();
  EXPECT_EQ(central.use_count(), 1) << "the transport's state outlived its destructor";
  release.get();
}

TEST(BleTransportRadioErrors, AreLoggedAndReadAsOff) {
  test_support::TempAppData app_data;
  const auto count = test_support::CountInLog;
  const int stack_errors = count("WinRT Exception in IsBLEEnabled: org.bluez.Error.Failed: adapter busy");
  const int unknown = count("Unknown exception in IsBLEEnabled");
  EXPECT_FALSE(WinBLETransport(std::make_shared<FailingCentral>(false)).IsBLEEnabled());
  EXPECT_FALSE(WinBLETransport(std::make_shared<FailingCentral>(true)).IsBLEEnabled());
  EXPECT_EQ(count("WinRT Exception in IsBLEEnabled: org.bluez.Error.Failed: adapter busy"), stack_errors + 1);
  EXPECT_EQ(count("Unknown exception in IsBLEEnabled"), unknown + 1);
}

}  // namespace
}  // namespace vantrel::driver_transport
