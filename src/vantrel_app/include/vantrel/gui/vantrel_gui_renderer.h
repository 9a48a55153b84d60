// VantrelGUIRenderer: the program's one window and the user-interface loop on the main thread.
// The base holds the window (SDL2) and the loop; a derived renderer owns the graphics back end
// and its texture loader. The client thread reaches only the GUIContext inside.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "vantrel/common/config_manager.h"
#include "vantrel/device/vantrel_device.h"
#include "vantrel/gui/display_watch.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/pointer_queue.h"
#include "vantrel/gui/texture_loader.h"

struct SDL_Window;

namespace vantrel::gui {

inline constexpr const char* kWindowCaption = "Vantrel";
inline constexpr float kWindowWidth = 970.0f;
inline constexpr float kWindowHeight = 725.0f;

class VantrelGUIRenderer {
 public:
  // `running` is the program's run flag, owned by main.
  VantrelGUIRenderer(std::atomic<bool>* running, std::shared_ptr<device::VantrelDevice> device);
  // Destroys the window when there is one and shuts SDL down (not after the display was lost:
  // those calls would wait on it).
  virtual ~VantrelGUIRenderer();
  VantrelGUIRenderer(const VantrelGUIRenderer&) = delete;
  VantrelGUIRenderer& operator=(const VantrelGUIRenderer&) = delete;

  // SDL video, the display scale, the window, the back end, the texture loader, style and
  // assets. False when any of them cannot be set up (nothing logged here).
  bool Initialize();
  // Draws until the run flag clears. A close request (the window's, `closeRequest` set from
  // another thread, or the display going away) saves a running fitness session, then keeps
  // drawing the saving screen while writes to the sensor are under way or the journal's updates
  // are not on disk (at most the context's exitSaveWait). When the disk still has not taken them
  // and there is a display, the window says what is lost until the user closes it or the
  // context's unsavedNoticeWait has passed (sooner when the disk takes them meanwhile). Then it
  // clears the run flag. The close sets `closeRequest` too, so the signal watcher knows the
  // program is shutting down.
  bool RunLoop(config::ConfigManager& config, std::atomic<bool>* closeRequest = nullptr);
  // Textures, loaders and back end down, once, after the client thread has ended.
  void Shutdown();

  GUIContext& Context() { return context_; }
  SDL_Window* Window() const { return window_; }

 protected:
  virtual bool InitBackend() = 0;
  virtual void RenderFrame(config::ConfigManager& config) = 0;
  virtual void ShutdownBackend() = 0;
  virtual uint32_t GetWindowFlags() = 0;
  virtual void CreateTextureLoader() = 0;
  virtual void DestroyTextureLoader() = 0;
  // Hands the next frame's pointer to ImGui; call after the platform back end's NewFrame, which
  // would otherwise set it from SDL's global mouse state.
  void FeedPointer();

  std::shared_ptr<TextureLoader> textureLoader_;
  std::atomic<bool>* running_;
  SDL_Window* window_ = nullptr;
  GUIContext context_;
  DisplayWatch display_;

 private:
  // The window close's first steps: the session saved, the wait for the sensor's writes begun.
  void Close(config::ConfigManager& config);
  // Once the writes are done or the wait is over: the run flag cleared, the window hidden. True
  // when the loop ends.
  bool FinishClose();
  // Our window's pointer events; they do not go to the back end.
  bool TakePointerEvent(const void* sdlEvent, uint32_t windowId);

  PointerQueue pointer_;
  std::atomic<bool>* closeRequest_ = nullptr;
  bool closing_ = false;
  std::chrono::steady_clock::time_point closeDeadline_{};
};

// Whether SDL's video driver shows a window on a desktop (X11, Wayland). Without a display SDL
// falls back to drivers that draw nowhere; those count only when SDL_VIDEODRIVER asks for them.
bool IsDesktopVideoDriver(const char* driver, const char* requested);

// The display scale: SDL2's horizontal display DPI over 96; 0 or less (or no answer) is 1.0.
float DisplayScaleFromDpi(float horizontalDpi);

}  // namespace vantrel::gui
