// The program Vantrel: builds the long-lived objects in a fixed order, starts the client thread,
// runs the user-interface loop on the main thread until the window closes, an ending signal
// comes or the display goes away, then takes everything down in the fixed order. A normal close
// exits 0, a failed start 1.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <spdlog/spdlog.h>

#include "signal_watcher.h"
#include "vantrel/app/client_thread.h"
#include "vantrel/app/instance_lock.h"
#include "vantrel/app/vantrel_device_client.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/device/vantrel_device.h"
#include "vantrel/gamepad/windows_virtual_gamepad_interface.h"
#include "vantrel/gui/opengl_renderer.h"

namespace vantrel::app {
namespace {

// The catch ladder's site, as the error reports name it.
constexpr const char* kLadderFile = "vantrel_app/main";
constexpr int kLadderLine = 418;

// Beside the settings file; held from the moment this copy works until its process ends.
constexpr const char* kInstanceLockFile = "app_instance.lock";

struct ClientThreadJoiner {
  std::atomic<bool>& running;
  std::thread& thread;
  ~ClientThreadJoiner() {
    running.exchange(false);
    if (thread.joinable()) thread.join();
  }
};

int RunProgram() {
  std::atomic<bool> running{false};
  std::atomic<bool> closeRequest{false};
  SignalWatcher signals;
  try {
    try {
      GetLogger()->info("--------------------------------------------");
      GetLogger()->info("Vantrel Companion Application Launched");

      running.store(true);
      if (!signals.Start(&running, &closeRequest)) throw std::runtime_error("Failed to watch for Ctrl-C.");

      // The lock beside the settings tells a second copy: it waits, setting nothing up, until the
      // first has gone. (A port in use cannot tell: any socket may hold one for a moment.) Built
      // before everything that writes the settings or talks to the sensor, so it is let go only
      // after their last write.
      client_thread::InstanceLock instance(config::GetConfigFilePath(false).replace_filename(kInstanceLockFile));
      client_thread::ClientThreadOptions clientOptions;
      clientOptions.instanceLock = [&instance] { return instance.Try(); };
      config::ConfigManagerOptions configOptions;
      configOptions.write_after_connect = true;
      config::ClientConfigManager config(configOptions);
      std::shared_ptr<device::VantrelDevice> device;
      {
        const config::ConfigData copy = config.GetConfig();
        device = std::make_shared<device::VantrelDevice>(
            true, static_cast<DriverTransportMode>(copy.driver_transport));
      }
      zmq_interface::ZMQPublisher publisher(zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT));
      zmq_interface::ZMQSubscriber subscriber(zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_TO_APP_PORT), 100);
      std::shared_ptr<gui::VantrelGUIRenderer> renderer =
          std::make_shared<gui::VantrelGUIRendererOpenGL>(&running, device, 1);
      std::shared_ptr<virtual_gamepad_interface::VirtualGamepadInterface> gamepad =
          std::make_shared<virtual_gamepad_interface::WindowsVirtualGamepadInterface>();

      if (!renderer->Initialize()) throw std::runtime_error("Failed to initialize GUI.");

      std::thread clientThread([&running, client = std::make_shared<client_thread::VantrelDeviceClient>(device),
                                &publisher, &subscriber, &config, renderer, gamepad, clientOptions] {
        client_thread::VantrelClientThread(&running, client, &publisher, &subscriber, config, renderer, gamepad,
                                           clientOptions);
      });
      // An error past this point still ends the client thread before its objects go.
      ClientThreadJoiner joiner{running, clientThread};

      const bool result = renderer->RunLoop(config, &closeRequest);
      running.exchange(false);
      GetLogger()->info("Shutting down.");
      clientThread.join();
      renderer->Shutdown();
      renderer.reset();
      device->Shutdown();
      GetLogger()->info("Shutdown complete.");
      signals.Stop();
      // A normal close ends with 0: the loop's true means it ended as it should.
      return result ? 0 : 1;
    } catch (...) {
      CatchLadder(kLadderFile, kLadderLine, "main");
    }
  } catch (...) {
    return 1;
  }
}

}  // namespace
}  // namespace vantrel::app

int main() {
  // Before any thread exists, so every thread inherits the blocked signals and none is ended by
  // a broken pipe.
  vantrel::app::IgnoreBrokenPipes();
  vantrel::app::BlockEndingSignals();
  const int result = vantrel::app::RunProgram();
  spdlog::shutdown();
  return result;
}
