// The AppState mirror of GUIContext: each access holds the GUI mutex only for the copy.
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

void GUIContext::PushAppState(const app_state::AppState& state,
                              const data_frame::JoystickFrame& joystick,
                              const data_frame::DataFrame& frame) {
  std::lock_guard lock(guiMutex_);
  appState_ = state;
  joystick_ = joystick;  // the five values
  frame_ = frame;
}

void GUIContext::PullAppState(app_state::AppState& out) {
  std::lock_guard lock(guiMutex_);
  out = appState_;
}

void GUIContext::SetAnotherInstanceRunning(bool running) { anotherInstanceRunning_.store(running); }

void GUIContext::ReadMirror(app_state::AppState& state, data_frame::JoystickFrame& joystick,
                            data_frame::DataFrame& frame) {
  std::lock_guard lock(guiMutex_);
  state = appState_;
  joystick = joystick_;
  frame = frame_;
}

void GUIContext::WriteBackAppState(const app_state::AppState& state) {
  std::lock_guard lock(guiMutex_);
  appState_ = state;
}

}  // namespace vantrel::gui
