/*
 * Buffers the window's pointer events and releases them to Dear ImGui one frame at a time. Push
 * queues events. NextFrame, called once per frame, applies queued events to the kept PointerState
 * and stops before any event that would mix a position change with a button change, or change one
 * button twice. That event waits for the next frame. ApplyPointerState then writes the state into
 * ImGuiIO.
 */
#include "vantrel/gui/pointer_queue.h"

#include <cfloat>

#include <imgui.h>

namespace vantrel::gui {

void PointerQueue::Push(const PointerEvent& event) {
  // Only buttons 0 to 2 fit state_.down and io.MouseDown, so any other button, pushed as -1, is
  // dropped.
  if (event.kind == PointerEvent::Kind::kButton && (event.button < 0 || event.button > 2)) return;
  // A full queue applies its oldest event to state_ at once, so that event still counts but gets
  // no frame of its own.
  if (pending_.size() >= kMaxPending) {
    Apply(pending_.front());
    pending_.pop_front();
  }
  pending_.push_back(event);
}

void PointerQueue::Apply(const PointerEvent& event) {
  switch (event.kind) {
    case PointerEvent::Kind::kMove:
      state_.known = true;
      state_.x = event.x;
      state_.y = event.y;
      break;
    case PointerEvent::Kind::kLeave:
      // While a button is held the pointer is captured: ImGui keeps following the drag.
      if (!state_.down[0] && !state_.down[1] && !state_.down[2]) state_.known = false;
      break;
    case PointerEvent::Kind::kButton:
      state_.down[static_cast<size_t>(event.button)] = event.down;
      break;
  }
}

PointerState PointerQueue::NextFrame() {
  bool moved = false;
  std::array<bool, 3> changed{};
  while (!pending_.empty()) {
    const PointerEvent& event = pending_.front();
    if (event.kind == PointerEvent::Kind::kButton) {
      const auto button = static_cast<size_t>(event.button);
      if (state_.down[button] == event.down) {  // nothing changes: never holds the queue
        pending_.pop_front();
        continue;
      }
      if (moved || changed[button]) break;
      changed[button] = true;
    } else {
      const bool same = event.kind == PointerEvent::Kind::kMove
                            ? state_.known && state_.x == event.x && state_.y == event.y
                            : !state_.known;
      if (same) {
        pending_.pop_front();
        continue;
      }
      if (changed[0] || changed[1] || changed[2]) break;
      moved = true;
    }
    Apply(event);
    pending_.pop_front();
  }
  return state_;
}

void ApplyPointerState(const PointerState& state, ImGuiIO& io) {
  // -FLT_MAX is how Dear ImGui marks that no mouse position is known.
  io.MousePos = state.known ? ImVec2(state.x, state.y) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (size_t i = 0; i < state.down.size(); ++i) io.MouseDown[i] = state.down[i];
}

}  // namespace vantrel::gui
