// State the appearance page keeps between frames (owned by GUIContext).
#pragma once

#include <ctime>
#include <functional>

namespace vantrel::gui {

struct AppearancePageState {
  // Test seam: the current time for the seasonal rules and the Birthday unlock (null: the
  // system clock).
  std::function<std::time_t()> clock;

  std::time_t Now() const { return clock ? clock() : std::time(nullptr); }
};

}  // namespace vantrel::gui
