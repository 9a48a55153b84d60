// The stand-in sensor over Bluetooth LE: a FakeBluez whose writes go to the protocol engine.
// Each write is one request (its line end, if any, taken off) or, while flashing, raw firmware
// bytes; each answer comes back as one reply notification. While the engine streams, a thread
// of its own notifies a data line every `data_interval`. A link that goes restarts the sensor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vantrel/sensor_sim/fake_bluez.h"
#include "vantrel/sensor_sim/sensor_engine.h"

namespace vantrel::sensor_sim {

struct BleSimOptions {
  EngineOptions engine = [] {
    EngineOptions e;
    e.ota_chunk_size = 512;
    return e;
  }();
  FakeBluez::Options bluez;
  std::chrono::milliseconds data_interval{20};
};

class BleSensorSim {
 public:
  BleSensorSim(const std::string& bus_address, BleSimOptions options = {});
  ~BleSensorSim();
  BleSensorSim(const BleSensorSim&) = delete;
  BleSensorSim& operator=(const BleSensorSim&) = delete;

  SensorEngine& Engine() { return engine_; }
  FakeBluez& Bluez() { return *bluez_; }
  size_t DataLinesSent() const { return data_lines_.load(); }

 private:
  std::vector<FakeBluez::Bytes> OnWrite(const FakeBluez::Bytes& request);
  void StreamThread();
  double Now() const;

  SensorEngine engine_;
  const std::chrono::milliseconds data_interval_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::string ota_buffer_;  // bus thread only
  std::atomic<size_t> data_lines_{0};
  std::mutex stop_mutex_;  // guards stop_
  std::condition_variable stop_signal_;
  bool stop_ = false;
  std::unique_ptr<FakeBluez> bluez_;
  std::thread stream_thread_;
};

}  // namespace vantrel::sensor_sim
