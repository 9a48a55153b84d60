// File transfer and firmware flashing of VantrelDriver against the stand-in sensor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "fakes/engine_transport.h"
#include "test_support/driver_under_test.h"
#include "test_support/log_count.h"
#include "test_support/sim_serial_port.h"
#include "vantrel/common/enums.h"
#include "vantrel/device_driver/vantrel_driver.h"
#include "vantrel/driver_transport/win_serial_transport.h"
#include "vantrel/sensor_link/disk_file_codec.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::device_driver {
namespace {

using namespace std::chrono_literals;
using sensor_sim::UsbFault;
using sensor_sim::UsbSensorSim;
using test_support::CountInLog;
using test_support::kConnected;
using test_support::kDisconnected;
using test_support::WaitUntil;

// Sets only the idle interval used while disconnected, leaving every other DriverTiming field at
// its default; the GATT tests copy it and override file_read_limit per case.
constexpr DriverTiming kFastDriver{.disconnected_idle = 20ms};

// Keeps the requests that start with prefix, in their original order; rfind with position 0 only
// tests a match at the start, so it is a prefix check and an empty prefix keeps everything.
std::vector<std::string> Matching(const std::vector<std::string>& requests, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& r : requests) {
    if (r.rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

// The fixed seed 7 makes equal sizes give identical text, which the chunk-count check relies on
// when it rebuilds the ActivityLog content; each character lies in '!'..'z', 90 printable values
// with no line ends.
std::string Incompressible(size_t size) {
  std::mt19937 random(7);
  std::string text(size, ' ');
  for (auto& c : text) c = static_cast<char>('!' + random() % 90);
  return text;
}

// Members are destroyed in reverse order, so driver_ goes before sim_ and app_data_ outlives both.
class DriverFilesTest : public ::testing::Test {
 protected:
  // An ASSERT failure here ends the test before its body runs, so no test talks to a sim that did
  // not start.
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }

  // Connects through a serial transport with zero settle time and short limits, then waits first
  // for the driver's connected state and then for the engine to report streaming, so each test
  // starts with the stream running.
  void ConnectAndWait() {
    driver_.Connect(test_support::SimSerialTransport(
        sim_, driver_transport::SerialTiming{.connect_limit = 200ms, .settle = 0ms, .frame_limit = 500ms,
                                             .send_limit = 1000ms}));
    ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kConnected; }));
    ASSERT_TRUE(WaitUntil([&] { return sim_.Engine().Streaming(); }));
  }

  // Reads a file and waits for its decoded text.
  std::optional<std::string> Read(const std::string& name) {
    std::optional<std::string> text;
    std::atomic<bool> done{false};
    driver_.CommandReadFile(name, [&](const std::string* t) {
      text = *t;
      done = true;
    });
    // A timeout returns nullopt, which a comparison against expected text reports as a mismatch
    // rather than an empty string.
    if (!WaitUntil([&] { return done.load(); })) return std::nullopt;
    return text;
  }

  int Write(const std::string& name, const std::string& content) {
    // -1 marks "no completion yet"; if the wait times out, Write returns that -1 together with a
    // failed expectation.
    std::atomic<int> code{-1};
    driver_.CommandWriteFile(name, content, [&](int c) { code = c; });
    EXPECT_TRUE(WaitUntil([&] { return code.load() != -1; }));
    return code.load();
  }

  test_support::TempAppData app_data_;
  UsbSensorSim sim_;
  VantrelDriver driver_{kFastDriver};
};

TEST_F(DriverFilesTest, ReadsAndWritesEachSensorFileInChunks) {
  ConnectAndWait();
  // For each file, the driver's read must equal the engine's stored bytes decoded, and after a
  // write the stored bytes must equal the content encoded, so both directions go through the same
  // codec.
  for (const char* name : {"Curves.txt", "Profiles.txt", "ActivityLog.txt"}) {
    SCOPED_TRACE(name);
    const auto before = Read(name);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, QV_API::DecodeQVDiskfile(*sim_.Engine().File(name)));
    EXPECT_FALSE(before->empty());

    // Appending the name makes the three files' contents differ, so a write landing in the wrong
    // file would show.
    const std::string content = Incompressible(500) + name;
    ASSERT_EQ(Write(name, content), QV_API::OK);
    const std::string stored = QV_API::EncodeQVDiskfile(content);
    EXPECT_EQ(sim_.Engine().File(name), stored);
    EXPECT_EQ(Read(name), content);
  }
  // Chunks of 256 encoded characters: one WRITE, then WNEXT; the name travels without ".txt".
  const auto requests = sim_.Engine().Requests();
  const auto writes = Matching(requests, "WRITE filesystem ActivityLog,");
  const auto nexts = Matching(requests, "WNEXT filesystem ActivityLog,");
  EXPECT_EQ(writes.size(), 1u);
  // Rebuilds the last written content with the same seed to learn its encoded length without
  // reading it back.
  const size_t stored = QV_API::EncodeQVDiskfile(Incompressible(500) + "ActivityLog.txt").size();
  // Every chunk but the first is a WNEXT, so their count is the rounded-up chunk count minus one;
  // for an encoded length of 700, (700+255)/256 = 3 chunks, so 2 WNEXT.
  EXPECT_EQ(nexts.size(), (stored + 255) / 256 - 1);
  // The first WRITE carries a full 256 encoded characters after the prefix, so the encoded content
  // exceeds one chunk.
  EXPECT_EQ(writes[0].size(), std::string("WRITE filesystem ActivityLog,").size() + 256);
  // Reads are also split: at least one RNEXT was sent for Curves.
  EXPECT_FALSE(Matching(requests, "RNEXT filesystem Curves").empty());
}

TEST_F(DriverFilesTest, SensorErrorStopsAWriteWithItsCode) {
  ConnectAndWait();
  // The stand-in sensor holds at most 64 KiB per file.
  EXPECT_EQ(Write("Curves.txt", Incompressible(60000)), QV_API::ERR_SHORT_WRITE);
  EXPECT_EQ(CountInLog("Device returned error during file write: 6"), 1);
  EXPECT_EQ(driver_.GetState(), kConnected);
  EXPECT_EQ(Write("Curves.txt", "short"), QV_API::OK);
}

TEST_F(DriverFilesTest, LinkLostMidWriteReportsTheFailureAndTheNextConnectionIsClean) {
  ConnectAndWait();
  // 2000 characters need several chunks, so WNEXT requests are sent and the dropped link cuts the
  // transfer midway.
  sim_.InjectFaultAt(UsbFault::kDropLink, "WNEXT filesystem", 1);
  EXPECT_EQ(Write("Profiles.txt", Incompressible(2000)), QV_API::ERR_COMM);
  EXPECT_EQ(CountInLog("Transport error during file write 3"), 1);
  // A transport failure, unlike a sensor error, takes the driver to disconnected; after Replug a
  // fresh connection writes and reads back the whole text.
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kDisconnected; }));

  ASSERT_TRUE(sim_.Replug());
  ConnectAndWait();
  EXPECT_EQ(Write("Profiles.txt", "whole"), QV_API::OK);
  EXPECT_EQ(Read("Profiles.txt"), "whole");
}

TEST_F(DriverFilesTest, LinkLostMidReadEndsWithoutCompletionAndTheNextReadIsWhole) {
  ConnectAndWait();
  const std::string content = Incompressible(1500);
  sim_.Engine().PutFile("ActivityLog.txt", QV_API::EncodeQVDiskfile(content));
  // 1500 characters need several pieces, so the link drops while the read is still in progress.
  sim_.InjectFaultAt(UsbFault::kDropLink, "RNEXT filesystem", 2);
  std::atomic<bool> completed{false};
  driver_.CommandReadFile("ActivityLog.txt", [&](const std::string*) { completed = true; });
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kDisconnected; }));
  // Gives a late completion time to arrive before checking that none came: a read cut by the link
  // ends with no callback at all.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(completed.load());

  ASSERT_TRUE(sim_.Replug());
  ConnectAndWait();
  EXPECT_EQ(Read("ActivityLog.txt"), content);
}

TEST_F(DriverFilesTest, FlashesInChunksWithProgressThenReconnectsWithTheNewVersion) {
  ConnectAndWait();
  auto image = sensor_sim::MakeFirmwareImage("2.1.0", 3000);
  std::atomic<int> code{-1};
  std::vector<float> progress;
  driver_.CommandOTAUpdate(&image, [&](int c) { code = c; });
  // Samples progress while no completion code exists, recording each new value; it stops early if
  // the driver no longer reports a flash in progress.
  while (code.load() == -1 && WaitUntil([] { return true; })) {
    const float p = driver_.GetOTAProgress();
    if (progress.empty() || progress.back() != p) progress.push_back(p);
    if (!driver_.IsOTAInProgress() && code.load() == -1) break;
    std::this_thread::sleep_for(100us);
  }
  ASSERT_TRUE(WaitUntil([&] { return code.load() != -1; }));
  EXPECT_EQ(code.load(), QV_API::OK);
  // The completion comes first; then the flag clears, the link closes and progress resets.
  ASSERT_TRUE(WaitUntil([&] {
    return driver_.GetState() == kDisconnected && !driver_.IsOTAInProgress() && driver_.GetOTAProgress() == 0.0f;
  }));
  EXPECT_EQ(sim_.Engine().FlashCount(), 1);
  // Progress must not fall, except right after 1.0, where the reset to 0 is allowed; 0.5, 1.0, 0.0
  // passes, 0.5, 0.3 fails.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1] == 1.0f ? 0 : progress[i - 1]);

  // The stream was stopped first; chunks of 1024 bytes over USB.
  const auto requests = sim_.Engine().Requests();
  // If the stream-stop request were missing, stop would equal end and the EXPECT_LT below would
  // fail.
  const auto stop = std::find(requests.begin(), requests.end(), "SET stream false,GATT,false");
  const auto begin = std::find(requests.begin(), requests.end(), "BEGIN OTA");
  ASSERT_NE(begin, requests.end());
  EXPECT_LT(stop, begin);
  // After BEGIN OTA exactly two 1024-byte chunks, the remainder and END OTA follow, with no other
  // request in between.
  EXPECT_EQ(std::vector<std::string>(begin + 1, requests.end()),
            (std::vector<std::string>{"<firmware chunk 1024>", "<firmware chunk 1024>",
                                      "<firmware chunk " + std::to_string(image.size() - 2048) + ">", "END OTA"}));

  // The restart makes the engine come back on the flashed image, so the reconnected driver reports
  // version 2.1.0.
  sim_.Engine().Restart();
  ConnectAndWait();
  DeviceData info{};
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetDeviceData(&info); }));
  EXPECT_STREQ(info.firmwareVersion, "2.1.0");
}

TEST_F(DriverFilesTest, FlashCutOffHalfWayFailsAndTheNextFlashStartsClean) {
  ConnectAndWait();
  auto image = sensor_sim::MakeFirmwareImage("3.0.0", 5000);
  // The link drops at a firmware chunk partway through the transfer.
  sim_.InjectFaultAt(UsbFault::kDropLink, "<firmware chunk>", 2);
  std::atomic<int> code{-1};
  driver_.CommandOTAUpdate(&image, [&](int c) { code = c; });
  ASSERT_TRUE(WaitUntil([&] { return code.load() != -1; }));
  EXPECT_EQ(code.load(), QV_API::ERR_COMM);
  EXPECT_EQ(CountInLog("OTA Update failed at"), 1);
  EXPECT_EQ(CountInLog("Transport error during OTA Update 3"), 1);
  ASSERT_TRUE(WaitUntil([&] { return driver_.GetState() == kDisconnected && !driver_.IsOTAInProgress(); }));
  // A cut-off transfer flashes nothing, and the same image flashed again after Replug succeeds
  // once.
  EXPECT_EQ(sim_.Engine().FlashCount(), 0);

  ASSERT_TRUE(sim_.Replug());
  ConnectAndWait();
  code = -1;
  driver_.CommandOTAUpdate(&image, [&](int c) { code = c; });
  ASSERT_TRUE(WaitUntil([&] { return code.load() != -1; }));
  EXPECT_EQ(code.load(), QV_API::OK);
  EXPECT_EQ(sim_.Engine().FlashCount(), 1);
}

TEST_F(DriverFilesTest, SensorRefusingBeginKeepsTheLinkUp) {
  ConnectAndWait();
  // The sensor's ERR_PARAM comes back as the completion code and is logged; being a sensor answer,
  // not a transport failure, it leaves the driver connected.
  sim_.OverrideNextReply("ERR_PARAM", "BEGIN OTA");
  auto image = sensor_sim::MakeFirmwareImage("3.0.0", 100);
  std::atomic<int> code{-1};
  driver_.CommandOTAUpdate(&image, [&](int c) { code = c; });
  ASSERT_TRUE(WaitUntil([&] { return code.load() != -1; }));
  EXPECT_EQ(code.load(), QV_API::ERR_PARAM);
  EXPECT_EQ(CountInLog("Device returned error during Begin OTA Update 1"), 1);
  ASSERT_TRUE(WaitUntil([&] { return !driver_.IsOTAInProgress(); }));
  EXPECT_EQ(driver_.GetState(), kConnected);
}

TEST(DriverFilesGattTest, FlashesInChunksOf512AndDropsCommandsMeanwhile) {
  test_support::TempAppData app_data;
  sensor_sim::SensorEngine engine(sensor_sim::EngineOptions{.ota_chunk_size = 512});
  auto transport = std::make_shared<fakes::EngineTransport>(engine, "GATT");
  VantrelDriver driver(kFastDriver);
  driver.Connect(transport);
  ASSERT_TRUE(WaitUntil([&] { return engine.Streaming(); }));
  // A 1300-byte image: 512, 512 and 276 bytes.
  const size_t header = sensor_sim::MakeFirmwareImage("1.2.3", 1000).size() - 1000;
  auto image = sensor_sim::MakeFirmwareImage("1.2.3", 1300 - header);
  ASSERT_EQ(image.size(), 1300u);
  std::atomic<int> code{-1};
  driver.CommandOTAUpdate(&image, [&](int c) { code = c; });
  std::atomic<bool> dropped_called{false};
  // A command queued while flashing never calls back, and the stream-stop request appears exactly
  // once.
  driver.CommandGetCurve([&](CurveData*) { dropped_called = true; });
  ASSERT_TRUE(WaitUntil([&] { return code.load() != -1; }));
  EXPECT_EQ(code.load(), QV_API::OK);
  const auto requests = engine.Requests();
  const auto begin = std::find(requests.begin(), requests.end(), "BEGIN OTA");
  ASSERT_NE(begin, requests.end());
  EXPECT_EQ(std::vector<std::string>(begin + 1, requests.end()),
            (std::vector<std::string>{"<firmware chunk 512>", "<firmware chunk 512>", "<firmware chunk 276>",
                                      "END OTA"}));
  EXPECT_FALSE(dropped_called.load());
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "SET stream false,GATT,false"), 1);
}

// A read that cannot end well fails (completed with no text) instead of holding the queue:
// answered with an error word, pieces that bring nothing, no end marker within the byte cap or
// the time limit. The link stays for the next command.
TEST(DriverFilesGattTest, AReadThatCannotEndFailsAndTheLinkStays) {
  struct Case {
    const char* name;
    std::function<std::string(int piece)> answer;  // the reply to the n-th READ/RNEXT (0 first)
    int max_requests;                              // READ/RNEXT requests sent at most
    const char* logged;
    // Only the time-limit case shortens this, so the other cases must end by another rule before
    // 60 seconds.
    std::chrono::milliseconds limit = 60s;         // DriverTiming::file_read_limit
  };
  const Case cases[] = {
      {"error word first", [](int) { return std::string("ERR_FILE"); }, 1, "the sensor answered ERR_FILE"},
      {"error word later", [](int n) { return std::string(n == 0 ? "H4sI" : "ERR_FS_OPEN\r\n"); }, 2,
       "the sensor answered ERR_FS_OPEN"},
      {"empty pieces", [](int) { return std::string(); }, kMaxEmptyReadPieces, "pieces in a row brought nothing"},
      {"line ends only", [](int n) { return std::string(n == 0 ? "H4sI" : "\r\n"); }, kMaxEmptyReadPieces + 1,
       "pieces in a row brought nothing"},
      {"no end marker within the cap", [](int) { return std::string(999, 'A'); },
       static_cast<int>(kMaxFileReadBytes / 999) + 1, "no end marker within 1048576 bytes"},
      {"no end marker in time",
       [](int) {
         std::this_thread::sleep_for(1ms);  // a slow link: the time limit comes before the cap
         return std::string("A");
       },
       1 << 30, "no end marker within 300 ms", 300ms},
  };
  test_support::TempAppData app_data;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sensor_sim::SensorEngine engine(sensor_sim::EngineOptions{});
    auto transport = std::make_shared<fakes::EngineTransport>(engine, "GATT");
    std::atomic<int> requests{0};
    // Returning false lets the engine answer; only READ and RNEXT are replaced, so streaming and
    // the curve command go through normally.
    transport->OnRequest([&](const std::string& request, std::string& answer) {
      if (request.rfind("READ", 0) != 0 && request.rfind("RNEXT", 0) != 0) return false;
      answer = k.answer(requests++);
      return true;
    });
    DriverTiming timing = kFastDriver;
    timing.file_read_limit = k.limit;
    VantrelDriver driver(timing);
    driver.Connect(transport);
    ASSERT_TRUE(WaitUntil([&] { return engine.Streaming(); }));
    // The log count is shared across cases, so each case compares against its own baseline.
    const int logged = CountInLog(k.logged);
    std::atomic<bool> done{false};
    std::string text = "unset";
    driver.CommandReadFile("Curves.txt", [&](const std::string* t) {
      // A null text marks a failed read, recorded as "<failed>".
      text = t ? *t : "<failed>";
      done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(60)));
    EXPECT_EQ(text, "<failed>");
    EXPECT_LE(requests.load(), k.max_requests);
    EXPECT_EQ(CountInLog(k.logged), logged + 1);
    EXPECT_EQ(driver.GetState(), kConnected);
    // The queue goes on.
    std::atomic<bool> curve{false};
    // A later command still completes, so the failed read did not hold the queue.
    driver.CommandGetCurve([&](CurveData*) { curve = true; });
    EXPECT_TRUE(WaitUntil([&] { return curve.load(); }));
  }
}

// A listing is believed only when it is one; anything else is asked again, then dropped.
TEST(DriverFilesGattTest, AReplyThatIsNoListingIsAskedAgain) {
  test_support::TempAppData app_data;
  sensor_sim::SensorEngine engine(sensor_sim::EngineOptions{});
  auto transport = std::make_shared<fakes::EngineTransport>(engine, "GATT");
  std::atomic<int> asked{0};
  std::atomic<bool> refuse{true};
  // The first ask gets an error word, the second an empty reply, later ones a cut-off listing;
  // none is accepted, so the callback never runs.
  transport->OnRequest([&](const std::string& request, std::string& answer) {
    if (request.rfind("GET filesystem", 0) != 0) return false;
    ++asked;
    // Once refuse is cleared, requests fall through to the engine's real listing.
    if (!refuse) return false;
    answer = asked == 1 ? "ERR_FS_OPEN" : asked == 2 ? "" : "Curves.txt,Prof";
    return true;
  });
  VantrelDriver driver(kFastDriver);
  driver.Connect(transport);
  ASSERT_TRUE(WaitUntil([&] { return engine.Streaming(); }));
  std::atomic<bool> listed{false};
  driver.CommandGetFilesystem([&](const std::string*) { listed = true; });
  std::atomic<bool> curve{false};
  driver.CommandGetCurve([&](CurveData*) { curve = true; });
  ASSERT_TRUE(WaitUntil([&] { return curve.load(); }));
  // The listing is asked exactly kRecordAttempts times before the command is dropped and the
  // queued curve command runs.
  EXPECT_EQ(asked.load(), kRecordAttempts);
  EXPECT_FALSE(listed.load());

  refuse = false;
  std::string listing;
  driver.CommandGetFilesystem([&](const std::string* text) {
    listing = *text;
    listed = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return listed.load(); }));
  EXPECT_EQ(listing, "ActivityLog.txt,Curves.txt,Profiles.txt");
}

}  // namespace
}  // namespace vantrel::device_driver
