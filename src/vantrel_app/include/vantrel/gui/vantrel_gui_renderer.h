// VantrelGUIRenderer: base of the renderer that owns the window and the user-interface loop.
// The client thread reaches only its GUIContext.
#pragma once

#include <atomic>

#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

class VantrelGUIRenderer {
 public:
  // `running` is the program's run flag, owned by main.
  explicit VantrelGUIRenderer(std::atomic<bool>* running) : running_(running) {}
  virtual ~VantrelGUIRenderer() = default;
  VantrelGUIRenderer(const VantrelGUIRenderer&) = delete;
  VantrelGUIRenderer& operator=(const VantrelGUIRenderer&) = delete;

  GUIContext& Context() { return context_; }

 protected:
  std::atomic<bool>* running_;
  GUIContext context_;
};

}  // namespace vantrel::gui
