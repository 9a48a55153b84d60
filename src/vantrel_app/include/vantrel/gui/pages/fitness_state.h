// State the fitness section keeps between frames (owned by GUIContext; the Overview page draws
// the same section without the log).
#pragma once

#include <optional>
#include <string>

#include "vantrel/data_manager/activity_log.h"

namespace vantrel::gui {

struct FitnessPageState {
  int page = 0;              // fitness log page
  int pageProfile = 0;       // the profile index the page belongs to
  int pendingDeleteId = -1;  // activity of "Delete Activity?"
  bool openDeletePopup = false;
  std::string exportedPath;  // shown by "Download Complete"
  std::string exportError;   // shown by "Export Failed"
  char note[256] = {};       // note of the session being ended
  bool saveFailed = false;
  // A session finished by "End Session & Save" whose save failed: a retry stores this one.
  std::optional<data_manager::FitnessSessionData> finished;
  bool metric = true;  // units of the profile the log belongs to
};

}  // namespace vantrel::gui
