// A private dbus-daemon for one test: started with a session-type configuration in a temporary
// folder, its address put into DBUS_SYSTEM_BUS_ADDRESS, stopped and removed on destruction.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vantrel::sensor_sim {

class PrivateDbus {
 public:
  PrivateDbus();  // throws std::runtime_error when the daemon does not come up within 5 s
  ~PrivateDbus();
  PrivateDbus(const PrivateDbus&) = delete;
  PrivateDbus& operator=(const PrivateDbus&) = delete;

  const std::string& Address() const { return address_; }

 private:
  void Stop();
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace vantrel::sensor_sim
