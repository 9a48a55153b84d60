// A stand-in BlueZ on a private bus, answering as BlueZ 5.66 does: adapter hci0, the sensor's
// device with the UART-style service (6E400001) and its write (02), reply (03) and data (04)
// characteristics, exported with an object manager. Writes to 02 go to a responder whose answers
// are notified on 03; data lines are notified on 04. As BlueZ: discovery sessions and filters per
// client (ended when the client leaves the bus), `Connected` and later `ServicesResolved` in
// separate signals, an `MTU` on every characteristic while linked with write commands longer
// than MTU - 3 refused, every GATT method present; a write of a given type is sent whatever the
// flags (without a type the flags choose; none fits: NotSupported), reads are not refused by the
// flags, StopNotify without a session fails, the GATT objects stay after a disconnect.
// `Disconnect` answers once its disconnect timer has run (a device not connected: at once,
// cancelling a pending `Connect`), and `Connect` can be made to answer late or fail.
// Faults: radio off, device hidden, link dropped, writes swallowed.
//
// Runs its own bus connection and event-loop thread; every change of the exported objects runs on
// that thread. Test controls reach it as signals sent to it alone from a connection of their own,
// so nothing but BlueZ's own objects is exported under "org.bluez". When the bus goes away the
// stand-in stops quietly; later controls throw.
#pragma once

#include <chrono>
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
    uint16_t mtu = 517;  // the link's negotiated MTU
    // From `Connected` to `ServicesResolved`.
    std::chrono::milliseconds service_discovery_delay{20};
    // BlueZ's disconnect timer: a connected device's `Disconnect` drops the link and answers
    // after this.
    std::chrono::milliseconds disconnect_delay{2000};
    // While discovering, every visible device is heard again this often.
    std::chrono::milliseconds advertise_interval{200};
    // Called on the fake's bus thread when the sensor's link comes up (true) or goes (false).
    std::function<void(bool)> on_link;
  };

  FakeBluez(const std::string& bus_address, Options options, Responder responder);
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  void SetPowered(bool powered);
  // Hiding removes the device object (a connected central sees it vanish); shown again, it is
  // heard at the next advertisement.
  void SetDeviceVisible(bool visible);
  // Connected turns false and the GATT objects go away.
  void DropLink();
  // The next `count` writes are acknowledged and never answered.
  void SwallowWrites(int count);
  // Drop the link when the n-th write from now arrives (1 = the next one), before answering it.
  void DropLinkOnWrite(int n);
  // The MTU of links from now on (and of the current one, signalled).
  void SetMtu(uint16_t mtu);
  // The next `count` Connect calls of the sensor answer after `delay`: with the link up then, or
  // with `fail`, org.bluez.Error.Failed. A Disconnect meanwhile cancels such a call.
  void DelayConnects(int count, std::chrono::milliseconds delay, bool fail);
  // Every visible device is heard `times` times at once (while discovering).
  void Advertise(int times);
  void NotifyReply(const Bytes& value);
  void NotifyData(const Bytes& value);

  bool IsConnected() const;
  bool IsDataNotifying() const;
  std::vector<Bytes> Writes() const;
  std::vector<std::string> WriteTypes() const;  // the "type" option of every write
  int ConnectCalls() const;     // Connect calls of the sensor so far
  int DisconnectCalls() const;  // Disconnect calls of the sensor so far
  // The unique bus names of the clients holding a discovery session.
  std::vector<std::string> DiscoveryClients() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::sensor_sim
