// The real program Vantrel under Xvfb (Mesa's software OpenGL) with the stand-in sensor on a
// pty: a private X display per test, the settings file pointing the program at the USB sensor,
// the program started as a child with that display, the window found by its title.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "test_support/child_process.h"
#include "e2e/accepted_sensor.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/enums.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/platform/serial_port.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"
#include "vantrel/x11_capture/x11_capture.h"

namespace vantrel::e2e {

using namespace std::chrono_literals;

inline const std::filesystem::path kProgram = VANTREL_PROGRAM;

// Screenshots go here (not into the source tree): $VANTREL_TEST_ARTIFACTS, else the build's
// test-artifacts folder.
inline std::filesystem::path ArtifactFolder() {
  const char* env = std::getenv("VANTREL_TEST_ARTIFACTS");
  std::filesystem::path folder = env != nullptr && *env != '\0' ? env : VANTREL_ARTIFACT_DIR;
  std::filesystem::create_directories(folder);
  return folder;
}

// An Xvfb server on a display number of its own, stopped with the object. It is ended with
// SIGTERM, so it removes its lock file and socket: a killed server leaves them behind and its
// display number is never used again on this machine. It never resets: by default the server
// resets whenever its last client leaves (the probe below, a closed program), and a connection
// made during the reset is refused.
class Xvfb {
 public:
  static constexpr std::chrono::seconds kStopGrace{5};

  Xvfb() {
    // Display numbers from the process id, so parallel test programs do not meet.
    for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
      const std::string display = ":" + std::to_string(200 + (getpid() * 7 + attempt) % 700);
      if (std::filesystem::exists("/tmp/.X11-unix/X" + display.substr(1))) continue;
      auto server = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
          "/usr/bin/Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
      for (int i = 0; i < 100; ++i) {
        if (x11_capture::X11Session(display).Valid()) {
          server_ = std::move(server);
          display_ = display;
          break;
        }
        std::this_thread::sleep_for(50ms);
      }
      if (server) server->Stop(kStopGrace);
    }
  }
  ~Xvfb() {
    if (server_) server_->Stop(kStopGrace);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool Running() const { return server_ != nullptr; }
  // Ends the server, as when the X session ends.
  void Stop() {
    if (server_) server_->Stop(kStopGrace);
    server_.reset();
  }
  const std::string& Display() const { return display_; }

 private:
  std::unique_ptr<test_support::ChildProcess> server_;
  std::string display_;
};

// Lines of `log` in the order given, each after the one before.
inline ::testing::AssertionResult InOrder(const std::string& log, std::initializer_list<const char*> lines) {
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = log.find(line, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "no \"" << line << "\" in order";
    at = found + 1;
  }
  return ::testing::AssertionSuccess();
}

class ProgramRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Running()) << "Xvfb did not start";
    ASSERT_TRUE(sim_.Start());
    setenv(platform::kSerialPortEnv, sim_.PortPath().c_str(), 1);
    setenv("DISPLAY", xvfb_.Display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // A session bus that is not there, as on a desktop whose bus is down: SDL's D-Bus connection
    // fails at once. With no address at all libdbus autolaunches a bus from a forked child that
    // lists its open files before exec; in sanitizer builds that child can block for ever on an
    // allocator lock another thread held at the fork, and the program with it, before its window.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session-bus", 1);
    // In sanitizer builds the program is not leak-checked here: Mesa's driver, loaded and
    // unloaded by SDL, and SDL's D-Bus connection leave allocations that LeakSanitizer cannot
    // attribute once the driver is gone. Our own code's leaks are checked by the tests that run
    // it in-process.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    {  // The settings file as the user left it: the sensor on USB.
      config::ClientConfigManager file;
      auto settings = file.GetConfig();
      settings.driver_transport = static_cast<int>(DriverTransportMode::USB);
      file.SetConfig(settings, false);
    }
    logStart_ = test_support::TempAppData::ReadAppLog().size();
  }

  void TearDown() override {
    program_.reset();
    unsetenv(platform::kSerialPortEnv);
    if (HasFailure()) std::cerr << "program log:\n" << ProgramLog();
  }

  void StartProgram() { program_ = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{kProgram}); }

  // Starts the program and waits for its window and for its first frames on the driver's channel
  // (the sensor connected). Empty, with the failure added, when either never comes.
  std::optional<unsigned long> StartUntilStreaming(x11_capture::X11Session& x) {
    std::atomic<int> frames{0};
    zmq_interface::ZMQSubscriber driverSide(zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT), 100);
    driverSide.Connect([&](const std::string& line) {
      if (line.rfind("<FRAME://", 0) == 0) ++frames;
    });
    StartProgram();
    const auto window = x.FindWindow("Vantrel", 20s);
    if (!window) {
      ADD_FAILURE() << "no window";
    } else if (!test_support::WaitUntil([&] { return frames.load() >= 10; }, 20s)) {
      ADD_FAILURE() << "no frames from the program";
      return std::nullopt;
    }
    driverSide.Disconnect();
    return window;
  }

  // The window's capture once it shows a drawn page: more colours than a blank window has. The
  // last capture, with the failure added, when it never does.
  static std::optional<x11_capture::Image> DrawnWindow(x11_capture::X11Session& x, unsigned long window) {
    std::optional<x11_capture::Image> shot;
    const bool drawn = test_support::WaitUntil(
        [&] {
          shot = x.Capture(window);
          return shot && shot->DistinctColours() > kBlankColours;
        },
        20s, 50ms);
    EXPECT_TRUE(drawn) << "a blank window";
    return shot;
  }
  static constexpr size_t kBlankColours = 8;

  // The log lines written since this test began.
  std::string ProgramLog() const { return test_support::TempAppData::ReadAppLog().substr(logStart_); }

  Xvfb xvfb_;
  test_support::TempAppData appData_;
  sensor_sim::UsbSensorSim sim_{SensorOptions()};
  std::unique_ptr<test_support::ChildProcess> program_;
  size_t logStart_ = 0;
};

}  // namespace vantrel::e2e
