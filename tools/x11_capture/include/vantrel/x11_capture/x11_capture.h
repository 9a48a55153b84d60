// Looking at the program's window on an X display (Xvfb in tests): find a top-level window by
// its title, capture it as RGBA, save it as PNG, ask it to close as a window manager would.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::x11_capture {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom

  // The colour at (x, y) as 0xRRGGBB.
  uint32_t Rgb(int x, int y) const;
  // How many different colours the image holds (a blank window has one).
  size_t DistinctColours() const;
  // How many pixels differ from `other` within rows [top, bottom) (all differ when the sizes do).
  size_t DifferingPixels(const Image& other, int top = 0, int bottom = 1 << 30) const;
};

class X11Session {
 public:
  // Opens `display` (":N"), or $DISPLAY when empty. Valid() tells whether it worked.
  explicit X11Session(const std::string& display = "");
  ~X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  bool Valid() const { return display_ != nullptr; }

  // The first mapped window below the root whose title is `title`, polled until `limit`.
  std::optional<unsigned long> FindWindow(const std::string& title,
                                          std::chrono::milliseconds limit = std::chrono::seconds(0));
  std::optional<Image> Capture(unsigned long window);
  // Sends WM_DELETE_WINDOW, as a window manager does for the close button.
  bool RequestClose(unsigned long window);

  // Puts the pointer at (x, y) in the window with a warp, as remote desktops and scripting tools
  // do: the server reports no raw device motion for it.
  bool WarpPointer(unsigned long window, int x, int y);
  // Presses and releases a pointer button at once through XTest (buttons 4 and 5 scroll), as a
  // quick tap does; the program may well receive both within one of its frames.
  bool Click(unsigned button = 1);
  // Captures until the image differs from `before` in more than `minPixels` pixels within rows
  // [top, bottom), or `limit` passes (then the last capture, or nothing when none worked).
  std::optional<Image> WaitForChange(unsigned long window, const Image& before, size_t minPixels, int top,
                                     int bottom, std::chrono::milliseconds limit);

 private:
  void* display_ = nullptr;  // Display*
};

bool SavePng(const Image& image, const std::filesystem::path& file);

}  // namespace vantrel::x11_capture
