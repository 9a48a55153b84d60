// The renderer base: SDL2 video, the window, the display scale and the user-interface loop.
// Every SDL call of the window side is in this file; graphics calls are in the derived renderer.
#include "vantrel/gui/vantrel_gui_renderer.h"

#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include "vantrel/common/logger.h"

namespace vantrel::gui {

bool IsDesktopVideoDriver(const char* driver, const char* requested) {
  if (driver == nullptr) return false;
  if (requested != nullptr && *requested != '\0') return true;
  return std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0;
}

float DisplayScaleFromDpi(float horizontalDpi) {
  const float scale = horizontalDpi / 96.0f;
  return scale > 0.0f ? scale : 1.0f;
}

VantrelGUIRenderer::VantrelGUIRenderer(std::atomic<bool>* running,
                                       std::shared_ptr<device::VantrelDevice> device)
    : running_(running), context_(std::move(device)) {}

VantrelGUIRenderer::~VantrelGUIRenderer() {
  if (!display_.Lost()) {
    display_.Stop();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  window_ = nullptr;
  textureLoader_.reset();
}

bool VantrelGUIRenderer::Initialize() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  if (!IsDesktopVideoDriver(SDL_GetCurrentVideoDriver(), std::getenv("SDL_VIDEODRIVER"))) return false;

  // SDL2 has no content scale: the display's DPI over 96 stands in for it.
  float hdpi = 0.0f;
  if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) != 0) hdpi = 0.0f;
  const float scale = DisplayScaleFromDpi(hdpi);
  context_.SetDpiScale(scale);

  window_ = SDL_CreateWindow(kWindowCaption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             static_cast<int>(kWindowWidth * scale), static_cast<int>(kWindowHeight * scale),
                             GetWindowFlags() | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ == nullptr) return false;
  display_.Start(window_);
  if (!InitBackend()) return false;

  context_.ConfigureIO();
  CreateTextureLoader();
  context_.SetTextureLoader(textureLoader_);
  context_.ApplyStyle();
  context_.LoadAssets();
  return true;
}

void VantrelGUIRenderer::Close(config::ConfigManager& config) {
  if (closing_ || !running_->load()) return;
  closing_ = true;
  if (closeRequest_ != nullptr) closeRequest_->store(true);
  context_.SaveSessionOnExit(config.GetConfig());
  closeDeadline_ = std::chrono::steady_clock::now() + context_.exitSaveWait;
}

bool VantrelGUIRenderer::FinishClose() {
  if (!closing_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!context_.unsavedNotice.load()) {
    if (context_.IsSavingOnExit()) {
      if (now < closeDeadline_) return false;
      if (context_.dataManager.IsSavingToSensor()) {
        GetLogger()->warn("Closing after {} s with writes to the sensor unfinished; they are kept and finished when "
                          "the sensor connects again",
                          std::chrono::duration<double>(context_.exitSaveWait).count());
      }
    }
    // What the disk did not take is lost: the user is told before the window goes (when there is
    // a display to tell it on).
    if (context_.IsLosingOnExit() && !display_.Lost()) {
      // Queued since the check above (a finished change leaving the journal): still under way.
      if (now < closeDeadline_) return false;
      const auto unsaved = context_.dataManager.GetUnsavedWork();
      GetLogger()->error("Closing with {} update(s) of the journal of unfinished sensor writes not on disk ({} "
                         "finished session(s); {}); the closing window says what is lost",
                         unsaved.updates, unsaved.sessions, unsaved.why);
      context_.unsavedNoticeEnd = now + context_.unsavedNoticeWait;
      context_.unsavedNotice.store(true);
      return false;
    }
  } else if (context_.IsLosingOnExit() && !context_.unsavedAcknowledged.load() && now < context_.unsavedNoticeEnd &&
             !display_.Lost()) {
    return false;
  }
  running_->exchange(false);
  if (!display_.Lost()) SDL_HideWindow(window_);
  return true;
}

bool VantrelGUIRenderer::RunLoop(config::ConfigManager& config, std::atomic<bool>* closeRequest) {
  closeRequest_ = closeRequest;
  context_.ApplyConfig(config);
  const Uint32 windowId = SDL_GetWindowID(window_);
  while (running_->load()) {
    SDL_Event event;
    // No events are read from a display that is gone (while its writes are waited for).
    while (running_->load() && !display_.Lost() && SDL_PollEvent(&event) != 0) {
      if (!TakePointerEvent(&event, windowId)) ImGui_ImplSDL2_ProcessEvent(&event);
      const bool windowClose =
          event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                                     event.window.windowID == windowId);
      if (windowClose) Close(config);
    }
    if ((closeRequest != nullptr && closeRequest->load()) || display_.Lost()) Close(config);
    if (FinishClose() || !running_->load()) break;
    if (display_.Lost()) {
      SDL_Delay(10);  // nothing to draw on; the writes are waited for all the same
    } else if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) {
      SDL_Delay(10);
    } else {
      RenderFrame(config);
      context_.ReleaseRetiredTextures();
    }
  }
  return true;
}

bool VantrelGUIRenderer::TakePointerEvent(const void* sdlEvent, uint32_t windowId) {
  const SDL_Event& event = *static_cast<const SDL_Event*>(sdlEvent);
  switch (event.type) {
    case SDL_MOUSEMOTION:
      if (event.motion.windowID != windowId) return false;
      pointer_.Push({PointerEvent::Kind::kMove, static_cast<float>(event.motion.x),
                     static_cast<float>(event.motion.y), 0, false});
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (event.button.windowID != windowId) return false;
      int button = -1;
      if (event.button.button == SDL_BUTTON_LEFT) button = 0;
      if (event.button.button == SDL_BUTTON_RIGHT) button = 1;
      if (event.button.button == SDL_BUTTON_MIDDLE) button = 2;
      // The press's own position first: it can come without a motion event before it.
      pointer_.Push({PointerEvent::Kind::kMove, static_cast<float>(event.button.x),
                     static_cast<float>(event.button.y), 0, false});
      pointer_.Push({PointerEvent::Kind::kButton, 0.0f, 0.0f, button, event.type == SDL_MOUSEBUTTONDOWN});
      return true;
    }
    case SDL_WINDOWEVENT:
      if (event.window.windowID != windowId || event.window.event != SDL_WINDOWEVENT_LEAVE) return false;
      pointer_.Push({PointerEvent::Kind::kLeave, 0.0f, 0.0f, 0, false});
      return false;  // the back end keeps its own note of the mouse leaving
    default:
      return false;
  }
}

void VantrelGUIRenderer::FeedPointer() { ApplyPointerState(pointer_.NextFrame(), ImGui::GetIO()); }

void VantrelGUIRenderer::Shutdown() {
  context_.ReleaseTextures();
  context_.ClearTextureLoader();
  DestroyTextureLoader();
  ShutdownBackend();
}

}  // namespace vantrel::gui
