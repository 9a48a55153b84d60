// The treadmill's speed over time, as the stand-in sensor's pulse rate.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::sensor_sim {

class SpeedScript {
 public:
  struct Step {
    double pulses;   // pulse rate held during the step
    double seconds;  // length of the step
  };

  static SpeedScript Constant(double pulses);
  // Linear from `from` to `to` over `seconds`, then held at `to`.
  static SpeedScript Ramp(double from, double to, double seconds);
  // Each step in turn; the last rate is held after the last step.
  static SpeedScript Steps(std::vector<Step> steps);
  // "constant:<pulses>", "ramp:<from>:<to>:<seconds>", "steps:<pulses>@<seconds>,..."; nullopt
  // for anything else (negative values included).
  static std::optional<SpeedScript> Parse(const std::string& text);

  double PulsesAt(double t) const;
  // Integral of the pulse rate from 0 to t.
  double PulseCountAt(double t) const;

 private:
  enum class Kind { kConstant, kRamp, kSteps };
  Kind kind_ = Kind::kConstant;
  double from_ = 0, to_ = 0, seconds_ = 0;
  std::vector<Step> steps_;
};

}  // namespace vantrel::sensor_sim
