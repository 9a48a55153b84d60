// WinSerialTransport against the stand-in sensor over a real pty.
#include "vantrel/driver_transport/win_serial_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>

#include "test_support/log_count.h"
#include "test_support/sim_serial_port.h"
#include "test_support/wait_until.h"
#include "vantrel/driver_transport/connect_failure_log.h"
#include "vantrel/qv_api/commands.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::driver_transport {
namespace {

using namespace std::chrono_literals;
using sensor_sim::UsbFault;
using sensor_sim::UsbSensorSim;
using test_support::CountInLog;
using test_support::FastSerialTiming;
using test_support::WaitUntil;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Threads of this process.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class SerialTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_transport::EndConnectOutage();  // each case starts with the link's failures logged at once
    ASSERT_TRUE(sim_.Start());
  }

  std::unique_ptr<WinSerialTransport> MakeTransport(SerialTiming timing = FastSerialTiming()) {
    return test_support::SimSerialTransport(sim_, timing);
  }

  // Connects with a data callback that collects the streamed lines.
  std::unique_ptr<WinSerialTransport> Connected(SerialTiming timing = FastSerialTiming()) {
    auto transport = MakeTransport(timing);
    EXPECT_TRUE(transport->Connect([this](const std::vector<uint8_t>& line) {
      std::lock_guard lock(lines_mutex_);
      lines_.push_back(Text(line));
    }));
    return transport;
  }

  size_t LineCount() {
    std::lock_guard lock(lines_mutex_);
    return lines_.size();
  }

  test_support::TempAppData app_data_;
  UsbSensorSim sim_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

TEST_F(SerialTransportTest, NeverConnectedRefusesAtOnce) {
  auto transport = MakeTransport();
  std::vector<uint8_t> reply;
  EXPECT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::ERR_COMM);
  EXPECT_EQ(CountInLog("Tried to send command using serial transport while not connected"), 1);
  EXPECT_EQ(transport->GetName(), "WIRED");
  EXPECT_FALSE(transport->IsBLEEnabled());
}

TEST_F(SerialTransportTest, ExchangesFramedReplies) {
  auto transport = Connected();
  ASSERT_TRUE(transport->IsConnected());
  ASSERT_TRUE(transport->IsRunning());
  std::vector<uint8_t> reply = Bytes("old");
  ASSERT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::OK);
  EXPECT_EQ(Text(reply), sim_.Engine().ActiveCurveText());

  // No reply expected is not supported: the reply is still awaited and returned.
  ASSERT_EQ(transport->SendCommand(Bytes("GET bootmode\n"), &reply, false, false), QV_API::OK);
  EXPECT_EQ(Text(reply), "GATT,0");
  EXPECT_EQ(CountInLog("Tried to send without receiving with serial transport; not supported"), 1);

  // Header 012 gives twelve bytes; header 000 an empty reply.
  sim_.OverrideNextReply("abcdefghijkl");
  ASSERT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::OK);
  EXPECT_EQ(Text(reply), "abcdefghijkl");
  sim_.OverrideNextReply("");
  ASSERT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::OK);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(sim_.Engine().Requests().back(), "GET curve");
}

// A paced link hands the reply over in pieces; the transport puts the frame together, and the
// exchange cannot take less than the bytes' time on the wire.
TEST_F(SerialTransportTest, PacedLinkDeliversWholeFramesNoSoonerThanTheWireAllows) {
  constexpr int kBaud = 19200;
  sim_.SetBaudRate(kBaud);
  auto transport = Connected();
  const std::string payload(200, 'p');
  std::vector<uint8_t> reply;
  for (int i = 0; i < 2; ++i) {
    sim_.OverrideNextReply(payload);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::OK);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Text(reply), payload);
    const size_t wire_bytes = std::string("GET curve\n").size() + 4 + payload.size() + 1;
    EXPECT_GE(took, std::chrono::nanoseconds(10'000'000'000LL / kBaud) * wire_bytes);
  }
}

struct FrameFault {
  UsbFault fault;
  const char* message;
};

TEST_F(SerialTransportTest, BrokenFramesEndTheLinkWithTheirMessage) {
  const FrameFault cases[] = {
      {UsbFault::kBadHeader, "Invalid serial header"},
      {UsbFault::kMissingNewline, "Missing newline after payload"},
      {UsbFault::kStall, "Timeout after 400 ms in ReadLine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const int before = CountInLog(c.message);
    const int failed = CountInLog("Failed to read response in serial transport");
    auto transport = Connected();
    sim_.InjectFault(c.fault);
    std::vector<uint8_t> reply = Bytes("keep");
    EXPECT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::ERR_COMM);
    EXPECT_EQ(Text(reply), "keep");
    EXPECT_TRUE(WaitUntil([&] { return !transport->IsConnected(); }));
    EXPECT_FALSE(transport->IsRunning());
    EXPECT_EQ(CountInLog(c.message), before + 1);
    EXPECT_EQ(CountInLog("Failed to read response in serial transport"), failed + 1);
    transport->Disconnect();

    // The next connection starts on a clean line.
    auto next = Connected();
    ASSERT_EQ(next->SendCommand(Bytes("GET bootmode"), &reply, true, true), QV_API::OK);
    EXPECT_EQ(Text(reply), "GATT,0");
  }
  EXPECT_GE(CountInLog("Tried to recieve command using serial transport while not running"), 3);
}

TEST_F(SerialTransportTest, LateReplyNeverReachesACallerThatStoppedWaiting) {
  SerialTiming timing = FastSerialTiming();
  timing.send_limit = 100ms;
  timing.frame_limit = 2000ms;
  auto transport = Connected(timing);
  const int timeouts = CountInLog("Timeout in Serial Transport Send");
  sim_.InjectFault(UsbFault::kDelay);
  {
    auto reply = std::make_unique<std::vector<uint8_t>>(Bytes("mine"));
    EXPECT_EQ(transport->SendCommand(Bytes("GET curve"), reply.get(), true, true), QV_API::ERR_COMM);
    EXPECT_EQ(Text(*reply), "mine");
  }  // the caller's vector is gone before the reply arrives
  EXPECT_EQ(CountInLog("Timeout in Serial Transport Send"), timeouts + 1);
  std::this_thread::sleep_for(UsbSensorSim::kDelay + 50ms);
  // The link stays usable (the short limit may run out again on a busy machine).
  std::vector<uint8_t> reply;
  QV_API::DeviceReplyCode code = QV_API::ERR_COMM;
  for (int attempt = 0; attempt < 20 && code != QV_API::OK && transport->IsRunning(); ++attempt) {
    code = transport->SendCommand(Bytes("GET bootmode"), &reply, true, true);
  }
  ASSERT_EQ(code, QV_API::OK);
  EXPECT_EQ(Text(reply), "GATT,0");
}

TEST_F(SerialTransportTest, StreamOnStartsPollingAndStreamOffStopsIt) {
  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(3.0));
  auto transport = Connected();
  std::vector<uint8_t> reply;
  ASSERT_EQ(transport->SendCommand(Bytes("SET stream true,WIRED,true"), &reply, true, true), QV_API::OK);
  // Data lines as the driver reads them (IsStreamDataLine refuses a minus sign, and a forward
  // walk on a curve that is not inverted is negative).
  const auto isDataLine = [](const std::string& text) {
    QV_API::StreamSample sample{};
    return QV_API::UnpackStreamSample(text.c_str(), &sample) == 0;
  };
  EXPECT_TRUE(isDataLine(Text(reply))) << Text(reply);
  ASSERT_TRUE(WaitUntil([&] { return LineCount() >= 5; }));
  {
    std::lock_guard lock(lines_mutex_);
    for (const auto& line : lines_) EXPECT_TRUE(isDataLine(line)) << line;
  }
  // Commands still go through between polls.
  ASSERT_EQ(transport->SendCommand(Bytes("GET bootmode"), &reply, true, true), QV_API::OK);
  EXPECT_EQ(Text(reply), "GATT,0");

  ASSERT_EQ(transport->SendCommand(Bytes("SET stream false,GATT,false"), &reply, true, true), QV_API::OK);
  EXPECT_EQ(Text(reply), "OK");
  const size_t stopped = LineCount();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(LineCount(), stopped);
  EXPECT_FALSE(sim_.Engine().Streaming());
}

TEST_F(SerialTransportTest, PulledSensorEndsTheThreadAndReconnectWorks) {
  const size_t threads = ThreadCount();  // the sensor's own thread included
  auto transport = Connected();
  std::vector<uint8_t> reply;
  ASSERT_EQ(transport->SendCommand(Bytes("SET stream true,WIRED,true"), &reply, true, true), QV_API::OK);
  sim_.Unplug();
  ASSERT_TRUE(WaitUntil([&] { return !transport->IsRunning() && !transport->IsConnected(); }));
  EXPECT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::ERR_COMM);
  transport->Disconnect();
  transport->Disconnect();  // no further effect
  EXPECT_EQ(ThreadCount(), threads - 1);  // neither the I/O thread nor the sensor's is left

  ASSERT_TRUE(sim_.Replug());
  auto next = Connected();
  ASSERT_EQ(next->SendCommand(Bytes("GET bootmode"), &reply, true, true), QV_API::OK);
  EXPECT_EQ(Text(reply), "GATT,0");
}

TEST_F(SerialTransportTest, DropMidReplyFailsTheWaitingCaller) {
  auto transport = Connected();
  sim_.InjectFault(UsbFault::kDropLink);
  std::vector<uint8_t> reply;
  EXPECT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::ERR_COMM);
  EXPECT_TRUE(WaitUntil([&] { return !transport->IsConnected(); }));
}

TEST_F(SerialTransportTest, AHungUpTtyFailsTheExchangeAtOnceNotByTimeout) {
  // Slow frame limits, so a failure by time-out could not pass for the hang-up.
  auto timing = FastSerialTiming();
  timing.frame_limit = 60s;
  timing.send_limit = 60s;
  auto transport = test_support::SimSerialTransport(sim_, timing);
  ASSERT_TRUE(transport->Connect(nullptr));
  const int zero_reads = CountInLog("Serial read returned 0 (err 0)");
  const int timeouts = CountInLog("Timeout after");
  sim_.InjectFault(UsbFault::kDropLink);  // the sensor's side closes: reads see end of file
  std::vector<uint8_t> reply;
  EXPECT_EQ(transport->SendCommand(Bytes("GET curve"), &reply, true, true), QV_API::ERR_COMM);
  EXPECT_EQ(CountInLog("Serial read returned 0 (err 0)"), zero_reads + 1);
  EXPECT_EQ(CountInLog("Timeout after"), timeouts);
  EXPECT_FALSE(transport->IsRunning());
}

TEST_F(SerialTransportTest, PortLookup) {
  // No port: one no-device error per Connect, about ten attempts, then false. The closing
  // "Failed to open serial connection" belongs to the same outage and is held back.
  std::atomic<int> calls{0};
  WinSerialTransport none(
      [&] {
        ++calls;
        return std::vector<std::string>{};
      },
      FastSerialTiming());
  const int no_device = CountInLog("No device found matching Vantrel VID & PID");
  EXPECT_FALSE(none.Connect(nullptr));
  EXPECT_EQ(CountInLog("No device found matching Vantrel VID & PID"), no_device + 1);
  EXPECT_EQ(CountInLog("Failed to open serial connection"), 0);
  EXPECT_GE(calls.load(), 3);  // fewer when the machine is busy
  EXPECT_LE(calls.load(), 13);

  // Two ports: the first is used, with a warning.
  WinSerialTransport two([&] { return std::vector<std::string>{sim_.PortPath(), "/nonexistent/tty"}; }, FastSerialTiming());
  ASSERT_TRUE(two.Connect(nullptr));
  EXPECT_EQ(two.PortName(), sim_.PortPath());
  EXPECT_EQ(CountInLog("Multiple devices found matching Vantrel VID & PID, using first device"), 1);
  two.Disconnect();

  // A port that cannot be opened names the system error (as the first line of an outage).
  driver_transport::EndConnectOutage();
  WinSerialTransport missing([] { return std::vector<std::string>{"/nonexistent/tty"}; }, FastSerialTiming());
  EXPECT_FALSE(missing.Connect(nullptr));
  EXPECT_GE(CountInLog("Failed to open /nonexistent/tty (error 2)"), 1);
}

TEST_F(SerialTransportTest, AVanishedNamedPortDoesNotFloodTheLogWhileRetried) {
  std::atomic<int> calls{0};
  const auto gone = [&] {
    ++calls;
    return std::vector<std::string>{"/nonexistent/vanished-tty"};
  };
  const int found = CountInLog("Found Vantrel Device on /nonexistent/vanished-tty, opening");
  const int failed = CountInLog("Failed to open /nonexistent/vanished-tty (error 2)");
  const auto start = std::chrono::steady_clock::now();
  // The device object builds a new transport after each failed connect.
  for (int attempt = 0; attempt < 3; ++attempt) {
    WinSerialTransport transport(gone, FastSerialTiming());
    EXPECT_FALSE(transport.Connect(nullptr));
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  const long long bound = seconds.count() + 2;
  ASSERT_GT(calls.load(), bound);  // enough retries to tell
  EXPECT_GE(CountInLog("Found Vantrel Device on /nonexistent/vanished-tty, opening") - found, 1);
  EXPECT_LE(CountInLog("Found Vantrel Device on /nonexistent/vanished-tty, opening") - found, bound);
  EXPECT_GE(CountInLog("Failed to open /nonexistent/vanished-tty (error 2)") - failed, 1);
  EXPECT_LE(CountInLog("Failed to open /nonexistent/vanished-tty (error 2)") - failed, bound);
}

TEST_F(SerialTransportTest, EnvironmentNamesThePortExplicitly) {
  setenv(platform::kSerialPortEnv, sim_.PortPath().c_str(), 1);
  const auto ports = WinSerialTransport::FindPort();
  unsetenv(platform::kSerialPortEnv);
  EXPECT_EQ(ports, std::vector<std::string>{sim_.PortPath()});
}

}  // namespace
}  // namespace vantrel::driver_transport
