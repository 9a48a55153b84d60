// State the profiles page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct ProfilesPageState {};

}  // namespace vantrel::gui
