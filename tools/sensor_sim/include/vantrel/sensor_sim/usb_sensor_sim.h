// The stand-in sensor on a pseudo-terminal, speaking the USB link: one request line in, one
// length-framed reply out ("NNN:" payload "\n"). Faults can be injected so clients reach their
// error paths. One thread serves the pty; the engine holds the protocol state.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vantrel/sensor_sim/sensor_engine.h"

namespace vantrel::sensor_sim {

enum class UsbFault {
  kStall,           // the reply is not sent at all
  kBadHeader,       // the fourth header byte is ';' in place of ':'
  kMissingNewline,  // the byte after the payload is 'X' in place of "\n"
  kDropLink,        // the sensor is pulled before it replies: its side of the pty closes
  kDelay,           // the reply is sent late (UsbSensorSim::kDelay)
};

class UsbSensorSim {
 public:
  static constexpr std::chrono::milliseconds kDelay{300};

  explicit UsbSensorSim(EngineOptions options = {});
  ~UsbSensorSim();
  UsbSensorSim(const UsbSensorSim&) = delete;
  UsbSensorSim& operator=(const UsbSensorSim&) = delete;

  // Opens a pty pair and starts serving it. False (with errno set) when no pty can be had.
  bool Start();
  // The device path a client opens (the pty's slave side), e.g. /dev/pts/7.
  std::string PortPath() const;
  bool IsPlugged() const;

  // Pulls the sensor: stops serving and closes the pty; clients see a hang-up.
  void Unplug();
  // Plugs it in again on a fresh pty (a new path); the sensor restarts.
  bool Replug();

  // The next `count` replies (data lines included) get `fault`.
  void InjectFault(UsbFault fault, int count = 1);
  // The reply to the (skip + 1)-th request starting with `request_prefix` from now on gets
  // `fault`. Firmware chunks count as requests "<firmware chunk>".
  void InjectFaultAt(UsbFault fault, std::string request_prefix, int skip = 0);
  // The next reply to a request starting with `request_prefix` (any request when empty) has
  // `payload` in place of the sensor's own answer.
  void OverrideNextReply(std::string payload, std::string request_prefix = "");

  // Paces the link at `baud` (8N1: ten bits a byte, about 87 us at 115200): a request is
  // answered once its bytes would have arrived, and replies leave at that rate, in pieces of
  // about a millisecond. 0 (the default) is a pty's full speed.
  void SetBaudRate(int baud) { baud_ = baud; }

  // Called on the serving thread with each reply's payload once its last byte is written
  // (benchmarks time the sample's way through the program with it). Set before Start.
  void SetReplyObserver(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }

  SensorEngine& Engine() { return engine_; }
  size_t FramesSent() const { return frames_sent_.load(); }

 private:
  void Serve();
  void ProcessInput(std::string& buffer);
  // False when the link was dropped.
  bool SendReply(std::string payload, const std::string& request);
  bool WriteAll(const std::string& bytes);
  bool WritePaced(const std::string& bytes);
  // False when stopped while waiting.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  std::chrono::nanoseconds ByteTime() const;
  void CloseFds();
  double Now() const;

  SensorEngine engine_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> frames_sent_{0};
  std::atomic<int> baud_{0};
  std::function<void(const std::string&)> observer_;
  int stop_fd_ = -1;  // eventfd that wakes Serve to stop

  // link_mutex_ guards the fds and the path while the thread is not running; the thread owns
  // them while it runs.
  mutable std::mutex link_mutex_;
  int master_fd_ = -1;
  int slave_fd_ = -1;
  std::string path_;

  // fault_mutex_ guards faults_ and override_.
  std::mutex fault_mutex_;
  std::deque<UsbFault> faults_;
  struct TargetedFault {
    UsbFault fault;
    std::string prefix;
    int skip;
  };
  std::deque<TargetedFault> targeted_;
  std::deque<std::pair<std::string, std::string>> overrides_;  // (request prefix, payload)
};

}  // namespace vantrel::sensor_sim
