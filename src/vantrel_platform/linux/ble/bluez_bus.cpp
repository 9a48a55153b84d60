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
  auto reply = Call(*proxy, kObjectManagerIface, "GetManagedObjects", timeout);
  reply >> objects;
  return objects;
}

sdbus::MethodReply CallAndWait(sdbus::IProxy& proxy, const sdbus::MethodCall& call, std::chrono::milliseconds timeout) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::optional<sdbus::MethodReply> reply;
    std::optional<sdbus::Error> error;
  };
  auto w = std::make_shared<Waiter>();
  auto pending = proxy.callMethod(
      call,
      [w](sdbus::MethodReply& reply, const sdbus::Error* error) {
        {
          std::lock_guard<std::mutex> lock(w->mutex);
          if (error) w->error = *error;
          else w->reply = reply;
          w->done = true;
        }
        w->done_signal.notify_all();
      },
      timeout);
  std::unique_lock<std::mutex> lock(w->mutex);
  // The bus answers a call it timed out itself; the margin only covers a bus thread that is gone.
  if (!w->done_signal.wait_for(lock, timeout + std::chrono::milliseconds(500), [&] { return w->done; })) {
    lock.unlock();
    pending.cancel();
    throw sdbus::Error("org.freedesktop.DBus.Error.Timeout", "No reply in time");
  }
  if (w->error) throw *w->error;
  return *w->reply;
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
