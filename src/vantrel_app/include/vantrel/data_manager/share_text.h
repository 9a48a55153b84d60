// Curve share text and profile unit conversions: pure functions on the sensor records.
#pragma once

#include <string>

#include "vantrel/qv_api/records.h"

namespace vantrel::data_manager {

// Twelve ';'-separated fields: deadzone;invertyaxis;maxpulses/magnets;sprintbutton;sprintmode;
// sprintthreshold;y1;y2;y3;y4;y5;reversemode. False (text untouched) for a null curve or a
// magnet count below 1.
bool CurveToShareText(const QV_API::CurveData* curve, std::string* text, int magnet_count);

// Reads a share text into the target's twelve fields (name and position untouched). False for
// a null target, a magnet count below 1, a text that does not read, or a value the curves page
// would not allow (not finite, max pulses outside 0.1..100, a joystick value outside 0..32767,
// an unknown sprint mode, button code or reverse mode). Fields read before a failure stay
// changed: import into a scratch copy.
bool CurveFromShareText(const std::string& text, QV_API::CurveData* target, int magnet_count);

inline constexpr float kPoundsPerKilogram = 2.2046225f;
inline constexpr float kInchesPerCentimetre = 0.39370078f;

// The conversions ignore the source's `metric` flag: convert only profiles of the other system.
QV_API::ProfileData ProfileToMetric(const QV_API::ProfileData& profile);
QV_API::ProfileData ProfileToImperial(const QV_API::ProfileData& profile);

}  // namespace vantrel::data_manager
