// The client thread's set-up, its loop of three branches and its exit steps.
#include "vantrel/app/client_thread.h"

#include <zmq.hpp>

#include <thread>

#include "vantrel/app/apply_switches.h"
#include "vantrel/app/received_frame_slot.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"

namespace vantrel::client_thread {

using Clock = std::chrono::steady_clock;

void SleepUntil(Clock::time_point deadline) {
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    std::this_thread::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
}

namespace {

// Holds what the thread set up and undoes it in the documented order, also when an error has
// reached the thread's top.
struct ThreadResources {
  std::shared_ptr<ClientDevice> device;
  zmq_interface::ZMQPublisher* publisher;
  zmq_interface::ZMQSubscriber* subscriber;
  config::ConfigManager& config;
  std::shared_ptr<virtual_gamepad_interface::VirtualGamepadInterface> gamepad;
  ReceivedFrameSlot slot;
  std::unique_ptr<ota::OTAUpdateHandler> ota;
  bool gamepadStarted = false;

  // Each step on its own, so one failing step cannot leave the receive thread running.
  ~ThreadResources() {
    const auto step = [](auto&& body) {
      RunLogged(__FILE__, __LINE__, "VantrelClientThread", body);
    };
    if (gamepadStarted) step([this] { gamepad->Stop(); });
    step([this] { config.Disconnect(); });
    step([this] { publisher->Unbind(); });
    step([this] { subscriber->Disconnect(); });  // joins the receive thread
    step([this] { device->Stop(); });
    step([this] { ota.reset(); });  // joins a running download
    ClearReceivedFrame(slot);
  }
};

}  // namespace

int VantrelClientThread(std::atomic<bool>* running, std::shared_ptr<ClientDevice> device,
                        zmq_interface::ZMQPublisher* publisher,
                        zmq_interface::ZMQSubscriber* subscriber, config::ConfigManager& config,
                        std::shared_ptr<gui::VantrelGUIRenderer> renderer,
                        std::shared_ptr<virtual_gamepad_interface::VirtualGamepadInterface> gamepad,
                        ClientThreadOptions options) {
  RunLogged(__FILE__, __LINE__, "VantrelClientThread", [&] {
    ThreadResources res{device, publisher, subscriber, config, gamepad, {}, nullptr, false};
    res.ota = std::make_unique<ota::OTAUpdateHandler>(device, options.updateServer);
    gui::GUIContext& context = renderer->Context();

    bool setUp = false;
    try {
      publisher->Bind();
      subscriber->Connect(
          [slot = &res.slot](const std::string& message) { OnDriverMessage(*slot, message); });
      config.Connect();
      setUp = true;
    } catch (const zmq::error_t& e) {
      GetLogger()->error("Failed to connect message system: {}", e.what());
      context.SetAnotherInstanceRunning(true);
    }

    app_state::AppState current;
    app_state::AppState working;
    current.hidHideInstalled = gamepad->IsHidHideInstalled();
    current.viGEmBusInstalled = gamepad->IsViGEmBusInstalled();
    gamepad->Start();
    res.gamepadStarted = true;

    const data_frame::JoystickFrame zeroJoystick;
    const data_frame::DataFrame emptyFrame;
    while (running->load()) {
      bool updating = false;
      if (current.otaState > app_state::Available) {
        // A step that throws has written Failed; the next pass runs normally.
        RunLogged(__FILE__, __LINE__, "VantrelClientThread",
                  [&] { updating = res.ota->Step(current); });
      }
      if (updating) {
        context.PushAppState(current, zeroJoystick, emptyFrame);
        SleepUntil(Clock::now() + kCycleGoal);
        continue;
      }
      if (!setUp) {
        SleepUntil(Clock::now() + kWaitingPass);
        continue;
      }

      const auto t0 = Clock::now();
      if (options.onCycleStart) options.onCycleStart(t0);
      working = current;
      const data_frame::DataFrame frameCopy = CopyFrameWithoutPose(res.slot);
      const auto pose = TakeFreshPose(res.slot, NowTicks());
      // An error is logged by RunFrame's ladder; the loop carries on with the next cycle.
      RunLogged(__FILE__, __LINE__, "VantrelClientThread", [&] {
        RunFrame(*device, *publisher, config, *renderer, working, *gamepad, pose, frameCopy);
      });

      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
      if (elapsed < kCycleGoal) {
        SleepUntil(Clock::now() + (kCycleGoal - elapsed));
      } else {
        GetLogger()->warn("Main loop can't keep up with publish (elapsed: {}, goal: {}",
                          elapsed.count(), kCycleGoal.count());
        SleepUntil(Clock::now() + kOverrunPause);
      }

      context.PullAppState(working);
      app_state::KeepClientOwnedFields(working, current);
      app_state::ApplySwitches(current, working, *gamepad);
    }
  });
  return 0;
}

}  // namespace vantrel::client_thread
