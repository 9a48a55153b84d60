// VantrelDriver over the Bluetooth LE transport, with the stand-in sensor behind a stand-in
// BlueZ on a private bus: connect, stream, files, flashing, and the link lost at every stage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "test_support/driver_under_test.h"
#include "test_support/log_count.h"
#include "test_support/wait_until.h"
#include "vantrel/common/enums.h"
#include "vantrel/device_driver/vantrel_driver.h"
#include "vantrel/driver_transport/win_ble_transport.h"
#include "vantrel/sensor_link/disk_file_codec.h"
#include "vantrel/sensor_sim/ble_sensor_sim.h"
#include "vantrel/sensor_sim/firmware_image.h"
#include "vantrel/sensor_sim/private_dbus.h"

namespace vantrel::device_driver {
namespace {

using namespace std::chrono_literals;
using sensor_sim::BleSensorSim;
using test_support::CountInLog;
using test_support::kConnected;
using test_support::kDisconnected;
using test_support::WaitUntil;

// Text that gzip cannot shrink much, so its stored form spans several write chunks.
std::string NoisyText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('!' + rng() % 90);
  return s;
}

class BleDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_sim::BleSimOptions options;
    options.data_interval = 5ms;
    sim_ = std::make_unique<BleSensorSim>(bus_.Address(), options);
    driver_ = std::make_unique<VantrelDriver>(test_support::FastDriverTiming());
    driver_->SetOnDisconnected([this] { ++disconnected_; });
  }
  void TearDown() override {
    driver_.reset();
    sim_.reset();
  }

  std::shared_ptr<driver_transport::WinBLETransport> NewTransport() {
    driver_transport::WinBLETransportTimeouts t;
    t.connect = 3000ms;
    t.write = 2000ms;
    t.reply = 2000ms;
    t.radio_recheck = 10ms;
    return std::make_shared<driver_transport::WinBLETransport>(platform::CreateBleCentral(), t);
  }

  void ConnectAndWait() { test_support::ConnectDriverAndWait(*driver_, NewTransport()); }

  test_support::TempAppData app_data_;
  sensor_sim::PrivateDbus bus_;
  std::unique_ptr<BleSensorSim> sim_;
  std::unique_ptr<VantrelDriver> driver_;
  std::atomic<int> disconnected_{0};
};

TEST_F(BleDriverTest, ConnectsStreamsAndRecoversFromALostLink) {
  sim_->Engine().SetSpeed(sensor_sim::SpeedScript::Constant(3.5));
  ConnectAndWait();
  StreamSample sample{};
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetStreamSample(&sample) && sample.pulses > 3.0f; }));
  EXPECT_NE(std::find(sim_->Engine().Requests().begin(), sim_->Engine().Requests().end(), "SET stream true,GATT,true"),
            sim_->Engine().Requests().end());

  sim_->Bluez().DropLink();
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetState() == kDisconnected; }));
  EXPECT_FALSE(driver_->GetStreamSample(&sample)) << "the sample slot is cleared on disconnect";
  EXPECT_GE(CountInLog("BLE device lost connection"), 1);

  // The next connection starts clean: device information again, then the stream again.
  ConnectAndWait();
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetStreamSample(&sample); }));
}

TEST_F(BleDriverTest, RadioOffHoldsTheConnectUntilItIsOn) {
  sim_->Bluez().SetPowered(false);
  driver_->Connect(NewTransport());
  ASSERT_TRUE(WaitUntil([&] { return driver_->IsBluetoothDisabled(); }));
  EXPECT_EQ(driver_->GetState(), test_support::kConnecting);
  sim_->Bluez().SetPowered(true);
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetState() == kConnected; }));
  EXPECT_FALSE(driver_->IsBluetoothDisabled());
}

TEST_F(BleDriverTest, EachSensorFileIsWrittenAndReadBackWhole) {
  ConnectAndWait();
  unsigned seed = 1;
  for (const char* name : {"Curves.txt", "Profiles.txt", "ActivityLog.txt"}) {
    SCOPED_TRACE(name);
    const std::string content = "{\"name\":\"" + std::string(name) + "\",\"data\":\"" + NoisyText(700, seed++) + "\"}";
    ASSERT_GT(QV_API::EncodeQVDiskfile(content).size(), 512u) << "spans three write chunks";
    std::promise<int> written;
    driver_->CommandWriteFile(name, content, [&](int code) { written.set_value(code); });
    auto w = written.get_future();
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(w.get(), 0);
    EXPECT_EQ(QV_API::DecodeQVDiskfile(sim_->Engine().File(name).value_or("")), content);

    std::promise<std::string> read;
    driver_->CommandReadFile(name, [&](const std::string* text) { read.set_value(text ? *text : "<null>"); });
    auto r = read.get_future();
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(r.get(), content);
  }
}

TEST_F(BleDriverTest, FlashReportsProgressAndTheSensorRunsTheNewVersion) {
  ConnectAndWait();
  auto image = sensor_sim::MakeFirmwareImage("3.2.0", 1300);
  std::promise<int> done;
  std::vector<float> progress;
  driver_->CommandOTAUpdate(&image, [&](int code) { done.set_value(code); });
  auto f = done.get_future();
  while (f.wait_for(1ms) != std::future_status::ready && progress.size() < 100000) {
    progress.push_back(driver_->GetOTAProgress());
  }
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 0);
  // The last reading may already see the reset to 0 that follows success.
  if (!progress.empty()) progress.pop_back();
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "progress only grows";
  EXPECT_TRUE(WaitUntil([&] { return !driver_->IsOTAInProgress(); }));
  EXPECT_EQ(sim_->Engine().FlashCount(), 1);
  EXPECT_EQ(sim_->Engine().Identity().firmware_version, "3.2.0");
  EXPECT_TRUE(WaitUntil([&] { return driver_->GetState() == kDisconnected; })) << "flashing ends with a disconnect";
  // Over "GATT": BEGIN OTA, chunks of 512, 512 and the rest, raw, then END OTA.
  std::vector<std::string> writes;
  for (const auto& w : sim_->Bluez().Writes()) writes.emplace_back(w.begin(), w.end());
  auto begin = std::find(writes.begin(), writes.end(), "BEGIN OTA\n");
  ASSERT_NE(begin, writes.end());
  ASSERT_GE(writes.end() - begin, 5);
  EXPECT_EQ(begin[1].size(), 512u);
  EXPECT_EQ(begin[2].size(), 512u);
  EXPECT_EQ(begin[3].size(), image.size() - 1024);
  EXPECT_EQ(begin[1] + begin[2] + begin[3], std::string(image.begin(), image.end()));
  EXPECT_EQ(begin[4], "END OTA\n");
}

// Firmware chunks of 512 bytes need an MTU of 515: on a smaller link the flash fails at its
// first chunk with one clear line, not a run of time-outs, and the sensor keeps its firmware.
// (At BlueZ's usual 517 the flash above goes through.)
TEST_F(BleDriverTest, FlashOverALinkWhoseMtuIsTooSmallIsRefusedAtOnce) {
  sim_->Bluez().SetMtu(247);
  ConnectAndWait();
  const std::string version = sim_->Engine().Identity().firmware_version;
  const int ota_errors = CountInLog("Transport error during OTA Update 3");
  auto image = sensor_sim::MakeFirmwareImage("3.2.0", 1300);
  std::promise<int> done;
  driver_->CommandOTAUpdate(&image, [&](int code) { done.set_value(code); });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), QV_API::ERR_COMM);
  EXPECT_EQ(CountInLog("BLE write of 512 bytes does not fit the link's MTU of 247 (at most 244 bytes per write)"), 1);
  EXPECT_EQ(CountInLog("Transport error during OTA Update 3"), ota_errors + 1);
  EXPECT_TRUE(WaitUntil([&] { return !driver_->IsOTAInProgress(); }));
  EXPECT_EQ(sim_->Engine().FlashCount(), 0);
  EXPECT_EQ(sim_->Engine().Identity().firmware_version, version);
  for (const auto& w : sim_->Bluez().Writes()) EXPECT_LE(w.size(), 244u);
}

// The link goes in the middle of each long exchange: nothing waits forever, failures that have
// a completion report it, and the next connection starts clean.
TEST_F(BleDriverTest, LinkLostMidTransferOrFlashFailsCleanly) {
  ConnectAndWait();
  const std::string content = NoisyText(1500, 7);

  // Mid-write: the second chunk never arrives.
  sim_->Bluez().DropLinkOnWrite(2);
  std::promise<int> written;
  driver_->CommandWriteFile("Curves.txt", content, [&](int code) { written.set_value(code); });
  auto w = written.get_future();
  ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(w.get(), QV_API::ERR_COMM);
  EXPECT_GE(CountInLog("Transport error during file write 3"), 1);
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetState() == kDisconnected; }));

  // Mid-read of a file that takes several pieces: no completion, the driver disconnects.
  ConnectAndWait();
  sim_->Engine().PutFile("ActivityLog.txt", QV_API::EncodeQVDiskfile(NoisyText(1500, 8)));
  sim_->Bluez().DropLinkOnWrite(2);
  std::atomic<bool> read_completed{false};
  driver_->CommandReadFile("ActivityLog.txt", [&](const std::string*) { read_completed = true; });
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetState() == kDisconnected; }));
  EXPECT_FALSE(read_completed);

  // Mid-flash: the transport error is reported, the firmware flag clears, the sensor keeps
  // its old firmware.
  ConnectAndWait();
  auto image = sensor_sim::MakeFirmwareImage("9.9.9", 4000);
  const int ota_errors = CountInLog("Transport error during OTA Update 3");  // the log is the process's
  sim_->Bluez().DropLinkOnWrite(5);  // stop, BEGIN, two chunks, then the link goes
  std::promise<int> flashed;
  driver_->CommandOTAUpdate(&image, [&](int code) { flashed.set_value(code); });
  auto f = flashed.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), QV_API::ERR_COMM);
  EXPECT_TRUE(WaitUntil([&] { return !driver_->IsOTAInProgress(); }));
  ASSERT_TRUE(WaitUntil([&] { return driver_->GetState() == kDisconnected; }));
  EXPECT_EQ(CountInLog("Transport error during OTA Update 3"), ota_errors + 1);
  EXPECT_EQ(sim_->Engine().FlashCount(), 0);

  ConnectAndWait();
  std::promise<int> again;
  driver_->CommandWriteFile("Curves.txt", content, [&](int code) { again.set_value(code); });
  auto a = again.get_future();
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(QV_API::DecodeQVDiskfile(sim_->Engine().File("Curves.txt").value_or("")), content);
}

}  // namespace
}  // namespace vantrel::device_driver
