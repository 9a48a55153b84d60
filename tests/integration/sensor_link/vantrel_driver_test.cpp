// VantrelDriver against the stand-in sensor: over a real pty ("WIRED") and through the engine
// transport ("GATT").
#include "vantrel/device_driver/vantrel_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "fakes/engine_transport.h"
#include "test_support/driver_under_test.h"
#include "test_support/log_count.h"
#include "test_support/sim_serial_port.h"
#include "vantrel/common/enums.h"
#include "vantrel/driver_transport/connect_failure_log.h"
#include "vantrel/driver_transport/win_serial_transport.h"
#include "vantrel/sensor_sim/firmware_image.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::device_driver {
namespace {

using namespace std::chrono_literals;
using sensor_sim::UsbFault;
using sensor_sim::UsbSensorSim;
using test_support::CountInLog;
using test_support::FastDriverTiming;
using test_support::kConnected;
using test_support::kConnecting;
using test_support::kDisconnected;
using test_support::WaitUntil;

// Counts the requests that start with prefix: rfind(prefix, 0) == 0 can only match at position 0,
// so "SET stream" counts both "SET stream true,WIRED,true" and "SET stream false,GATT,false".
int Count(const std::vector<std::string>& requests, const std::string& prefix) {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [&](const std::string& r) { return r.rfind(prefix, 0) == 0; }));
}

// Each test gets a started simulated sensor on a pty and a fresh driver whose connect, disconnect
// and device-data callbacks only bump atomic counters, so tests can check how often each fired,
// whatever thread ran them.
class DriverOverSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    driver_ = std::make_unique<VantrelDriver>(FastDriverTiming());
    // Callbacks are set before any Connect, so the first connection is already counted.
    driver_->SetOnConnected([this] { ++connected_; });
    driver_->SetOnDisconnected([this] { ++disconnected_; });
    driver_->SetOnDeviceData([this](DeviceData*) { ++device_data_; });
  }
  // Stops the driver while the sensor and the counters its callbacks touch are still alive.
  void TearDown() override { driver_.reset(); }

  // A new transport on each call, because a reconnect needs one that has never been connected.
  std::shared_ptr<driver_transport::WinSerialTransport> NewTransport() { return test_support::SimSerialTransport(sim_); }

  void ConnectAndWait() { test_support::ConnectDriverAndWait(*driver_, NewTransport()); }

  test_support::TempAppData app_data_;
  UsbSensorSim sim_;
  std::unique_ptr<VantrelDriver> driver_;
  // Atomic because the driver's own thread writes these while the test thread reads them.
  std::atomic<int> connected_{0}, disconnected_{0}, device_data_{0};
};

TEST_F(DriverOverSerialTest, ConnectAsksForDeviceThenStreamsIntoTheNewestSample) {
  // Constant speed 3.0 is what makes sample.pulses equal 3.0 below.
  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(3.0));
  ConnectAndWait();
  EXPECT_EQ(connected_.load(), 1);
  DeviceData info{};
  ASSERT_TRUE(driver_->GetDeviceData(&info));
  EXPECT_STREQ(info.mac, "AA:BB:CC:DD:EE:01");
  EXPECT_STREQ(info.mode, "GATT");
  EXPECT_EQ(device_data_.load(), 1);

  StreamSample sample{};
  // Rotations above 1.0 show that streamed lines have been coming in for a while, not just that
  // one sample exists.
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetStreamSample(&sample) && sample.rotations > 1.0f; }));
  EXPECT_FLOAT_EQ(sample.pulses, 3.0f);
  EXPECT_NE(sample.joystick, 0);
  const auto requests = sim_.Engine().Requests();
  ASSERT_GE(requests.size(), 2u);
  // The device query goes out first and the stream start second, in that order.
  EXPECT_EQ(requests[0], "GET device Vantrel,0.1.0");
  EXPECT_EQ(requests[1], "SET stream true,WIRED,true");

  // Stopping over USB completes at once and sends nothing.
  int stop_code = -1;
  // stop_code is a plain int read right after the call, which works only because over USB the
  // completion runs inside CommandStopStream itself.
  driver_->CommandStopStream([&](int code) { stop_code = code; });
  EXPECT_EQ(stop_code, 0);
  EXPECT_EQ(Count(sim_.Engine().Requests(), "SET stream false"), 0);
}

TEST_F(DriverOverSerialTest, QueueServesInOrderAndCompletesEachCommand) {
  std::vector<std::string> order;
  std::mutex order_mutex;
  const auto note = [&](const std::string& what) {
    std::lock_guard lock(order_mutex);
    order.push_back(what);
  };
  // Queued before Connect; requests[0] below shows it is served even before the device query.
  driver_->CommandGetCurve([&](CurveData* curve) { note(std::string("curve ") + curve->curvename); });
  // Replaces the fixture's callback, so the profile and boot commands are queued from inside the
  // connect notification and finish after the curve.
  driver_->SetOnConnected([&] {
    driver_->CommandGetProfile([&](ProfileData* p) { note(std::string("profile ") + p->name); });
    driver_->CommandGetBootMode([&](BootMode* m) { note(std::string("boot ") + m->mode); });
  });
  ConnectAndWait();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(order_mutex);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"curve Default", "profile Default", "boot GATT"}));
  const auto requests = sim_.Engine().Requests();
  EXPECT_EQ(requests[0], "GET curve");
  EXPECT_EQ(requests[1], "GET device Vantrel,0.1.0");
  // The driver keeps the sprint button from the curve it read earlier in this test.
  EXPECT_EQ(driver_->GetSprintButton(), 8192);

  // Set commands copy the record at once and complete with the sensor's code.
  CurveData curve{};
  curve.sprintmode = 2;
  curve.sprintbutton = 16;
  curve.maxpulses = 5;
  std::strcpy(curve.curvename, "Fast");
  std::atomic<int> ok{-1}, refused{-1};
  driver_->CommandSetCurve(&curve, [&](int code) { ok = code; });
  // Changing the name after queuing proves the command copied the record: the sensor's curve ends
  // in "Fast", not "Changed".
  std::strcpy(curve.curvename, "Changed");
  BootMode mode{};
  std::strcpy(mode.mode, "BOGUS");
  std::strcpy(mode.param, "0");
  // "BOGUS" reaches the sensor, which answers ERR_PARAM; both set commands complete with the
  // sensor's code.
  driver_->CommandSetBootMode(&mode, [&](int code) { refused = code; });
  ASSERT_TRUE(WaitUntil([&] { return ok != -1 && refused != -1; }));
  EXPECT_EQ(ok.load(), QV_API::OK);
  EXPECT_EQ(refused.load(), QV_API::ERR_PARAM);
  EXPECT_EQ(sim_.Engine().ActiveCurveText(), "2,16,false,0,0,5.00,0,0,0,0,0,0,0,Fast");

  std::string listing;
  std::atomic<bool> listed{false};
  // The text is copied inside the callback; listed is stored after it, so once the waiting thread
  // sees listed true, listing is complete.
  driver_->CommandGetFilesystem([&](const std::string* text) {
    listing = *text;
    listed = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return listed.load(); }));
  EXPECT_EQ(listing, "ActivityLog.txt,Curves.txt,Profiles.txt");
}

// A record reply that does not parse is asked again before the next command; a sensor that
// never answers it properly costs kRecordAttempts exchanges, not the link.
TEST_F(DriverOverSerialTest, MalformedRecordReplyIsAskedAgainAndTheNextExchangeIsClean) {
  ConnectAndWait();
  // Two rounds: one garbled reply, after which the second ask succeeds, and kRecordAttempts
  // garbled replies, after which the driver gives up.
  for (const int garbled : {1, kRecordAttempts}) {
    SCOPED_TRACE(garbled);
    const int logged = CountInLog("Failed to Unpack Curve Data: 1");
    const int asked = Count(sim_.Engine().Requests(), "GET curve");
    for (int i = 0; i < garbled; ++i) {
      // This reply has thirteen fields against the fourteen of the curve text checked above, so
      // unpacking fails; it is keyed to "GET curve" and queued once per garbled answer.
      sim_.OverrideNextReply("1,8192,true,10000,25000,6.00,14500,17000,18200,23000,26000,0,Default", "GET curve");
    }
    std::atomic<int> calls{0};
    driver_->CommandGetCurve([&](CurveData*) { ++calls; });
    std::atomic<bool> profile{false};
    // The queue serves in order, so the profile's completion means every retry of the curve is
    // finished.
    driver_->CommandGetProfile([&](ProfileData*) { profile = true; });
    ASSERT_TRUE(WaitUntil([&] { return profile.load(); }));
    const bool recovered = garbled < kRecordAttempts;
    EXPECT_EQ(calls.load(), recovered ? 1 : 0);
    EXPECT_EQ(CountInLog("Failed to Unpack Curve Data: 1"), logged + garbled);
    // With garbled = 1 the sensor sees asked + 2 requests (one bad, one good); with garbled =
    // kRecordAttempts it sees asked + kRecordAttempts and the curve callback never runs.
    EXPECT_EQ(Count(sim_.Engine().Requests(), "GET curve"), asked + (recovered ? garbled + 1 : garbled));
    EXPECT_EQ(driver_->GetState(), kConnected);
  }
  // Only the second round runs out of attempts, so the message appears exactly once.
  EXPECT_EQ(CountInLog("No parsable reply to command 3 after 3 attempts"), 1);
}

TEST_F(DriverOverSerialTest, PulledSensorDisconnectsAndReconnectWorks) {
  ConnectAndWait();
  StreamSample sample{};
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetStreamSample(&sample); }));
  std::atomic<int> completions{0};
  // Unplugged while streaming, so the dead link shows up without any command being sent.
  sim_.Unplug();
  // The device thread notices the dead link by itself.
  ASSERT_TRUE(WaitUntil([&] { return disconnected_.load() == 1; }));
  EXPECT_EQ(driver_->GetState(), kDisconnected);
  EXPECT_FALSE(driver_->GetStreamSample(&sample));
  // Queued while disconnected; it is kept and completes once the next connection is up.
  driver_->CommandGetCurve([&](CurveData*) { ++completions; });

  ASSERT_TRUE(sim_.Replug());
  driver_->Connect(NewTransport());
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetState() == kConnected && completions.load() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetStreamSample(&sample); }));
  // One notification for the first connection and one for the reconnect.
  EXPECT_EQ(connected_.load(), 2);
}

TEST_F(DriverOverSerialTest, LostReplyDisconnectsAndDropsTheQueue) {
  ConnectAndWait();
  sim_.InjectFault(UsbFault::kStall, 100);
  std::atomic<int> completions{0};
  driver_->CommandGetCurve([&](CurveData*) { ++completions; });
  driver_->CommandGetProfile([&](ProfileData*) { ++completions; });
  ASSERT_TRUE(WaitUntil([&] { return disconnected_.load() == 1; }));
  EXPECT_EQ(driver_->GetState(), kDisconnected);
  // Gives any late completion time to run; the queue is dropped, so neither callback fires.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(completions.load(), 0);
  EXPECT_GE(CountInLog("Lost communication with device, disconnecting"), 1);
}

TEST_F(DriverOverSerialTest, SensorInDriverModeGetsNoStream) {
  sim_.Unplug();
  sensor_sim::EngineOptions options;
  options.identity.mode = "XINPUT";
  UsbSensorSim xinput(options);
  ASSERT_TRUE(xinput.Start());
  driver_->Connect(test_support::SimSerialTransport(xinput));
  DeviceData info{};
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetDeviceData(&info); }));
  EXPECT_STREQ(info.mode, "XINPUT");
  // Logged right after the device information is stored.
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("Device is in Driver mode, will not stream data.") == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Count(xinput.Engine().Requests(), "SET stream"), 0);
  // Stops the driver before xinput, a local of this test, is destroyed at the closing brace.
  driver_.reset();
}

TEST_F(DriverOverSerialTest, DeviceInformationIsRefreshedAfterTheInterval) {
  DriverTiming timing = FastDriverTiming();
  timing.device_info_refresh = std::chrono::seconds(2);
  // Replaces the fixture's driver; the old one is destroyed here, before it ever connects.
  driver_ = std::make_unique<VantrelDriver>(timing);
  const auto connected_from = std::chrono::steady_clock::now();
  ConnectAndWait();
  driver_->RefreshDeviceInfo();
  std::this_thread::sleep_for(100ms);
  // Within the interval nothing more is asked (unless a loaded machine already used it up).
  if (std::chrono::steady_clock::now() - connected_from < timing.device_info_refresh) {
    EXPECT_EQ(Count(sim_.Engine().Requests(), "GET device"), 1);
  }
  std::this_thread::sleep_until(connected_from + timing.device_info_refresh + 200ms);
  // A refresh that already happened during the sleep is enough; nothing more to check.
  if (Count(sim_.Engine().Requests(), "GET device") == 2) return;  // refreshed above already
  driver_->RefreshDeviceInfo();
  // The second call, made while the first request is still pending, adds nothing, as the count of
  // 2 after the extra 100 ms confirms.
  driver_->RefreshDeviceInfo();  // a request is pending: nothing more
  ASSERT_TRUE(WaitUntil([&] { return Count(sim_.Engine().Requests(), "GET device") == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Count(sim_.Engine().Requests(), "GET device"), 2);
}

// Through the engine transport: "GATT" behaviour.
class DriverOverGattTest : public ::testing::Test {
 protected:
  // Resets the connect-failure outage, so this test's first failed connect is logged at once and
  // the count of "retrying" below starts from zero.
  void SetUp() override { driver_transport::EndConnectOutage(); }

  test_support::TempAppData app_data_;
  sensor_sim::SensorEngine engine_{sensor_sim::EngineOptions{.ota_chunk_size = 512}};
  // Members are destroyed in reverse order: the driver first, then the transport, then the engine
  // they both use.
  std::shared_ptr<fakes::EngineTransport> transport_ = std::make_shared<fakes::EngineTransport>(engine_, "GATT");
  VantrelDriver driver_{FastDriverTiming()};
};

TEST_F(DriverOverGattTest, RadioOffHoldsTheConnectUntilItIsOn) {
  // With the radio off the driver waits in Connecting and never calls the transport's Connect.
  transport_->radio_on = false;
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return driver_.IsBluetoothDisabled(); }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(driver_.GetState(), kConnecting);
  EXPECT_EQ(transport_->connect_calls.load(), 0);
  transport_->radio_on = true;
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kConnected; }));
  EXPECT_FALSE(driver_.IsBluetoothDisabled());
  ASSERT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  // Exactly one stream start, named for the GATT transport.
  EXPECT_EQ(Count(engine_.Requests(), "SET stream true,GATT,true"), 1);
}

TEST_F(DriverOverGattTest, FailedConnectKeepsTheTransportForTheNextAttempt) {
  std::atomic<int> disconnects{0};
  driver_.SetOnDisconnected([&] { ++disconnects; });
  transport_->connect_result = false;
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return disconnects.load() == 1 && driver_.GetState() == kDisconnected; }));
  // Logged right after the state changes.
  EXPECT_TRUE(WaitUntil([&] { return CountInLog("Driver transport failed to connect, retrying") == 1; }));
  transport_->connect_result = true;
  auto other = std::make_shared<fakes::EngineTransport>(engine_, "GATT");
  // The driver keeps the transport of its failed connect and retries it, so other is never
  // connected and transport_ counts two Connect calls.
  driver_.Connect(other);
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kConnected; }));
  EXPECT_EQ(other->connect_calls.load(), 0);
  EXPECT_EQ(transport_->connect_calls.load(), 2);
  // Connect while connected does nothing.
  driver_.Connect(other);
  EXPECT_EQ(other->connect_calls.load(), 0);
}

TEST_F(DriverOverGattTest, StreamStartsOnceStopsThroughTheQueueAndRevolutionsCountFromTheFirst) {
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  // Already streaming, so nothing is queued; the count of one "SET stream true" below confirms it.
  driver_.CommandStartStream(nullptr);  // already streaming: nothing queued
  EXPECT_EQ(driver_.GetRotationsSinceStart(), 0.0f);
  const char* lines[] = {"1,0,0.0,0.0,", "1,0,0.0,0.0,", "5,0,2.0,50.5,", "garbage", "6,1,2.5,60.5,"};
  // Traced: the rotations stay 0 up to and including the 50.5 line, "garbage" changes nothing, and
  // the 60.5 line gives 60.5 − 50.5 = 10.
  const float expected[] = {0, 0, 0, 0, 10};
  for (int i = 0; i < 5; ++i) {
    transport_->Push(lines[i]);
    EXPECT_FLOAT_EQ(driver_.GetRotationsSinceStart(), expected[i]) << lines[i];
  }
  StreamSample sample{};
  ASSERT_TRUE(driver_.GetStreamSample(&sample));
  // From the last good line "6,1,...": joystick 6, and the second field 1 sets sprint.
  EXPECT_EQ(sample.joystick, 6);
  EXPECT_TRUE(sample.sprint);

  std::atomic<int> code{-1};
  driver_.CommandStopStream([&](int c) { code = c; });
  // Over GATT the stop goes through the queue and completes with 0 only once the sensor has been
  // told.
  ASSERT_TRUE(WaitUntil([&] { return code.load() == 0; }));
  EXPECT_EQ(Count(engine_.Requests(), "SET stream false,GATT,false"), 1);
  EXPECT_EQ(Count(engine_.Requests(), "SET stream true"), 1);

  // A stop when not streaming never completes.
  std::atomic<bool> called{false};
  driver_.CommandStopStream([&](int) { called = true; });
  EXPECT_FALSE(called.load());
}

TEST_F(DriverOverGattTest, DeadLinkFoundByStateCheckAndStopStreamTimesOut) {
  std::atomic<int> disconnects{0};
  driver_.SetOnDisconnected([&] { ++disconnects; });
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kConnected; }));
  // Returns only after the callback has run and the state has changed, so both are checked without
  // waiting.
  driver_.Disconnect(true);  // streaming stop is sent, then the link is closed
  EXPECT_EQ(disconnects.load(), 1);
  EXPECT_EQ(driver_.GetState(), kDisconnected);

  auto next = std::make_shared<fakes::EngineTransport>(engine_, "GATT");
  driver_.Connect(next);
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kConnected; }));
  next->Fail();
  EXPECT_EQ(driver_.GetState(), kConnected);  // this call still reports what it read first
  EXPECT_EQ(driver_.GetState(), kDisconnected);
}

// Bad replies to every send of one "GET device" cost a bounded wait, not the session.
TEST_F(DriverOverGattTest, AGarbledDeviceReplyIsAskedAgain) {
  // Its own driver, with a 20 ms retry between device queries.
  VantrelDriver driver([] {
    auto timing = FastDriverTiming();
    timing.device_info_retry = 20ms;
    return timing;
  }());
  std::atomic<int> asked{0};
  transport_->OnRequest([&](const std::string& request, std::string& answer) {
    // Returning true makes the hook's answer the reply; false lets the engine answer. The first
    // kRecordAttempts "GET device" requests get a garbled answer, later ones the real one.
    if (request.rfind("GET device", 0) != 0 || ++asked > kRecordAttempts) return false;
    answer = "AA:BB,garbled";
    return true;
  });
  driver.Connect(transport_);
  // The driver reaches Connected even though every device reply so far failed to parse.
  ASSERT_TRUE(WaitUntil([&] { return driver.GetState() == kConnected && asked.load() == kRecordAttempts; }));
  DeviceData info{};
  // The client cycle calls this every 10 ms.
  ASSERT_TRUE(WaitUntil([&] {
    // Each call may send the device query again once the 20 ms retry has passed.
    driver.RefreshDeviceInfo();
    return driver.GetDeviceData(&info);
  }));
  EXPECT_STREQ(info.mac, "AA:BB:CC:DD:EE:01");
  EXPECT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  // One extra query beyond the garbled ones was enough.
  EXPECT_EQ(asked.load(), kRecordAttempts + 1);
}

TEST_F(DriverOverGattTest, ASampleOlderThanTheStreamsPaceIsNotServedAsCurrent) {
  VantrelDriver driver([] {
    auto timing = FastDriverTiming();
    // A sample older than 30 ms no longer counts as current.
    timing.sample_max_age = 30ms;
    return timing;
  }());
  driver.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  transport_->Push("7,0,1.0,1.0,");
  StreamSample sample{};
  // Once the stream has gone quiet for longer than its pace, there is no current sample.
  EXPECT_TRUE(WaitUntil([&] { return !driver.GetStreamSample(&sample); }));
  transport_->Push("8,0,1.0,2.0,");
  // A new line is served at once, with its own joystick value.
  ASSERT_TRUE(driver.GetStreamSample(&sample));
  EXPECT_EQ(sample.joystick, 8);
}

// A link found dead while the firmware command waits: the flag clears with the queue, and the
// next connect reaches Connected with its device information.
TEST_F(DriverOverGattTest, ADisconnectWhileTheFlashWaitsClearsTheFirmwareFlag) {
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  std::atomic<bool> inside{false}, release{false};
  // Holds the device thread inside the "GET curve" exchange until release is set, then lets the
  // engine answer.
  transport_->OnRequest([&](const std::string& request, std::string&) {
    if (request.rfind("GET curve", 0) == 0) {
      inside = true;
      WaitUntil([&] { return release.load(); });
    }
    return false;
  });
  driver_.CommandGetCurve(nullptr);
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));  // the device thread is busy
  std::vector<uint8_t> image = sensor_sim::MakeFirmwareImage("3.2.0", 600);
  std::atomic<int> code{-1};
  driver_.CommandOTAUpdate(&image, [&](int c) { code = c; });
  // The flag is set as soon as the flash is queued, even though the device thread is still busy.
  EXPECT_TRUE(driver_.IsOTAInProgress());
  transport_->Fail();
  EXPECT_EQ(driver_.GetState(), kConnected);  // found dead here: disconnects
  EXPECT_EQ(driver_.GetState(), kDisconnected);
  EXPECT_FALSE(driver_.IsOTAInProgress());
  // Frees the blocked device thread only after the link has been found dead.
  release = true;

  auto next = std::make_shared<fakes::EngineTransport>(engine_, "GATT");
  driver_.Connect(next);
  DeviceData info{};
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kConnected && driver_.GetDeviceData(&info); }));
  // The queued flash never reached the engine.
  EXPECT_EQ(engine_.FlashCount(), 0);
  EXPECT_EQ(code.load(), -1);  // dropped with the queue; the device object reads that as failed
}

TEST_F(DriverOverGattTest, AFlashRequestedWhileDisconnectedFailsAtOnce) {
  std::vector<uint8_t> image = sensor_sim::MakeFirmwareImage("3.2.0", 600);
  std::atomic<int> code{-1};
  driver_.CommandOTAUpdate(&image, [&](int c) { code = c; });
  // Fails inside the call, with ERR_COMM, and leaves no flag set.
  EXPECT_EQ(code.load(), QV_API::ERR_COMM);
  EXPECT_FALSE(driver_.IsOTAInProgress());
  // Commands are queued again, and a connect goes through.
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kConnected && engine_.Streaming(); }));
}

TEST_F(DriverOverGattTest, TheFlashUsesItsOwnCopyOfTheImage) {
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  auto image = std::make_unique<std::vector<uint8_t>>(sensor_sim::MakeFirmwareImage("3.2.0", 1300));
  std::atomic<int> code{-1};
  driver_.CommandOTAUpdate(image.get(), [&](int c) { code = c; });
  // The flash still completes with OK and the new version, so it cannot have depended on this
  // buffer.
  image.reset();  // the caller's buffer is gone (the program ending during a flash)
  ASSERT_TRUE(WaitUntil([&] { return code.load() != -1; }));
  EXPECT_EQ(code.load(), QV_API::OK);
  EXPECT_EQ(engine_.FlashCount(), 1);
  EXPECT_EQ(engine_.Identity().firmware_version, "3.2.0");
}

TEST_F(DriverOverGattTest, ARefusedFlashRestartsTheStreamAndServesNoStaleSample) {
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  // A negative joystick value is accepted here as a stream sample.
  transport_->Push("-20000,0,3.0,10.0,");
  StreamSample sample{};
  ASSERT_TRUE(driver_.GetStreamSample(&sample));
  transport_->OnRequest([&](const std::string& request, std::string& answer) {
    if (request.rfind("BEGIN OTA", 0) != 0) return false;
    // The refusal text "ERR_PARAM" reaches the callback as the ERR_PARAM code.
    answer = "ERR_PARAM";
    return true;
  });
  std::vector<uint8_t> image = sensor_sim::MakeFirmwareImage("3.2.0", 600);
  std::atomic<int> code{-1};
  driver_.CommandOTAUpdate(&image, [&](int c) { code = c; });
  ASSERT_TRUE(WaitUntil([&] { return code.load() != -1 && !driver_.IsOTAInProgress(); }));
  EXPECT_EQ(code.load(), QV_API::ERR_PARAM);
  EXPECT_FALSE(driver_.GetStreamSample(&sample));  // the stream was stopped for the flash
  EXPECT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  // Two starts: the one at connect and the restart after the refused flash.
  EXPECT_EQ(Count(engine_.Requests(), "SET stream true,GATT,true"), 2);
  transport_->Push("5,0,1.0,11.0,");
  ASSERT_TRUE(driver_.GetStreamSample(&sample));
  EXPECT_EQ(sample.joystick, 5);
}

// The packers' refusal reaches the caller and nothing goes out.
TEST_F(DriverOverGattTest, ATextFieldWithALineBreakIsRefusedBeforeSending) {
  driver_.Connect(transport_);
  ASSERT_TRUE(WaitUntil([&] { return engine_.Streaming(); }));
  CurveData curve{};
  // The line break would put a second command line on the link; the packer refuses the record
  // first.
  std::strcpy(curve.curvename, "A\nSET bootmode");
  std::atomic<int> curve_code{-1}, write_code{-1};
  driver_.CommandSetCurve(&curve, [&](int c) { curve_code = c; });
  driver_.CommandWriteFile("Cur\nves.txt", "text", [&](int c) { write_code = c; });
  ASSERT_TRUE(WaitUntil([&] { return curve_code.load() != -1 && write_code.load() != -1; }));
  EXPECT_EQ(curve_code.load(), QV_API::ERR_PARAM);
  EXPECT_EQ(write_code.load(), QV_API::ERR_PARAM);
  EXPECT_EQ(Count(engine_.Requests(), "SET curve"), 0);
  EXPECT_EQ(Count(engine_.Requests(), "SET bootmode"), 0);
  EXPECT_EQ(Count(engine_.Requests(), "WRITE"), 0);
  // The refusals cost neither the link nor the stream.
  EXPECT_EQ(driver_.GetState(), kConnected);
}

}  // namespace
}  // namespace vantrel::device_driver
