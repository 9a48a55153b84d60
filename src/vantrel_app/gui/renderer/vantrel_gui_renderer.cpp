// The renderer base: SDL2 video, the window, the display scale and the user-interface loop.
// Every SDL call of the window side is in this file; graphics calls are in the derived renderer.
#include "vantrel/gui/vantrel_gui_renderer.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

namespace vantrel::gui {

float DisplayScaleFromDpi(float horizontalDpi) {
  const float scale = horizontalDpi / 96.0f;
  return scale > 0.0f ? scale : 1.0f;
}

VantrelGUIRenderer::VantrelGUIRenderer(std::atomic<bool>* running,
                                       std::shared_ptr<device::VantrelDevice> device)
    : running_(running), context_(std::move(device)) {}

VantrelGUIRenderer::~VantrelGUIRenderer() {
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_Quit();
  textureLoader_.reset();
}

bool VantrelGUIRenderer::Initialize() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;

  // SDL2 has no content scale: the display's DPI over 96 stands in for it.
  float hdpi = 0.0f;
  if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) != 0) hdpi = 0.0f;
  const float scale = DisplayScaleFromDpi(hdpi);
  context_.SetDpiScale(scale);

  window_ = SDL_CreateWindow(kWindowCaption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             static_cast<int>(kWindowWidth * scale), static_cast<int>(kWindowHeight * scale),
                             GetWindowFlags() | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ == nullptr) return false;
  if (!InitBackend()) return false;

  context_.ConfigureIO();
  CreateTextureLoader();
  context_.SetTextureLoader(textureLoader_);
  context_.ApplyStyle();
  context_.LoadAssets();
  return true;
}

bool VantrelGUIRenderer::RunLoop(config::ConfigManager& config) {
  context_.ApplyConfig(config);
  const Uint32 windowId = SDL_GetWindowID(window_);
  while (running_->load()) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      const bool closeRequest =
          event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                                     event.window.windowID == windowId);
      if (closeRequest && running_->load()) {
        context_.SaveSessionOnExit(config.GetConfig());
        running_->exchange(false);
        SDL_HideWindow(window_);
      }
    }
    if (!running_->load()) break;
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) {
      SDL_Delay(10);
    } else {
      RenderFrame(config);
    }
  }
  return true;
}

void VantrelGUIRenderer::Shutdown() {
  context_.ReleaseTextures();
  context_.ClearTextureLoader();
  DestroyTextureLoader();
  ShutdownBackend();
}

}  // namespace vantrel::gui
