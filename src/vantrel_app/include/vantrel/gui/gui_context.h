// GUIContext: the user interface's state holder inside the renderer. For now it holds the
// AppState mirror that the client thread and the user-interface frame exchange through the GUI
// mutex, and the other-instance flag.
#pragma once

#include <atomic>
#include <mutex>

#include "vantrel/app/app_state.h"
#include "vantrel/common/data_frame.h"

namespace vantrel::gui {

class GUIContext {
 public:
  GUIContext() = default;
  GUIContext(const GUIContext&) = delete;
  GUIContext& operator=(const GUIContext&) = delete;

  // Client thread: the whole record, the cycle's joystick values and the driver frame copy
  // replace the mirror.
  void PushAppState(const app_state::AppState& state, const data_frame::JoystickFrame& joystick,
                    const data_frame::DataFrame& frame);
  // Client thread: out = the mirror's record.
  void PullAppState(app_state::AppState& out);
  // Client thread: the message system could not be set up (another instance holds the ports).
  void SetAnotherInstanceRunning(bool running);
  bool IsAnotherInstanceRunning() const { return anotherInstanceRunning_.load(); }

  // The drawn frame's side: copies the whole mirror in at its start and writes only its
  // AppState back at its end.
  void ReadMirror(app_state::AppState& state, data_frame::JoystickFrame& joystick,
                  data_frame::DataFrame& frame);
  void WriteBackAppState(const app_state::AppState& state);

 private:
  std::mutex guiMutex_;  // guards appState_, joystick_, frame_ (held only for a copy)
  app_state::AppState appState_;
  data_frame::JoystickFrame joystick_;
  data_frame::DataFrame frame_;  // the last driver frame, reduced to its joystick entries
  std::atomic<bool> anotherInstanceRunning_{false};
};

}  // namespace vantrel::gui
