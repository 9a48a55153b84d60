// State the curves page keeps between frames (owned by GUIContext).
#pragma once

#include <string>

namespace vantrel::gui {

struct CurvesPageState {
  // The curve name field while it holds a text the data manager would refuse (a ',' or a line
  // break); the curve keeps its last good name meanwhile.
  char nameEdit[14] = {};
  bool nameRefused = false;
  // "Share Curve": the text and when it was last copied to the clipboard (ImGui time, -1 none).
  std::string shareText;
  double copyTime = -1.0;
  // "Import Curve".
  char importName[14] = {};
  char importString[1024] = {};
  std::string importError;
  // A curve point's value popup: the value being typed and the value it opened with.
  int pointValue = 0;
  int pointStart = 0;
  // "Calibration": the highest pulse rate since the popup opened.
  float calibrationMax = 0.0f;
};

}  // namespace vantrel::gui
