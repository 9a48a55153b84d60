// The Advanced page's reconnect hold-off: after the connection mode changes, the reconnect
// button stays disabled for 0.5 s. Time comes in as each frame's duration, so a test steps it.
#pragma once

namespace vantrel::gui {

class ReconnectHoldoff {
 public:
  static constexpr float kHoldoffSeconds = 0.5f;

  // Once per frame with the last frame's duration in seconds.
  void Tick(float frame_seconds) {
    if (timer_ > 0.0f) timer_ -= frame_seconds;
  }
  void OnModeChanged() { timer_ = kHoldoffSeconds; }
  void OnReconnect() { timer_ = -1.0f; }
  bool Holding() const { return timer_ > 0.0f; }

 private:
  float timer_ = -1.0f;  // above 0: counting down
};

}  // namespace vantrel::gui
