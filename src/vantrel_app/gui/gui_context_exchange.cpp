// The AppState mirror of GUIContext: each access holds the GUI mutex only for the copy.
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

// All three values are copied under one lock, so ReadMirror never sees a state from one push
// paired with a frame from another.
void GUIContext::PushAppState(const app_state::AppState& state,
                              const data_frame::JoystickFrame& joystickValues,
                              const data_frame::DataFrame& frameCopy) {
  std::lock_guard lock(guiMutex);
  appState = state;
  joystick = joystickValues;
  frame = frameCopy;
}

void GUIContext::PullAppState(app_state::AppState& out) {
  std::lock_guard lock(guiMutex);
  out = appState;
}

// Plain atomics with no GUI mutex. The holder is stored before the running flag, and DrawContent
// reads the flag before the holder.
void GUIContext::SetAnotherInstanceRunning(bool running, long holder) {
  anotherInstanceHolder.store(holder);
  anotherInstanceRunning.store(running);
}

void GUIContext::SetStartProblem(std::string heading, std::string detail) {
  std::lock_guard lock(guiMutex);
  startProblemHeading = std::move(heading);
  startProblemDetail = std::move(detail);
}

std::pair<std::string, std::string> GUIContext::StartProblem() {
  std::lock_guard lock(guiMutex);
  return {startProblemHeading, startProblemDetail};
}

// The drawing thread's copy: all three are taken under the lock, and the pages then work on them
// without holding guiMutex.
void GUIContext::ReadMirror(app_state::AppState& state, data_frame::JoystickFrame& joystickOut,
                            data_frame::DataFrame& frameOut) {
  std::lock_guard lock(guiMutex);
  state = appState;
  joystickOut = joystick;
  frameOut = frame;
}

// The whole appState is replaced with the frame's copy, including any page edits. A push that
// arrived since ReadMirror in the same frame is overwritten.
void GUIContext::WriteBackAppState(const app_state::AppState& state) {
  std::lock_guard lock(guiMutex);
  appState = state;
}

}  // namespace vantrel::gui
