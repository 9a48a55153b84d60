// The stand-in sensor the end-to-end tests play: firmware the program accepts, standing still.
#pragma once

#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::e2e {

inline sensor_sim::EngineOptions SensorOptions() {
  sensor_sim::EngineOptions options;
  options.identity.firmware_version = "3.1.2";
  return options;
}

}  // namespace vantrel::e2e
