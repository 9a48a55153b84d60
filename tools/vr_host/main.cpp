// vantrel_vr_host: runs SteamVR drivers in the stand-in host and shows what a game would see.
//
//   vantrel_vr_host --driver <driver .so> [--left joystick|trackpad|none]
//                   [--right joystick|trackpad|none] [--bare left|right|none]... [--seconds N]
//                   [--frame-hz F] [--controller-hz C] [--controllers-first] [--driver-after S]
//
// --bare adds a controller-class device that creates no input components, with that role hint.
// The drivers are loaded first, then the controllers are activated, then the host starts. As a
// real server may load them in another order: --controllers-first activates the controllers
// before the drivers are loaded; --driver-after S also starts the host with its controllers on
// and loads the drivers S seconds later.
//
// Commands on standard input, one per line:
//   set <serial> <path> <value>   the user's hand on a played controller ("true"/"false" or a number)
//   off <serial>, on <serial>     the user switches a played controller off / on (the same device)
//   show                          print every input and pose the game sees
//   quit                          stop (so does end of input or the time limit)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/vr_host/command_lines.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"

namespace {

using vantrel::vr_host::Hand;
using vantrel::vr_host::InputKind;

int Usage() {
  std::fprintf(stderr,
               "usage: vantrel_vr_host --driver <driver.so> [--left joystick|trackpad|none]\n"
               "                       [--right joystick|trackpad|none] [--bare left|right|none]...\n"
               "                       [--seconds N] [--frame-hz F] [--controller-hz C]\n"
               "                       [--controllers-first] [--driver-after S]\n");
  return 2;
}

void Show(const vantrel::vr_host::VrHost& host) {
  for (const auto& [key, value] : host.View().Inputs()) {
    if (value.is_scalar) {
      std::printf("input %s %s %.4f\n", key.first.c_str(), key.second.c_str(), value.scalar);
    } else {
      std::printf("input %s %s %s\n", key.first.c_str(), key.second.c_str(), value.boolean ? "true" : "false");
    }
  }
  for (uint32_t index = 1; index < 64; ++index) {
    auto pose = host.View().Pose(index);
    if (!pose) continue;
    std::printf("pose %u %.4f %.4f %.4f valid=%d result=%d\n", index, pose->pose.vecPosition[0],
                pose->pose.vecPosition[1], pose->pose.vecPosition[2], pose->pose.poseIsValid ? 1 : 0,
                static_cast<int>(pose->pose.result));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> drivers;
  std::string left = "joystick", right = "joystick";
  std::vector<std::string> bare;
  double seconds = 0.0;
  vantrel::vr_host::HostOptions options;
  bool controllers_first = false;
  double driver_after = -1.0;  // seconds after the start; below 0: the drivers are loaded before it
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--controllers-first") {
      controllers_first = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--driver") {
      drivers.push_back(value);
    } else if (arg == "--left") {
      left = value;
    } else if (arg == "--right") {
      right = value;
    } else if (arg == "--bare") {
      if (value != "left" && value != "right" && value != "none") return Usage();
      bare.push_back(value);
    } else if (arg == "--seconds") {
      seconds = std::atof(value.c_str());
    } else if (arg == "--frame-hz") {
      options.frame_hz = std::atof(value.c_str());
    } else if (arg == "--controller-hz") {
      options.controller_hz = std::atof(value.c_str());
    } else if (arg == "--driver-after") {
      char* end = nullptr;
      driver_after = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(driver_after >= 0.0) || driver_after > 3600.0) return Usage();
      controllers_first = true;
    } else {
      return Usage();
    }
  }
  for (const std::string* kind : {&left, &right}) {
    if (*kind != "joystick" && *kind != "trackpad" && *kind != "none") return Usage();
  }

  try {
    vantrel::vr_host::VrHost host(options);
    if (!controllers_first) {
      for (const std::string& driver : drivers) host.LoadDriver(driver);
    }
    std::vector<vantrel::vr_host::PlayedController*> controllers;
    if (left != "none") {
      controllers.push_back(&host.AddController(
          StockProfile(Hand::Left, left == "joystick" ? InputKind::Joystick : InputKind::Trackpad)));
    }
    if (right != "none") {
      controllers.push_back(&host.AddController(
          StockProfile(Hand::Right, right == "joystick" ? InputKind::Joystick : InputKind::Trackpad)));
    }
    for (size_t i = 0; i < bare.size(); ++i) {
      std::optional<int32_t> hint;
      if (bare[i] != "none") {
        hint = bare[i] == "left" ? vr::TrackedControllerRole_LeftHand : vr::TrackedControllerRole_RightHand;
      }
      controllers.push_back(&host.AddController(vantrel::vr_host::BareProfile(static_cast<int>(i + 1), hint)));
    }
    for (auto* controller : controllers) std::printf("controller %s\n", controller->Serial().c_str());
    std::fflush(stdout);
    if (controllers_first && driver_after < 0.0) {
      for (const std::string& driver : drivers) host.LoadDriver(driver);
    }
    host.Start();

    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::duration<double>(seconds);
    const auto load_at = started + std::chrono::duration<double>(driver_after);
    bool loaded = driver_after < 0.0;
    vantrel::vr_host::CommandLines input(STDIN_FILENO);
    bool quit = false;
    while (!quit && !input.Ended()) {
      const auto now = std::chrono::steady_clock::now();
      if (seconds > 0.0 && now >= deadline) break;
      if (!loaded && now >= load_at) {
        for (const std::string& driver : drivers) host.LoadDriver(driver);
        loaded = true;
        std::printf("drivers loaded\n");
        std::fflush(stdout);
      }
      for (const std::string& line : input.Next(std::chrono::milliseconds(100))) {
        std::istringstream words(line);
        std::string command, serial, path, text;
        words >> command;
        if (command == "quit") {
          quit = true;
          break;
        }
        if (command == "show") {
          Show(host);
        } else if ((command == "off" || command == "on") && (words >> serial)) {
          for (auto* controller : controllers) {
            if (controller->Serial() != serial) continue;
            if (command == "off") {
              controller->TurnOff();
            } else {
              controller->TurnOn();
            }
          }
        } else if (command == "set" && (words >> serial >> path >> text)) {
          for (auto* controller : controllers) {
            if (controller->Serial() != serial) continue;
            if (text == "true" || text == "false") {
              controller->SetBoolean(path, text == "true");
            } else {
              controller->SetScalar(path, std::strtof(text.c_str(), nullptr));
            }
          }
        } else if (!command.empty()) {
          std::fprintf(stderr, "unknown command: %s\n", line.c_str());
        }
      }
    }
    host.Stop();
    Show(host);
    return host.EscapedExceptions() == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel_vr_host: %s\n", e.what());
    return 1;
  }
}
