// When a group of hooks the kit refused for the moment is tried again: at once the first time,
// then after a pause that doubles from `first_delay` up to `longest_delay`, counted from the end
// of the refused try, at most `max_attempts` tries in all. A refusal that cannot change (the
// code cannot be patched at all) ends the tries at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace vantrel::openvr_hooks {

struct HookRetryOptions {
  std::chrono::milliseconds first_delay{100};
  std::chrono::milliseconds longest_delay{10'000};
  int max_attempts = 16;  // about a minute and a half of tries
  // For tests: runs on the thread of every later try, right before the kit is called, holding
  // only the lock that serialises the tries.
  std::function<void()> before_retry;
  // For tests: runs on the installing thread before each hook of a group is tried, with the
  // hook's display name ("Scalar Initialization", ...).
  std::function<void(const char*)> before_install;
};

class HookRetry {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HookRetry(HookRetryOptions options = {}) : options_(options), delay_(options.first_delay) {}

  // Whether a try is due at `now`: the first always is; none once given up.
  bool Due(Clock::time_point now) const { return !gave_up_ && (attempts_ == 0 || now >= next_); }
  // When the next try is due, once one was refused and further tries remain.
  Clock::time_point Next() const { return next_; }
  // Records a try refused at `now` (its end). False once no further try will be made.
  bool Refused(Clock::time_point now, bool may_change) {
    ++attempts_;
    if (!may_change || attempts_ >= options_.max_attempts) {
      gave_up_ = true;
      return false;
    }
    next_ = now + delay_;
    delay_ = std::min(delay_ * 2, options_.longest_delay);
    return true;
  }
  int Attempts() const { return attempts_; }
  bool GaveUp() const { return gave_up_; }

 private:
  HookRetryOptions options_;
  std::chrono::milliseconds delay_;
  Clock::time_point next_{};
  int attempts_ = 0;
  bool gave_up_ = false;
};

}  // namespace vantrel::openvr_hooks
