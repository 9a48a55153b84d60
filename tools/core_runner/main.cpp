// vantrel_core_runner: the companion program's core without its window, a stand-in for the
// program's entry while that is not built. It connects to the sensor (USB: the port in
// VANTREL_SERIAL_PORT, else the first sensor found), streams to the SteamVR driver on the real
// ports with the SteamVR override switch on, and prints the sensor's state once a second until
// Ctrl-C or the time limit.
//
//   vantrel_core_runner [--usb] [--seconds N]
//
// --usb first stores the USB link in the settings file, as the user would choose it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vantrel/common/enums.h"
#include "vantrel/core_runner/program_core.h"

namespace {

std::atomic<bool>* g_running = nullptr;

void HandleSigint(int signal) {
  if (signal == SIGINT && g_running != nullptr) g_running->exchange(false);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0.0;
  bool usb = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--usb") {
      usb = true;
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: vantrel_core_runner [--usb] [--seconds N]\n");
      return 2;
    }
  }
  try {
    if (usb) {
      vantrel::config::ClientConfigManager file;
      auto settings = file.GetConfig();
      settings.driver_transport = static_cast<int>(vantrel::DriverTransportMode::USB);
      file.SetConfig(settings, false);
    }
    vantrel::core_runner::ProgramCore core;
    g_running = &core.RunFlag();
    core.Start();
    std::signal(SIGINT, HandleSigint);
    core.ChangeAppState([](vantrel::app_state::AppState& s) { s.steamVRJoystickOverride = true; });
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (core.RunFlag()) {
      const auto now = std::chrono::steady_clock::now();
      if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds)) break;
      if (now >= next) {
        const auto state = core.Mirror();
        const auto joystick = core.MirrorJoystick();
        std::printf("sensor state %d  joystick x %.3f y %.3f sprint %d  driver active %d\n", state.deviceState,
                    joystick.x, joystick.y, joystick.sprint ? 1 : 0, core.Config().GetConfig().is_active ? 1 : 0);
        std::fflush(stdout);
        next += std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    core.Stop();
    g_running = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel_core_runner: %s\n", e.what());
    return 1;
  }
  return 0;
}
