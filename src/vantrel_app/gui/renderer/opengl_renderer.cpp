// The OpenGL 3.3 renderer: an SDL2 OpenGL context, Dear ImGui's SDL2 and OpenGL3 back ends,
// one drawn frame per pass swapped at the swap interval.
#include "vantrel/gui/opengl_renderer.h"

#include <thread>

#include <GL/gl.h>
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

namespace vantrel::gui {
namespace {

// Without a working swap interval (a virtual display) frames are held to this pace so the
// loop does not spin a core.
constexpr auto kMinFrameTime = std::chrono::microseconds(16'667);

}  // namespace

// vsync_ is later handed to SDL_GL_SetSwapInterval, where 0 turns the swap interval off and 1
// waits for each vertical retrace.
VantrelGUIRendererOpenGL::VantrelGUIRendererOpenGL(std::atomic<bool>* running,
                                                   std::shared_ptr<device::VantrelDevice> device,
                                                   unsigned vsync)
    : VantrelGUIRenderer(running, std::move(device)), vsync_(vsync) {}

VantrelGUIRendererOpenGL::~VantrelGUIRendererOpenGL() = default;

uint32_t VantrelGUIRendererOpenGL::GetWindowFlags() { return SDL_WINDOW_OPENGL; }

bool VantrelGUIRendererOpenGL::InitBackend() {
  // These attributes only take effect if they are set before SDL_GL_CreateContext. They ask for a
  // double-buffered 3.3 core context, which matches the GLSL "#version 330" given to the OpenGL3
  // back end.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GLContext context = SDL_GL_CreateContext(window_);
  if (context == nullptr) return false;
  // The context is stored before ImGui setup, so ShutdownBackend deletes it even when the back-end
  // initialisation below fails.
  glContext_ = context;
  SDL_GL_MakeCurrent(window_, context);
  SDL_GL_SetSwapInterval(static_cast<int>(vsync_));

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // No imgui.ini is read or written, so window layout is not kept between runs.
  ImGui::GetIO().IniFilename = nullptr;
  if (!ImGui_ImplSDL2_InitForOpenGL(window_, context) || !ImGui_ImplOpenGL3_Init("#version 330")) {
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    return false;
  }
  imguiReady_ = true;
  return true;
}

void VantrelGUIRendererOpenGL::RenderFrame(config::ConfigManager& config) {
  int width = 0;
  int height = 0;
  SDL_GL_GetDrawableSize(window_, &width, &height);
  // A zero size, such as while the window is minimised, keeps the previous buffer size for
  // glViewport.
  if (width > 0 && height > 0 && (width != bufferWidth_ || height != bufferHeight_)) {
    bufferWidth_ = width;
    bufferHeight_ = height;
  }

  // FeedPointer comes after both back-end NewFrame calls, so the queued pointer state is what
  // ImGui's IO holds for this frame.
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  FeedPointer();
  context_.DrawFrame(config);

  glViewport(0, 0, bufferWidth_, bufferHeight_);
  glClearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window_);

  // If less than kMinFrameTime has passed since the last swap, the rest is slept out. For example,
  // a swap 4 ms after the previous one sleeps about 12.7 ms.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastSwap_ < kMinFrameTime) std::this_thread::sleep_for(kMinFrameTime - (now - lastSwap_));
  lastSwap_ = std::chrono::steady_clock::now();
}

void VantrelGUIRendererOpenGL::ShutdownBackend() {
  // imguiReady_ is set only after both back ends initialise, so a repeated shutdown, or one after
  // a failed init, does not tear them down twice.
  if (imguiReady_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    imguiReady_ = false;
  }
  if (glContext_ != nullptr) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(glContext_));
  glContext_ = nullptr;
}

void VantrelGUIRendererOpenGL::CreateTextureLoader() { textureLoader_ = std::make_shared<OpenGLTextureLoader>(); }

void VantrelGUIRendererOpenGL::DestroyTextureLoader() { textureLoader_.reset(); }

}  // namespace vantrel::gui
