// Internals shared by the BlueZ central and device: the bus connection with its event-loop
// thread, BlueZ names, and a guard that keeps callbacks from running after their owner closed.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::platform::bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapterIface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceIface = "org.bluez.Device1";
inline constexpr const char* kServiceIface = "org.bluez.GattService1";
inline constexpr const char* kCharacteristicIface = "org.bluez.GattCharacteristic1";
inline constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
// The bus daemon: its name, which is also its interface, and its object.
inline constexpr const char* kDaemon = "org.freedesktop.DBus";
inline constexpr const char* kDaemonPath = "/org/freedesktop/DBus";

using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, Interfaces>;

// One connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS honoured), its event loop running
// on a thread of its own. Throws sdbus::Error when there is no bus. When the bus goes away the
// loop ends quietly (the library's own loop thread would end the process) and later calls fail
// with sdbus::Error.
//
// Any client of the system bus may emit signals, and one addressed to us passes every match
// rule: BlueZ's signals are taken only from the current owner of "org.bluez", which the bus
// thread follows through the bus daemon's NameOwnerChanged.
class Bus {
 public:
  Bus();
  ~Bus();
  sdbus::IConnection& Connection() { return *connection_; }
  ManagedObjects GetManagedObjects(std::chrono::milliseconds timeout);
  // The bus daemon's object, for calls to the daemon itself.
  sdbus::IProxy& Daemon() { return *daemon_proxy_; }

  // Runs `handler` on the bus thread for each signal of BlueZ matching the rule SignalMatch
  // builds; signals from any other sender are dropped. The slot must go before the bus.
  sdbus::Slot AddBluezMatch(const std::string& interface, const std::string& member, const std::string& extra,
                            std::function<void(sdbus::Message&)> handler);

 private:
  bool FromBluez(const sdbus::Message& m);
  void SetOwner(std::string owner);

  std::unique_ptr<sdbus::IConnection> connection_;
  std::mutex owner_mutex_;  // guards owner_
  std::string owner_;       // unique name of "org.bluez"'s owner; empty while nobody owns it
  sdbus::Slot owner_slot_;
  std::unique_ptr<sdbus::IProxy> daemon_proxy_;
  std::thread loop_;
};

// Calls a method and waits up to `timeout` for its reply, which the bus thread reads. A blocking
// sdbus call from another thread reads the socket itself and can leave signals that came with
// its reply unhandled until the next message arrives (sdbus-c++ 1.2); a link-lost signal must
// not wait for that. Throws sdbus::Error (org.freedesktop.DBus.Error.Timeout after the time).
// Never called on the bus thread.
sdbus::MethodReply CallAndWait(sdbus::IProxy& proxy, const sdbus::MethodCall& call, std::chrono::milliseconds timeout);

template <class... Args>
sdbus::MethodReply Call(sdbus::IProxy& proxy, const char* interface, const char* method,
                        std::chrono::milliseconds timeout, const Args&... args) {
  auto call = proxy.createMethodCall(interface, method);
  if constexpr (sizeof...(Args) > 0) (call << ... << args);
  return CallAndWait(proxy, call, timeout);
}

// The call's time ran out: ours (CallAndWait) or the bus's.
bool IsTimeout(const sdbus::Error& e);

// "type='signal',sender='org.bluez',interface=...,member=..." with the given extra terms.
std::string SignalMatch(const std::string& interface, const std::string& member, const std::string& extra);

// Keeps a callback from running after its owner has closed: Run holds the lock for the call,
// Close takes it, so once Close has returned no callback runs or will run. Recursive so that a
// callback may close its owner.
class CallbackGuard {
 public:
  template <class F>
  void Run(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (open_) f();
  }
  void Close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    open_ = false;
  }

 private:
  std::recursive_mutex mutex_;
  bool open_ = true;
};

// Lower-case copy (BlueZ reports UUIDs in lower case; callers may not).
std::string Lower(std::string text);

}  // namespace vantrel::platform::bluez
