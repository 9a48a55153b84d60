// vantrel_vr_host: runs SteamVR drivers in the stand-in host and shows what a game would see.
//
//   vantrel_vr_host --driver <driver .so> [--left joystick|trackpad|none]
//                   [--right joystick|trackpad|none] [--bare left|right|none]... [--seconds N]
//                   [--frame-hz F] [--controller-hz C]
//
// --bare adds a controller-class device that creates no input components, with that role hint.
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
               "                       [--seconds N] [--frame-hz F] [--controller-hz C]\n");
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
    } else {
      return Usage();
    }
  }
  for (const std::string* kind : {&left, &right}) {
    if (*kind != "joystick" && *kind != "trackpad" && *kind != "none") return Usage();
  }

  try {
    vantrel::vr_host::VrHost host(options);
    for (const std::string& driver : drivers) host.LoadDriver(driver);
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
    host.Start();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    vantrel::vr_host::CommandLines input(STDIN_FILENO);
    bool quit = false;
    while (!quit && !input.Ended()) {
      if (seconds > 0.0 && std::chrono::steady_clock::now() >= deadline) break;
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
