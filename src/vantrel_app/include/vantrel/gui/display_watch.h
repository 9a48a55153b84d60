// The window's X display going away (the X server stops, the session ends). Xlib's default
// answer to a broken connection is exit(1) from inside whatever call found it, with no chance to
// save anything. While watched, Xlib instead notes the loss and returns to its caller (its I/O
// error exit handler, libX11 1.7 and later), so the user-interface loop can close as for a
// window close. Other displays of the process keep Xlib's default. Not on Wayland.
#pragma once

#include <atomic>

struct SDL_Window;

namespace vantrel::gui {

class DisplayWatch {
 public:
  DisplayWatch() = default;
  ~DisplayWatch();  // Stop
  DisplayWatch(const DisplayWatch&) = delete;
  DisplayWatch& operator=(const DisplayWatch&) = delete;

  // Watches the X display of `window`; false when the window is not on X11 or another watch
  // is already running.
  bool Start(SDL_Window* window);
  // Back to Xlib's default handling; a display already lost stays as it is.
  void Stop();
  // The connection broke; no further call on that display can succeed.
  bool Lost() const { return lost_.load(); }

 private:
  static void OnExit(void* display, void* self);

  void* display_ = nullptr;  // Display*
  std::atomic<bool> lost_{false};
};

}  // namespace vantrel::gui
