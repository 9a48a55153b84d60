#include "vantrel/x11_capture/x11_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <thread>
#include <unordered_set>

namespace vantrel::x11_capture {
namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// Ignores X errors (a window that goes away while we look at it).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::optional<Window> SearchTree(Display* display, Window parent, const std::string& title, int depth) {
  Window root = 0;
  Window parentOut = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (depth > 4 || XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
    if (!found) found = SearchTree(display, children[i], title, depth + 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

uint32_t Image::Rgb(int x, int y) const {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return (static_cast<uint32_t>(rgba[at]) << 16) | (static_cast<uint32_t>(rgba[at + 1]) << 8) | rgba[at + 2];
}

size_t Image::DistinctColours() const {
  std::unordered_set<uint32_t> colours;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) colours.insert(Rgb(x, y));
  }
  return colours.size();
}

size_t Image::DifferingPixels(const Image& other, int top, int bottom) const {
  if (other.width != width || other.height != height) return static_cast<size_t>(width) * static_cast<size_t>(height);
  const int from = std::max(0, top);
  const int to = std::min(height, bottom);
  size_t count = 0;
  for (int y = from; y < to; ++y) {
    for (int x = 0; x < width; ++x) count += Rgb(x, y) != other.Rgb(x, y) ? 1 : 0;
  }
  return count;
}

X11Session::X11Session(const std::string& display) {
  XSetErrorHandler(IgnoreXError);
  display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
}

X11Session::~X11Session() {
  if (display_ != nullptr) XCloseDisplay(AsDisplay(display_));
}

std::optional<unsigned long> X11Session::FindWindow(const std::string& title, std::chrono::milliseconds limit) {
  if (display_ == nullptr) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Display* display = AsDisplay(display_);
    if (auto window = SearchTree(display, DefaultRootWindow(display), title, 0)) return *window;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<Image> X11Session::Capture(unsigned long window) {
  if (display_ == nullptr) return std::nullopt;
  Display* display = AsDisplay(display_);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  XImage* shot = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                           static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (shot == nullptr) return std::nullopt;
  Image image;
  image.width = attributes.width;
  image.height = attributes.height;
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  const int rs = Shift(shot->red_mask);
  const int gs = Shift(shot->green_mask);
  const int bs = Shift(shot->blue_mask);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      uint8_t* out = &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
      out[0] = static_cast<uint8_t>((pixel & shot->red_mask) >> rs);
      out[1] = static_cast<uint8_t>((pixel & shot->green_mask) >> gs);
      out[2] = static_cast<uint8_t>((pixel & shot->blue_mask) >> bs);
      out[3] = 255;
    }
  }
  XDestroyImage(shot);
  return image;
}

bool X11Session::RequestClose(unsigned long window) {
  if (display_ == nullptr) return false;
  Display* display = AsDisplay(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  return sent;
}

bool X11Session::WarpPointer(unsigned long window, int x, int y) {
  if (display_ == nullptr) return false;
  Display* display = AsDisplay(display_);
  XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
  XSync(display, False);
  return true;
}

bool X11Session::Click(unsigned button) {
  if (display_ == nullptr) return false;
  Display* display = AsDisplay(display_);
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) == 0) return false;
  const bool sent = XTestFakeButtonEvent(display, button, True, CurrentTime) != 0 &&
                    XTestFakeButtonEvent(display, button, False, CurrentTime) != 0;
  XSync(display, False);
  return sent;
}

std::optional<Image> X11Session::WaitForChange(unsigned long window, const Image& before, size_t minPixels, int top,
                                               int bottom, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::optional<Image> last;
  for (;;) {
    if (auto image = Capture(window)) {
      if (image->DifferingPixels(before, top, bottom) > minPixels) return image;
      last = std::move(image);
    }
    if (std::chrono::steady_clock::now() >= end) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool SavePng(const Image& image, const std::filesystem::path& file) {
  return stbi_write_png(file.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4) != 0;
}

}  // namespace vantrel::x11_capture
