// DriverTransport over Bluetooth LE ("GATT"): scans for an advertised name beginning with
// "Vantrel", opens the device, finds the UART-style service 6E400001 and subscribes to its reply
// (6E400003) and data (6E400004) characteristics; requests go to 6E400002, written without
// response. No thread of its own: the platform's callback threads run the handlers, Connect and
// SendCommand block the caller on condition variables. OS calls go through platform::BleCentral.
#pragma once

#include <chrono>
#include <memory>

#include "vantrel/driver_transport/driver_transport.h"
#include "vantrel/platform/ble_central.h"

namespace vantrel::driver_transport {

struct WinBLETransportTimeouts {
  std::chrono::milliseconds connect{10000};  // scan, open and GATT set-up
  std::chrono::milliseconds write{30000};    // one request write
  std::chrono::milliseconds reply{30000};    // the reply, counted from the finished write
  std::chrono::milliseconds radio_query{2000};
  // While the radio is off (or absent), radio checks come no closer than this, so that a caller
  // that retries at once does not spin a core.
  std::chrono::milliseconds radio_recheck{1000};
};

class WinBLETransport final : public DriverTransport {
 public:
  explicit WinBLETransport(std::shared_ptr<platform::BleCentral> central = platform::CreateBleCentral(),
                           WinBLETransportTimeouts timeouts = {});
  // Disconnects, then waits for an advertisement handler still opening a device (bounded by
  // the connect time-outs), so that no handler or scan thread runs on after it.
  ~WinBLETransport() override;

  std::string GetName() const override { return "GATT"; }
  bool IsConnected() const override;
  bool IsRunning() const override;
  bool Connect(DataCallback on_data) override;
  bool IsBLEEnabled() override;
  void Disconnect() override;
  QV_API::DeviceReplyCode SendCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                                      bool expect_reply, bool append_newline) override;

  // Reply notifications waiting for a request (a few at most).
  size_t QueuedReplies() const;

  struct State;  // shared with the platform's callbacks, which may outlive a call

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantrel::driver_transport
