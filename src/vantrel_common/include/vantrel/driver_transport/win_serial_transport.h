// DriverTransport over the sensor's USB serial port ("WIRED"). The sensor answers each request
// with one frame: three ASCII digits giving the payload length, ':', the payload, "\n". The
// stream is polled: while idle the I/O thread repeats the remembered stream-on request and
// hands each answer to on_data. All port traffic runs on the I/O thread; SendCommand queues a
// request and waits for the thread to complete it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/driver_transport/driver_transport.h"
#include "vantrel/platform/serial_port.h"

namespace vantrel::driver_transport {

// Waits of the transport; tests shorten them.
struct SerialTiming {
  std::chrono::milliseconds connect_limit{1000};  // port retries within one Connect
  std::chrono::milliseconds connect_retry{100};
  std::chrono::milliseconds settle{250};          // after opening the port
  std::chrono::milliseconds frame_limit{2000};    // reading one reply frame
  std::chrono::milliseconds send_limit{3000};     // one SendCommand exchange
  std::chrono::milliseconds command_wait{5};      // I/O thread waiting for a command
  std::chrono::milliseconds poll_pause{10};       // after each stream poll
  std::chrono::milliseconds idle_pause{100};      // idle without a stream
};

enum class SerialFrameStatus { kOk, kHeaderReadFailed, kBadHeader, kBadLength, kReadFailed, kMissingNewline };
// Fills exactly `size` bytes, or returns false.
using SerialByteReader = std::function<bool(uint8_t* data, size_t size)>;
// One reply frame through `read`: three length digits, ':', the payload (into `payload`), "\n".
SerialFrameStatus ReadSerialFrame(const SerialByteReader& read, std::vector<uint8_t>& payload);

class WinSerialTransport final : public DriverTransport {
 public:
  // Candidate port names, in order of preference.
  using PortFinder = std::function<std::vector<std::string>()>;

  // The sensor's USB ids; $VANTREL_SERIAL_PORT names a port explicitly.
  static std::vector<std::string> FindPort();

  explicit WinSerialTransport(PortFinder finder = &WinSerialTransport::FindPort, SerialTiming timing = {});
  ~WinSerialTransport() override;

  std::string GetName() const override { return "WIRED"; }
  bool IsConnected() const override { return connected_.load(); }
  bool IsRunning() const override { return running_.load(); }
  bool Connect(DataCallback on_data) override;
  bool IsBLEEnabled() override { return false; }
  void Disconnect() override;
  QV_API::DeviceReplyCode SendCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                                      bool expect_reply, bool append_newline) override;

  // The opened port's name (empty before the first open).
  std::string PortName() const;

 private:
  // One request handed from SendCommand to the I/O thread. The reply stays here and is copied
  // into the caller's vector only when SendCommand returns OK, so a late reply never reaches a
  // caller that stopped waiting.
  struct PendingCommand {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> reply;
    bool done = false;  // under queue_mutex_
    std::condition_variable completion;
    bool append_newline = false;
  };

  bool OpenPort();
  bool ReadLine(uint8_t* data, size_t size, std::chrono::milliseconds limit,
                std::chrono::steady_clock::time_point frame_start);
  bool ReadFrame(std::vector<uint8_t>& reply);
  bool WriteRequest(const std::vector<uint8_t>& bytes);
  // Drops received bytes: those on the port and those read ahead into the buffer.
  void DiscardInput();
  void IoThread();
  void RememberStreamRequest(const std::vector<uint8_t>& bytes);
  void Pause(std::chrono::milliseconds duration);
  void WakeWaitersLocked();

  const PortFinder finder_;
  const SerialTiming timing_;

  std::string port_name_;        // written by OpenPort on the connecting thread
  bool log_no_device_ = false;   // set by Connect, read and cleared by OpenPort
  std::unique_ptr<platform::SerialPort> port_;  // used only by the I/O thread while it runs
  // Bytes read from the port but not yet taken by ReadLine (I/O thread only): one read
  // usually brings a whole reply frame.
  std::vector<uint8_t> rx_ = std::vector<uint8_t>(1024);
  size_t rx_begin_ = 0;
  size_t rx_end_ = 0;

  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};

  // stop_mutex_ guards the once-only teardown.
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_in_progress_ = false;
  bool stop_done_ = false;

  std::thread io_thread_;

  // queue_mutex_ guards queue_, current_ and every PendingCommand::done; never held during I/O.
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::shared_ptr<PendingCommand>> queue_;
  std::shared_ptr<PendingCommand> current_;

  std::vector<uint8_t> stream_request_;  // I/O thread only; empty when not streaming
  DataCallback on_data_;
};

}  // namespace vantrel::driver_transport
