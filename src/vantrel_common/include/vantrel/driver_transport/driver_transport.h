// The byte link between the program and the sensor. VantrelDriver speaks the sensor's text
// protocol through it; WinBLETransport ("GATT") and WinSerialTransport ("WIRED") implement it.
// A transport object serves one connection: after Disconnect it is not connected again, but
// Connect may be called again after an attempt that returned false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vantrel/qv_api/records.h"

namespace vantrel::driver_transport {

class DriverTransport {
 public:
  // Receives the raw bytes of each streamed data line, on the transport's own thread, never
  // with the driver's locks held. Must not call back into the transport.
  using DataCallback = std::function<void(const std::vector<uint8_t>&)>;

  // Releases everything; a still connected transport is disconnected first.
  virtual ~DriverTransport() = default;

  // "GATT" or "WIRED": part of the protocol (stream mode word, firmware chunk size).
  virtual std::string GetName() const = 0;

  // Cheap atomic reads, safe from any thread. IsRunning turns false on its own when the link
  // fails; IsConnected: requests may be sent.
  virtual bool IsConnected() const = 0;
  virtual bool IsRunning() const = 0;

  // Blocks until the link is ready (true) or has definitely failed (false). Stores `on_data`.
  virtual bool Connect(DataCallback on_data) = 0;

  // The Bluetooth radio is on (serial: always false).
  virtual bool IsBLEEnabled() = 0;

  // Closes the link, stops the transport's threads, releases its resources; afterwards both
  // flags are false and on_data is no longer called. Safe when nothing is connected and when
  // called twice.
  virtual void Disconnect() = 0;

  // Sends one request and, when a reply is expected, waits for exactly one reply, which
  // replaces `*reply` (when non-null). OK when the exchange completed; ERR_COMM when the link
  // is down, the write failed or no reply came in time. Blocking; one exchange at a time.
  virtual QV_API::DeviceReplyCode SendCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                                              bool expect_reply, bool append_newline) = 0;

 protected:
  DriverTransport() = default;
  DriverTransport(const DriverTransport&) = delete;
  DriverTransport& operator=(const DriverTransport&) = delete;
};

}  // namespace vantrel::driver_transport
