// The client thread's set-up, its loop of three branches and its exit steps.
#include "vantrel/app/client_thread.h"

#include <zmq.hpp>

#include <algorithm>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "vantrel/app/apply_switches.h"
#include "vantrel/app/received_frame_slot.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"

namespace vantrel::client_thread {

using Clock = std::chrono::steady_clock;

void SleepUntil(Clock::time_point deadline) { std::this_thread::sleep_until(deadline); }

Clock::time_point NextOnGrid(Clock::time_point previous, Clock::duration period,
                             Clock::time_point now) {
  const auto next = previous + period;
  return next > now ? next : now + period;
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

    // Until the instance lock is taken nothing is set up: no port bound, no sensor opened, the
    // settings never written.
    bool waitingForLock = false;
    const auto takeInstanceLock = [&]() -> bool {
      if (!options.instanceLock) return true;
      const InstanceLockState lock = options.instanceLock();
      if (lock.kind == InstanceLockState::kTaken) {
        if (waitingForLock) GetLogger()->info("Took the instance lock; Vantrel starts.");
        context.SetAnotherInstanceRunning(false);
        context.SetStartProblem({}, {});
        return true;
      }
      if (lock.kind == InstanceLockState::kHeldByAnother) {
        if (!context.IsAnotherInstanceRunning()) {
          GetLogger()->error("Another instance of the Vantrel application is running.{}",
                             lock.holder > 0 ? fmt::format(" (process {})", lock.holder) : std::string());
        }
        context.SetStartProblem({}, {});
        context.SetAnotherInstanceRunning(true, lock.holder);
      } else {
        context.SetAnotherInstanceRunning(false);
        context.SetStartProblem("Vantrel cannot make sure that no other copy of it is running, so it does not start.",
                                lock.problem + " This window starts Vantrel as soon as it can.");
      }
      waitingForLock = true;
      return false;
    };
    const auto setUpLinks = [&]() -> bool {
      try {
        // A port another socket holds is bound as soon as it is free, and a refused one tried
        // again; the sensor is served meanwhile and the record says so.
        publisher->BindWhenFree();
        subscriber->Connect(
            [slot = &res.slot](const std::string& message) { OnDriverMessage(*slot, message); });
        config.Connect();
        return true;
      } catch (const zmq::error_t& e) {
        GetLogger()->error("Failed to connect message system: {}", e.what());
        context.SetStartProblem("Vantrel could not set up its link to SteamVR, so it does not start.",
                                std::string(e.what()) + ". Restart Vantrel to try again; the log has the details.");
        return false;
      }
    };
    app_state::AppState current;
    app_state::AppState working;
    current.hidHideInstalled = gamepad->IsHidHideInstalled();
    current.viGEmBusInstalled = gamepad->IsViGEmBusInstalled();
    // The virtual pad and the hider start with the links: a waiting copy makes no second pad.
    const auto setUpAll = [&]() -> bool {
      if (!setUpLinks()) return false;
      gamepad->Start();
      res.gamepadStarted = true;
      return true;
    };
    bool locked = takeInstanceLock();
    bool setUp = locked && setUpAll();
    auto nextLockTry = Clock::now() + kInstanceLockRetry;

    const data_frame::JoystickFrame zeroJoystick;
    const data_frame::DataFrame emptyFrame;
    // The grid point the coming pass is due at; each pass sleeps until the next one.
    auto due = Clock::now();
    while (running->load()) {
      bool updating = false;
      if (current.otaState > app_state::Available) {
        // A step that throws has written Failed; the next pass runs normally.
        RunLogged(__FILE__, __LINE__, "VantrelClientThread",
                  [&] { updating = res.ota->Step(current); });
      }
      if (updating) {
        context.PushAppState(current, zeroJoystick, emptyFrame);
        due = NextOnGrid(due, kCycleGoal, Clock::now());
        SleepUntil(due);
        continue;
      }
      if (!setUp) {
        if (!locked && Clock::now() >= nextLockTry) {
          nextLockTry = Clock::now() + kInstanceLockRetry;
          locked = takeInstanceLock();
          setUp = locked && setUpAll();
        }
        due = NextOnGrid(due, kWaitingPass, Clock::now());
        SleepUntil(due);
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

      // A fixed 10 ms grid: the next deadline is the previous one + 10 ms, so cycles do not
      // drift by the work's duration. An overrun warns, pauses and restarts the grid after the
      // pause (no catching up).
      const auto now = Clock::now();
      const auto start = std::min(due, t0);
      due += kCycleGoal;
      if (now < due) {
        SleepUntil(due);
      } else {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        GetLogger()->warn("Main loop can't keep up with publish (elapsed: {}, goal: {}",
                          elapsed.count(), kCycleGoal.count());
        SleepUntil(now + kOverrunPause);
        due = Clock::now();
      }

      context.PullAppState(working);
      app_state::KeepClientOwnedFields(working, current);
      app_state::ApplySwitches(current, working, *gamepad);
    }
  });
  return 0;
}

}  // namespace vantrel::client_thread
