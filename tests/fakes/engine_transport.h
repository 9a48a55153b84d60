// A DriverTransport answered synchronously by the stand-in sensor's protocol engine, with the
// name, radio state and failures a test sets. Stands in for a "GATT" link where no Bluetooth
// stack is needed; requests and data lines go straight through the engine.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/driver_transport/driver_transport.h"
#include "vantrel/sensor_sim/sensor_engine.h"

namespace vantrel::fakes {

class EngineTransport final : public driver_transport::DriverTransport {
 public:
  EngineTransport(sensor_sim::SensorEngine& engine, std::string name) : engine_(engine), name_(std::move(name)) {}

  std::string GetName() const override { return name_; }
  bool IsConnected() const override { return connected_; }
  bool IsRunning() const override { return running_; }
  bool Connect(DataCallback on_data) override {
    ++connect_calls;
    if (!connect_result) return false;
    std::lock_guard lock(mutex_);
    on_data_ = std::move(on_data);
    connected_ = running_ = true;
    return true;
  }
  bool IsBLEEnabled() override { return radio_on; }
  void Disconnect() override {
    std::lock_guard lock(mutex_);
    connected_ = running_ = false;
    on_data_ = nullptr;
  }
  QV_API::DeviceReplyCode SendCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply, bool,
                                      bool) override {
    if (!connected_ || fail_sends) return QV_API::ERR_COMM;
    std::string answer;
    const std::string text(request.begin(), request.end());
    std::function<bool(const std::string&, std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_request_;
    }
    // The hook may answer in the sensor's place (or block, or fail the link first).
    if (!hook || !hook(text, answer)) {
      if (engine_.InOtaData()) {
        answer = engine_.HandleOtaChunk(text);
      } else {
        answer = engine_.HandleLine(text, 0).value_or("");
      }
    }
    if (!connected_) return QV_API::ERR_COMM;
    if (reply != nullptr) reply->assign(answer.begin(), answer.end());
    return QV_API::OK;
  }

  // Called with each request before the sensor sees it; returning true answers it with `answer`.
  void OnRequest(std::function<bool(const std::string& request, std::string& answer)> hook) {
    std::lock_guard lock(mutex_);
    on_request_ = std::move(hook);
  }

  // Delivers one data line as the link's notification thread would.
  void Push(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (on_data_) on_data_(std::vector<uint8_t>(line.begin(), line.end()));
  }
  // The link fails on its own.
  void Fail() { running_ = false; }

  std::atomic<bool> radio_on{true};
  std::atomic<bool> connect_result{true};
  std::atomic<bool> fail_sends{false};
  std::atomic<int> connect_calls{0};

 private:
  sensor_sim::SensorEngine& engine_;
  const std::string name_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> running_{false};
  std::mutex mutex_;  // guards on_data_, on_request_
  DataCallback on_data_;
  std::function<bool(const std::string&, std::string&)> on_request_;
};

}  // namespace vantrel::fakes
