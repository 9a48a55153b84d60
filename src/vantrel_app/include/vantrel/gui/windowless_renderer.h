// WindowlessRenderer: a renderer that never opens a window, for the program's core run without
// its user interface (core runner, tests, benchmarks). Its GUIContext still carries the
// AppState exchange with the client thread; Initialize always fails.
#pragma once

#include "vantrel/gui/vantrel_gui_renderer.h"

namespace vantrel::gui {

class WindowlessRenderer final : public VantrelGUIRenderer {
 public:
  using VantrelGUIRenderer::VantrelGUIRenderer;

 protected:
  bool InitBackend() override { return false; }
  void RenderFrame(config::ConfigManager&) override {}
  void ShutdownBackend() override {}
  uint32_t GetWindowFlags() override { return 0; }
  void CreateTextureLoader() override {}
  void DestroyTextureLoader() override {}
};

}  // namespace vantrel::gui
