// A stand-in BlueZ on a private bus: adapter hci0, the sensor's device with the UART-style
// service (6E400001) and its write (02), reply (03) and data (04) characteristics, exported
// with an object manager as BlueZ does. Writes to 02 go to a responder whose answers are
// notified on 03; data lines are notified on 04. Faults: radio off, device hidden, link
// dropped, writes swallowed. Runs its own bus connection and event-loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::sensor_sim {

class FakeBluez {
 public:
  using Bytes = std::vector<uint8_t>;
  // Answers one written request with zero or more reply notifications.
  using Responder = std::function<std::vector<Bytes>(const Bytes& request)>;

  struct Options {
    bool adapter = true;
    bool powered = true;
    std::string device_name = "Vantrel-0042";
    std::vector<std::string> other_devices;  // advertised too, never the sensor
    bool data_characteristic = true;
    // Called on the fake's bus thread when the sensor's link comes up (true) or goes (false).
    std::function<void(bool)> on_link;
  };

  FakeBluez(const std::string& bus_address, Options options, Responder responder);
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  void SetPowered(bool powered);
  // Hiding removes the device object (a connected central sees it vanish); shown again, it is
  // found by the next discovery.
  void SetDeviceVisible(bool visible);
  // Connected turns false and the GATT objects go away.
  void DropLink();
  // The next `count` writes are acknowledged and never answered.
  void SwallowWrites(int count);
  // Drop the link when the n-th write from now arrives (1 = the next one), before answering it.
  void DropLinkOnWrite(int n);
  void NotifyReply(const Bytes& value);
  void NotifyData(const Bytes& value);

  bool IsConnected() const;
  bool IsDataNotifying() const;
  std::vector<Bytes> Writes() const;
  std::vector<std::string> WriteTypes() const;  // the "type" option of every write

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::sensor_sim
