// VantrelDevice over the engine transport: connection upkeep, frame conversion, sprint mask,
// firmware version checks and the polled firmware update.
#include "vantrel/device/vantrel_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "fakes/engine_transport.h"
#include "test_support/log_count.h"
#include "test_support/wait_until.h"
#include "vantrel/sensor_sim/firmware_image.h"

namespace vantrel::device {
namespace {

using namespace std::chrono_literals;
using test_support::CountInLog;
using test_support::WaitUntil;

class VantrelDeviceTest : public ::testing::Test {
 protected:
  std::unique_ptr<VantrelDevice> MakeDevice(const std::string& firmware = "3.1.2",
                                            DriverTransportMode mode = DriverTransportMode::Bluetooth) {
    sensor_sim::EngineOptions options;
    options.identity.firmware_version = firmware;
    // With 512-byte chunks, the 1300-byte images in the update tests span three chunks: 512, 512
    // and 276 bytes.
    options.ota_chunk_size = 512;
    engine_ = std::make_unique<sensor_sim::SensorEngine>(options);
    device_driver::DriverTiming timing;
    timing.disconnected_idle = 10ms;
    timing.stop_stream_wait = 100ms;
    // Each time the device asks for a transport, the factory logs the requested mode in modes_ and
    // builds a fresh EngineTransport on the current engine, named WIRED for USB and GATT
    // otherwise. It keeps it in transport_, so a test always pushes lines to, or fails, the newest
    // one.
    return std::make_unique<VantrelDevice>(
        true, mode,
        [this](DriverTransportMode m) {
          modes_.push_back(m);
          transport_ = std::make_shared<fakes::EngineTransport>(*engine_, m == DriverTransportMode::USB ? "WIRED" : "GATT");
          return transport_;
        },
        timing);
  }

  // Cycles the client thread's calls until the device reports Connected.
  void Connect(VantrelDevice& device) {
    // The device makes progress only as this loop calls UpdateConnection, one step per false pass.
    // A failed ASSERT here returns only from this helper, so the calling test keeps running.
    ASSERT_TRUE(WaitUntil([&] {
      if (device.GetStatus() == DeviceState::Connected) return true;
      device.UpdateConnection();
      return false;
    }));
  }

  test_support::TempAppData app_data_;
  std::unique_ptr<sensor_sim::SensorEngine> engine_;
  std::shared_ptr<fakes::EngineTransport> transport_;
  std::vector<DriverTransportMode> modes_;
};

TEST_F(VantrelDeviceTest, ConnectsThroughTheFactoryAndCopiesTheDeviceTexts) {
  auto device = MakeDevice();
  EXPECT_EQ(device->GetDeviceMac(), "");
  EXPECT_EQ(device->GetStatus(), DeviceState::Disconnected);
  Connect(*device);
  // A single connect calls the factory exactly once.
  ASSERT_EQ(modes_.size(), 1u);
  EXPECT_EQ(modes_[0], DriverTransportMode::Bluetooth);
  EXPECT_EQ(device->GetDeviceMac(), "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(device->GetHardwareVersion(), "HW2");

  // Reconnect into USB: the driver lets go, the next upkeep builds a serial transport; the old
  // MAC stays until the new information is copied.
  const int serial = CountInLog("Reconnecting driver into Serial mode");
  const int unknown = CountInLog("Unknown driver transport mode, Reconnect failed");
  device->Reconnect(DriverTransportMode::USB);
  EXPECT_EQ(CountInLog("Reconnecting driver into Serial mode"), serial + 1);
  EXPECT_EQ(device->GetTransportMode(), DriverTransportMode::USB);
  // Reconnect releases the driver at once, so the device is not connected until the next upkeep
  // cycles build the USB transport. The MAC is not cleared in the meantime.
  EXPECT_NE(device->GetStatus(), DeviceState::Connected);
  EXPECT_EQ(device->GetDeviceMac(), "AA:BB:CC:DD:EE:01");
  Connect(*device);
  EXPECT_EQ(modes_.back(), DriverTransportMode::USB);
  // Seven is not one of the known modes: it is logged and refused, and the mode stays USB.
  device->Reconnect(static_cast<DriverTransportMode>(7));
  EXPECT_EQ(CountInLog("Unknown driver transport mode, Reconnect failed"), unknown + 1);
  EXPECT_EQ(device->GetTransportMode(), DriverTransportMode::USB);
}

TEST_F(VantrelDeviceTest, DisabledDeviceOnlyReportsConnecting) {
  // ADD_FAILURE marks the test failed without stopping it, so a factory call made while disabled
  // is still reported.
  VantrelDevice device(false, DriverTransportMode::Bluetooth, [](DriverTransportMode) -> std::shared_ptr<driver_transport::DriverTransport> {
    ADD_FAILURE() << "no transport is built while disabled";
    return nullptr;
  });
  device.UpdateConnection();
  // A disabled device reports DeviceConnecting, not Disconnected, and never builds a transport.
  EXPECT_EQ(device.GetStatus(), DeviceState::DeviceConnecting);
}

TEST_F(VantrelDeviceTest, JoystickFramesFromTheNewestSample) {
  auto device = MakeDevice();
  Connect(*device);
  struct Case {
    const char* line;
    float y;
    bool touch;
    bool sprint;
  };
  // The first field is the raw axis, negated and scaled: 32767 gives -1, while -16384 gives
  // exactly 0.5 and -32768 gives 1, so negatives scale by 32768 and positives by 32767. A raw
  // 40000 clamps to -1, and 0 becomes -0.0. The second field drives sprint and the third is the
  // value, 2.5 below. Touch follows the raw axis size, not the value.
  const Case cases[] = {
      {"32767,1,6.5,10.0,", -1.0f, true, true},
      {"-32768,0,0,0,", 1.0f, true, false},
      {"40000,0,1,0,", -1.0f, true, false},  // clamped
      {"0,0,0,0,", -0.0f, false, false},
      {"16,0,0,0,", -16 / 32767.0f, false, false},  // below the touch threshold
      {"-16384,0,0,0,", 0.5f, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The frame is read straight after the push, so each case expects the newest pushed sample
    // with no wait.
    transport_->Push(c.line);
    const auto frame = device->GetJoystickFrame();
    EXPECT_EQ(frame.x, 0.0f);
    EXPECT_FLOAT_EQ(frame.y, c.y);
    EXPECT_EQ(frame.touch, c.touch);
    EXPECT_EQ(frame.sprint, c.sprint);
  }
  transport_->Push("1,1,2.5,100.0,");
  EXPECT_FLOAT_EQ(device->GetJoystickFrame().value, 2.5f);
  // A device with a null factory that never connected still returns a frame: the zero sample.
  EXPECT_TRUE(std::signbit(VantrelDevice(true, DriverTransportMode::Bluetooth, nullptr).GetJoystickFrame().y))
      << "an unconnected device gives the zero sample, y = -0.0";

  const int shutdowns = CountInLog("Vantrel Device shutdown complete");
  // Shutdown drops the driver. Afterwards the frame is all zero and the mask is 0, and a second
  // Shutdown logs nothing more.
  device->Shutdown();
  EXPECT_EQ(device->GetDriver(), nullptr);
  const auto zero = device->GetJoystickFrame();
  EXPECT_EQ(zero.value, 0.0f);
  EXPECT_FALSE(zero.touch);
  EXPECT_EQ(device->GetSprintButtonMask(), 0);
  EXPECT_EQ(CountInLog("Vantrel Device shutdown complete"), shutdowns + 1);
  device->Shutdown();
  EXPECT_EQ(CountInLog("Vantrel Device shutdown complete"), shutdowns + 1) << "runs once";
}

TEST_F(VantrelDeviceTest, SprintButtonMasks) {
  // Codes without their own entry, 0 and 4 here, fall to 0x0040.
  const std::pair<int, int> table[] = {{64, 0x0100}, {128, 0x0200}, {8192, 0x0040}, {16384, 0x0080}, {1, 0x1000},
                                       {2, 0x2000},  {8, 0x4000},   {16, 0x8000},   {0, 0x0040},     {4, 0x0040}};
  for (auto [code, mask] : table) EXPECT_EQ(VantrelDevice::SprintButtonMask(code), mask) << code;
  auto device = MakeDevice();
  EXPECT_EQ(device->GetSprintButtonMask(), 0) << "not connected";
  Connect(*device);
  // Connected but with no curve read yet, the mask is 0x0040.
  EXPECT_EQ(device->GetSprintButtonMask(), 0x0040) << "no curve read yet";
  std::atomic<bool> read{false};
  // CommandGetCurve answers through its callback on another thread, so the flag is atomic. Once it
  // is set, the mask follows the sprint button the driver read.
  device->GetDriver()->CommandGetCurve([&](QV_API::CurveData*) { read = true; });
  ASSERT_TRUE(WaitUntil([&] { return read.load(); }));
  EXPECT_EQ(device->GetSprintButtonMask(),
            VantrelDevice::SprintButtonMask(device->GetDriver()->GetSprintButton()));
}

TEST_F(VantrelDeviceTest, ParseVersion) {
  struct Case {
    const char* text;
    bool ok;
    int major, minor, patch;
    const char* message;
  };
  // Exactly three dot-separated numbers are needed. Leading spaces in a segment and text after the
  // patch number are accepted. A wrong segment count logs the format message. An empty,
  // non-numeric or overflowing segment logs the segment message, and the empty string counts as a
  // bad segment, not a bad format.
  const Case cases[] = {
      {"3.1.2", true, 3, 1, 2, nullptr},
      {"3.1.2-rc", true, 3, 1, 2, nullptr},
      {" 10. 0.7", true, 10, 0, 7, nullptr},
      {"3.1", false, 0, 0, 0, "Invalid version format: %s"},
      {"3.1.2.4", false, 0, 0, 0, "Invalid version format: %s"},
      {"3.x.1", false, 0, 0, 0, "Invalid version segment: %s"},
      {"3.1.", false, 0, 0, 0, "Invalid version segment: %s"},
      {"", false, 0, 0, 0, "Invalid version segment: %s"},
      {"3.99999999999.1", false, 0, 0, 0, "Invalid version segment: %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The log is counted only for cases that expect a message.
    const int before = c.message ? CountInLog(c.message) : 0;
    int a = -1, b = -1, p = -1;
    EXPECT_EQ(VantrelDevice::ParseVersion(c.text, &a, &b, &p), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::make_tuple(a, b, p), std::make_tuple(c.major, c.minor, c.patch));
    }
    if (c.message) {
      EXPECT_EQ(CountInLog(c.message), before + 1);
    }
  }
}

TEST_F(VantrelDeviceTest, AVersionTextThatNeverParsesDoesNotFloodTheLog) {
  // The client polls the version every 10 ms cycle.
  const int before = CountInLog("Invalid version segment: %s");
  const auto start = std::chrono::steady_clock::now();
  int a = 0, b = 0, p = 0;
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(VantrelDevice::ParseVersion("3.y.0", &a, &b, &p));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const int logged = CountInLog("Invalid version segment: %s") - before;
  EXPECT_GE(logged, 1);
  // Failing parses are logged at most about once per elapsed second. For example, a run under one
  // second may log one or two lines, not 200.
  EXPECT_LE(logged, seconds.count() + 2);
}

TEST_F(VantrelDeviceTest, FirmwareVersionChecks) {
  struct Case {
    const char* firmware;
    const char* latest;  // empty: not known
    const char* latest_sha;
    bool result, too_old, update_available, version_current, sha_current;
  };
  // When no latest version is known, only the too-old flag can be set: 2.9.9 is too old, 3.0.0 is
  // not. The result is true only in the last row, where both the version and the sha match the
  // latest.
  const Case cases[] = {
      {"2.9.9", "", "", false, true, false, false, false},
      {"3.0.0", "", "", false, false, false, false, false},
      {"3.1.1", "3.2.0", "abc1234", false, false, false, false, true},
      {"3.1.2", "3.1.2", "fffffff", false, false, true, true, false},
      {"3.1.2", "3.1.2", "abc1234", true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    auto device = MakeDevice(c.firmware);
    bool too_old = false, update = false, vc = false, sc = false;
    char text[16] = "unchanged";
    // Before any device information arrives, the call returns false and leaves the text buffer
    // untouched.
    EXPECT_FALSE(device->CheckFirmwareVersion(&too_old, &update, &vc, &sc, text, sizeof text));
    EXPECT_STREQ(text, "unchanged") << "no device information yet";
    Connect(*device);
    if (*c.latest) device->SetLatestFirmware(c.latest, c.latest_sha, {"fixes"});
    EXPECT_EQ(device->CheckFirmwareVersion(&too_old, &update, &vc, &sc, text, sizeof text), c.result);
    EXPECT_STREQ(text, c.firmware);
    EXPECT_EQ(too_old, c.too_old);
    EXPECT_EQ(update, c.update_available);
    EXPECT_EQ(vc, c.version_current);
    EXPECT_EQ(sc, c.sha_current);
  }
  // A 4-byte buffer holds three characters and the terminator, so "3.10.12" is cut to "3.1".
  char small[4];
  auto device = MakeDevice("3.10.12");
  Connect(*device);
  bool a, b, c, d;
  device->CheckFirmwareVersion(&a, &b, &c, &d, small, sizeof small);
  EXPECT_STREQ(small, "3.1") << "cut to the buffer";
}

TEST_F(VantrelDeviceTest, PolledFirmwareUpdateReportsOnce) {
  const int completes = CountInLog("OTA Update complete");
  const int failures = CountInLog("OTA failed with error code: ");
  auto device = MakeDevice();
  Connect(*device);
  const auto image = sensor_sim::MakeFirmwareImage("3.3.0", 1300);
  float progress = -1;
  bool success = false;
  // Polled the way the client thread polls it, until it reports an outcome.
  auto poll = [&](const std::vector<uint8_t>& firmware) {
    return WaitUntil([&] {
      // HandleOTAUpdate returns true once the update has an outcome. Until then, progress must
      // stay within 0 to 1.
      if (device->HandleOTAUpdate(&firmware, &progress, &success)) return true;
      EXPECT_GE(progress, 0.0f);
      EXPECT_LE(progress, 1.0f);
      return false;
    }, 30s);
  };
  ASSERT_TRUE(poll(image)) << "the update never ended";
  EXPECT_TRUE(success);
  EXPECT_EQ(progress, 1.0f);
  EXPECT_EQ(CountInLog("OTA Update complete"), completes + 1);
  // A successful flash changes the engine's own identity to the image's version.
  EXPECT_EQ(engine_->Identity().firmware_version, "3.3.0");

  // The next poll starts a new update; a sensor that refuses it is reported once.
  Connect(*device);
  // A hundred 'x' bytes are not a firmware image, so the sensor refuses the update and progress
  // ends at 0.
  const std::vector<uint8_t> garbage(100, 'x');
  ASSERT_TRUE(poll(garbage)) << "the refused update never ended";
  EXPECT_FALSE(success);
  EXPECT_EQ(progress, 0.0f);
  EXPECT_EQ(CountInLog("OTA failed with error code: "), failures + 1);
}

// The sensor dropped while the image was downloading: the flash fails within a few polls, and
// the device connects again afterwards (the client thread's frames resume).
TEST_F(VantrelDeviceTest, AnUpdateWithTheSensorGoneFailsInBoundedTime) {
  auto device = MakeDevice();
  Connect(*device);
  // Connects are set to fail before the link is broken, so any reconnect the failure triggers is
  // refused too.
  transport_->connect_result = false;  // the sensor is gone
  transport_->Fail();
  device->GetStatus();  // found dead here
  EXPECT_NE(device->GetStatus(), DeviceState::Connected);
  const auto image = sensor_sim::MakeFirmwareImage("3.3.0", 1300);
  float progress = -1;
  bool success = true;
  int polls = 0;
  // At most 1000 polls, 1 ms apart, bound the wait to about a second plus the cost of the polls.
  while (!device->HandleOTAUpdate(&image, &progress, &success) && polls < 1000) {
    ++polls;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LT(polls, 1000) << "the update never ended";
  EXPECT_FALSE(success);
  EXPECT_EQ(progress, 0.0f);
  // A failed update leaves no update marked in progress.
  EXPECT_FALSE(device->GetDriver()->IsOTAInProgress());

  // The sensor is back: a normal connect, the flash never ran.
  Connect(*device);
  // A flash count of zero shows the image never reached the engine.
  EXPECT_EQ(engine_->FlashCount(), 0);
}

}  // namespace
}  // namespace vantrel::device
