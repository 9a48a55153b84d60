// State the fitness page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct FitnessPageState {};

}  // namespace vantrel::gui
