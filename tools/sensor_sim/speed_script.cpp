/*
 * Describes the sensor's pulse rate over time as one of three shapes: a constant rate, a linear
 * ramp that then holds its end value, or a series of steps whose last rate is held after the final
 * step. Parse reads the text forms 'constant:<rate>', 'ramp:<from>:<to>:<seconds>' and
 * 'steps:<rate>@<seconds>,...'. PulsesAt gives the rate at time t, and PulseCountAt gives its
 * integral, the total pulses since t = 0. Negative times count as 0.
 */
#include "vantrel/sensor_sim/speed_script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace vantrel::sensor_sim {
namespace {

// Accepts only a whole, finite, non-negative decimal, so negative rates and durations cannot be
// parsed.
std::optional<double> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

// getline drops a trailing empty field, so 'a,b,' gives two parts, while ',a' gives an empty first
// part that Number then refuses.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, sep)) parts.push_back(part);
  return parts;
}

}  // namespace

SpeedScript SpeedScript::Constant(double pulses) {
  SpeedScript s;
  s.kind_ = Kind::kConstant;
  s.from_ = s.to_ = pulses;
  return s;
}

SpeedScript SpeedScript::Ramp(double from, double to, double seconds) {
  SpeedScript s;
  s.kind_ = Kind::kRamp;
  s.from_ = from;
  s.to_ = to;
  s.seconds_ = seconds;
  return s;
}

SpeedScript SpeedScript::Steps(std::vector<Step> steps) {
  // An empty list becomes a constant 0, so PulsesAt and PulseCountAt never call back() on an empty
  // steps_.
  if (steps.empty()) return Constant(0);
  SpeedScript s;
  s.kind_ = Kind::kSteps;
  s.steps_ = std::move(steps);
  return s;
}

std::optional<SpeedScript> SpeedScript::Parse(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string kind = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  if (kind == "constant") {
    if (auto v = Number(rest)) return Constant(*v);
    return std::nullopt;
  }
  if (kind == "ramp") {
    const auto parts = Split(rest, ':');
    if (parts.size() != 3) return std::nullopt;
    // E.g. 'ramp:0:6:10' rises from 0 to 6 pulses per second over 10 s.
    auto from = Number(parts[0]), to = Number(parts[1]), seconds = Number(parts[2]);
    if (!from || !to || !seconds) return std::nullopt;
    return Ramp(*from, *to, *seconds);
  }
  if (kind == "steps") {
    std::vector<Step> steps;
    for (const auto& item : Split(rest, ',')) {
      const auto at = item.find('@');
      if (at == std::string::npos) return std::nullopt;
      auto pulses = Number(item.substr(0, at)), seconds = Number(item.substr(at + 1));
      if (!pulses || !seconds) return std::nullopt;
      steps.push_back({*pulses, *seconds});
    }
    if (steps.empty()) return std::nullopt;
    return Steps(std::move(steps));
  }
  return std::nullopt;
}

double SpeedScript::PulsesAt(double t) const {
  t = std::max(t, 0.0);
  switch (kind_) {
    case Kind::kConstant:
      return from_;
    case Kind::kRamp:
      // A zero-length ramp jumps straight to its end rate.
      if (seconds_ <= 0 || t >= seconds_) return to_;
      return from_ + (to_ - from_) * (t / seconds_);
    case Kind::kSteps: {
      double start = 0;
      for (const auto& step : steps_) {
        // Each step covers [start, start + seconds): with '2@5,4@5', t = 4.9 gives 2 and t = 5
        // gives 4.
        if (t < start + step.seconds) return step.pulses;
        start += step.seconds;
      }
      return steps_.back().pulses;
    }
  }
  return 0;
}

double SpeedScript::PulseCountAt(double t) const {
  t = std::max(t, 0.0);
  switch (kind_) {
    case Kind::kConstant:
      return from_ * t;
    case Kind::kRamp: {
      if (seconds_ <= 0) return to_ * t;
      const double ramp = std::min(t, seconds_);
      // Area under the ramp up to min(t, seconds): 0 to 6 over 10 s at t = 10 gives 6 * 100 / 20 =
      // 30 pulses, plus 6 per second after that.
      const double during = from_ * ramp + (to_ - from_) * ramp * ramp / (2 * seconds_);
      return during + to_ * std::max(t - seconds_, 0.0);
    }
    case Kind::kSteps: {
      double count = 0, start = 0;
      for (const auto& step : steps_) {
        // Clamping counts only the part of each step that lies before t; time past the last step
        // runs at its rate.
        const double in_step = std::clamp(t - start, 0.0, step.seconds);
        count += step.pulses * in_step;
        start += step.seconds;
      }
      return count + steps_.back().pulses * std::max(t - start, 0.0);
    }
  }
  return 0;
}

}  // namespace vantrel::sensor_sim
