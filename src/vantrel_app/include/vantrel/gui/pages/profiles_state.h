// State the profiles page keeps between frames (owned by GUIContext).
#pragma once

namespace vantrel::gui {

struct ProfilesPageState {
  // The profile name field while it holds a text the data manager would refuse.
  char nameEdit[14] = {};
  bool nameRefused = false;
  // The profile picked while the local one had unsaved changes ("Switch Profile?"), -1 none.
  int pendingIndex = -1;
};

}  // namespace vantrel::gui
