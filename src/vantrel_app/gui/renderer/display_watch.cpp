// Xlib's I/O error handling for the window's display. Kept apart: the X11 headers define names
// (None, Status, Bool) that clash with other code.
#include "vantrel/gui/display_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

#include "vantrel/common/logger.h"

namespace vantrel::gui {
namespace {

// Xlib's I/O error handler is process-wide: one watched display at a time. g_mutex orders Start
// and Stop, which call Xlib under it; the handler, which Xlib calls under its own lock, only
// reads the atomics, so the two locks are never taken in the other order.
std::mutex g_mutex;
std::atomic<Display*> g_watched{nullptr};
std::atomic<XIOErrorHandler> g_previous{nullptr};

// Called by Xlib before the exit handler. The watched display only notes the loss (the exit
// handler acts); any other display gets the handler that was there before.
int OnIOError(Display* display) {
  if (display == g_watched.load()) return 0;
  const XIOErrorHandler previous = g_previous.load();
  return previous != nullptr ? previous(display) : 0;
}

}  // namespace

DisplayWatch::~DisplayWatch() { Stop(); }

bool DisplayWatch::Start(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr) {
    return false;
  }
  std::lock_guard lock(g_mutex);
  if (g_watched != nullptr) return false;
  g_watched = info.info.x11.display;
  display_ = info.info.x11.display;
  g_previous = XSetIOErrorHandler(OnIOError);
  XSetIOErrorExitHandler(static_cast<Display*>(display_), [](Display* d, void* self) { OnExit(d, self); }, this);
  return true;
}

void DisplayWatch::Stop() {
  std::lock_guard lock(g_mutex);
  if (display_ == nullptr || g_watched != display_) return;
  // A lost display is left alone: it only waits for the process to end.
  if (!lost_.load()) XSetIOErrorExitHandler(static_cast<Display*>(display_), nullptr, nullptr);
  XSetIOErrorHandler(g_previous.load());
  g_watched = nullptr;
  g_previous = nullptr;
  display_ = nullptr;
}

void DisplayWatch::OnExit(void* /*display*/, void* self) {
  auto* watch = static_cast<DisplayWatch*>(self);
  if (!watch->lost_.exchange(true)) GetLogger()->error("Lost the connection to the display. Closing.");
}

}  // namespace vantrel::gui
