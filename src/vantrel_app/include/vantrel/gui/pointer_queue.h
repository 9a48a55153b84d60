// PointerQueue: the window's pointer as Dear ImGui sees it, built from the window's own events
// and handed out one frame at a time.
//
// ImGui 1.86's SDL2 back end reads the pointer from SDL's global mouse state, which on X11 is
// refreshed only by XInput2 raw events: a pointer moved by a warp, a remote desktop or a tablet
// tool reaches ImGui only with the next button press, in the same frame. ImGui then refuses the
// press on items that allow overlap (tabs): another item was hovered the frame before. The
// queue takes the position from the window's motion events instead, and lets no frame see a
// move together with a button change, nor two changes of one button (a quick tap's press and
// release), so each reaches ImGui in a frame of its own.
#pragma once

#include <array>
#include <cstddef>
#include <deque>

struct ImGuiIO;

namespace vantrel::gui {

struct PointerEvent {
  enum class Kind { kMove, kButton, kLeave };
  Kind kind = Kind::kMove;
  float x = 0.0f;  // window coordinates (kMove)
  float y = 0.0f;
  int button = 0;  // 0 left, 1 right, 2 middle (kButton)
  bool down = false;
};

struct PointerState {
  bool known = false;  // false: no position (before the first move, after leaving the window)
  float x = 0.0f;
  float y = 0.0f;
  std::array<bool, 3> down{};
};

class PointerQueue {
 public:
  // At most this many events wait; beyond it the oldest take effect at once.
  static constexpr std::size_t kMaxPending = 256;

  // Buttons other than 0-2 are ignored.
  void Push(const PointerEvent& event);
  // The state the next frame sees: waiting events up to the first one that would share the
  // frame with a move (a button change) or with a change of its own button.
  PointerState NextFrame();
  std::size_t Pending() const { return pending_.size(); }

 private:
  void Apply(const PointerEvent& event);

  std::deque<PointerEvent> pending_;
  PointerState state_;
};

// Writes a frame's pointer into ImGui's input (no position: -FLT_MAX, ImGui's "no mouse").
void ApplyPointerState(const PointerState& state, ImGuiIO& io);

}  // namespace vantrel::gui
