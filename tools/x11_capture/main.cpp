// x11_capture: looks at a window on the X display in $DISPLAY.
//   x11_capture <window title> <file.png>   saves the window as PNG
//   x11_capture --close <window title>       asks the window to close
// Waits up to 10 s for the window to appear.
#include <chrono>
#include <cstdio>
#include <string>

#include "vantrel/x11_capture/x11_capture.h"

int main(int argc, char** argv) {
  using vantrel::x11_capture::X11Session;
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11_capture <window title> <file.png> | --close <window title>\n");
    return 2;
  }
  const bool close = std::string(argv[1]) == "--close";
  X11Session session;
  if (!session.Valid()) {
    std::fprintf(stderr, "x11_capture: cannot open the display\n");
    return 1;
  }
  const auto window = session.FindWindow(close ? argv[2] : argv[1], std::chrono::seconds(10));
  if (!window) {
    std::fprintf(stderr, "x11_capture: no window \"%s\"\n", close ? argv[2] : argv[1]);
    return 1;
  }
  if (close) return session.RequestClose(*window) ? 0 : 1;
  const auto image = session.Capture(*window);
  if (!image || !vantrel::x11_capture::SavePng(*image, argv[2])) {
    std::fprintf(stderr, "x11_capture: cannot capture into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
