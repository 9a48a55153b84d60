// VantrelGUIRendererOpenGL: the renderer on an OpenGL 3.3 core context through SDL2 and Dear
// ImGui's SDL2 and OpenGL3 back ends; frames are paced by the swap interval (vsync).
#pragma once

#include <chrono>

#include "vantrel/gui/vantrel_gui_renderer.h"

namespace vantrel::gui {

class VantrelGUIRendererOpenGL : public VantrelGUIRenderer {
 public:
  VantrelGUIRendererOpenGL(std::atomic<bool>* running, std::shared_ptr<device::VantrelDevice> device,
                           unsigned vsync);
  ~VantrelGUIRendererOpenGL() override;

 protected:
  bool InitBackend() override;
  void RenderFrame(config::ConfigManager& config) override;
  void ShutdownBackend() override;
  uint32_t GetWindowFlags() override;
  void CreateTextureLoader() override;
  void DestroyTextureLoader() override;

 private:
  unsigned vsync_;
  float clearColor_[4] = {0.059f, 0.059f, 0.059f, 1.0f};
  void* glContext_ = nullptr;  // SDL_GLContext
  bool imguiReady_ = false;
  int bufferWidth_ = 0;   // drawable size last set; a zero size (minimised) keeps it
  int bufferHeight_ = 0;
  std::chrono::steady_clock::time_point lastSwap_{};
};

// OpenGL textures: a handle is the texture name.
class OpenGLTextureLoader : public TextureLoader {
 public:
  void* LoadTexture(const std::filesystem::path& file, int* width, int* height) override;
  void ReleaseTexture(void* handle) override;
  void DrawImage(void* handle, ImVec2 topLeft, ImVec2 bottomRight) override;
};

}  // namespace vantrel::gui
