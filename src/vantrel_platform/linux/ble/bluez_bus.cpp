// The shared system-bus connection for BlueZ.
#include "bluez_bus.h"

#include <algorithm>
#include <cctype>

namespace vantrel::platform::bluez {

Bus::Bus() : connection_(sdbus::createSystemBusConnection()) {
  loop_ = std::thread([connection = connection_.get()] {
    try {
      connection->enterEventLoop();
    } catch (const sdbus::Error&) {
      // The bus is gone (the daemon ended); calls on the connection now fail.
    }
  });
}

Bus::~Bus() {
  connection_->leaveEventLoop();
  loop_.join();
}

ManagedObjects Bus::GetManagedObjects(std::chrono::milliseconds timeout) {
  auto proxy = sdbus::createProxy(*connection_, kService, "/");
  ManagedObjects objects;
  proxy->callMethod("GetManagedObjects").onInterface(kObjectManagerIface).withTimeout(timeout).storeResultsTo(objects);
  return objects;
}

std::string SignalMatch(const std::string& interface, const std::string& member, const std::string& extra) {
  std::string rule = "type='signal',interface='" + interface + "',member='" + member + "'";
  if (!extra.empty()) rule += "," + extra;
  return rule;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace vantrel::platform::bluez
