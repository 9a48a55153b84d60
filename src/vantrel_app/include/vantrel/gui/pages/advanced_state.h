// State the advanced page keeps between frames (owned by GUIContext).
#pragma once

#include "vantrel/gui/reconnect_holdoff.h"

namespace vantrel::gui {

struct AdvancedPageState {
  ReconnectHoldoff reconnectHoldoff;  // keeps "Reconnect##drvrtrns" disabled after a mode change
};

}  // namespace vantrel::gui
