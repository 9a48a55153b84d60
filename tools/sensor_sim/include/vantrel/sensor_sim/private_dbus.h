// A private dbus-daemon for one test: started with a session-type configuration in a temporary
// folder, its address put into DBUS_SYSTEM_BUS_ADDRESS, stopped and removed on destruction.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vantrel::sensor_sim {

// Ways to make the Bluetooth service misbehave the way a real system bus can.
struct PrivateDbusOptions {
  // A service file for "org.bluez" with this Exec line, so that the bus starts it on demand
  // ("{dir}" stands for Dir()). Empty: "org.bluez" cannot be started by the bus.
  std::string bluez_exec;
  bool deny_bluez = false;  // messages to "org.bluez" refused by the bus's policy
  // The bus's limit for a started service to take its name, in ms (its "service_start_timeout";
  // 0: the daemon's 25 s). A service that never takes it fails with Error.TimedOut then.
  int service_start_timeout_ms = 0;
};

class PrivateDbus {
 public:
  // Throws std::runtime_error when the daemon does not come up within 5 s.
  explicit PrivateDbus(const PrivateDbusOptions& options = {});
  ~PrivateDbus();
  PrivateDbus(const PrivateDbus&) = delete;
  PrivateDbus& operator=(const PrivateDbus&) = delete;

  const std::string& Address() const { return address_; }
  const std::filesystem::path& Dir() const { return dir_; }  // removed with the daemon

 private:
  void Stop();
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace vantrel::sensor_sim
