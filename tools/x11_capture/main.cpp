// x11_capture: looks at a window on the X display in $DISPLAY.
//   x11_capture <window title> <file.png>   saves the window as PNG
//   x11_capture --close <window title>       asks the window to close
//   x11_capture --click <window title> <x> <y> [button]
//                                            puts the pointer there and clicks (button 1,
//                                            4/5 scroll)
// Waits up to 10 s for the window to appear.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vantrel/x11_capture/x11_capture.h"

int main(int argc, char** argv) {
  using vantrel::x11_capture::X11Session;
  const bool click = argc >= 2 && std::string(argv[1]) == "--click";
  if (click ? (argc != 5 && argc != 6) : argc != 3) {
    std::fprintf(stderr,
                 "usage: x11_capture <window title> <file.png> | --close <window title> | "
                 "--click <window title> <x> <y> [button]\n");
    return 2;
  }
  const bool close = std::string(argv[1]) == "--close";
  const char* title = click || close ? argv[2] : argv[1];
  X11Session session;
  if (!session.Valid()) {
    std::fprintf(stderr, "x11_capture: cannot open the display\n");
    return 1;
  }
  const auto window = session.FindWindow(title, std::chrono::seconds(10));
  if (!window) {
    std::fprintf(stderr, "x11_capture: no window \"%s\"\n", title);
    return 1;
  }
  if (click) {
    const long button = argc == 6 ? std::strtol(argv[5], nullptr, 10) : 1;
    if (button < 1 || button > 9) {
      std::fprintf(stderr, "x11_capture: button must be 1 to 9\n");
      return 2;
    }
    const bool done = session.WarpPointer(*window, std::atoi(argv[3]), std::atoi(argv[4])) &&
                      session.Click(static_cast<unsigned>(button));
    return done ? 0 : 1;
  }
  if (close) return session.RequestClose(*window) ? 0 : 1;
  const auto image = session.Capture(*window);
  if (!image || !vantrel::x11_capture::SavePng(*image, argv[2])) {
    std::fprintf(stderr, "x11_capture: cannot capture into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
