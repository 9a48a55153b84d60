// The shared system-bus connection for BlueZ.
#include "bluez_bus.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vantrel::platform::bluez {
namespace {

constexpr std::chrono::seconds kDaemonCallTimeout{5};

}  // namespace

Bus::Bus() : connection_(sdbus::createSystemBusConnection()) {
  // The owner is followed from before it is first asked: the bus thread handles the signals and
  // the answer in the order the daemon sent them, so the last one handled is the current owner.
  owner_slot_ = connection_->addMatch(
      std::string("type='signal',sender='") + kDaemon + "',interface='" + kDaemon +
          "',member='NameOwnerChanged',arg0='" + kService + "'",
      [this](sdbus::Message& m) {
        try {
          std::string name, old_owner, new_owner;
          m >> name >> old_owner >> new_owner;
          if (m.getSender() == kDaemon && name == kService) SetOwner(new_owner);
        } catch (const sdbus::Error&) {
        }
      });
  daemon_proxy_ = sdbus::createProxy(*connection_, kDaemon, kDaemonPath);
  auto ask = daemon_proxy_->createMethodCall(kDaemon, "GetNameOwner");
  ask << std::string(kService);
  daemon_proxy_->callMethod(
      ask,
      [this](sdbus::MethodReply& reply, const sdbus::Error* error) {
        try {
          std::string owner;
          if (!error) reply >> owner;
          else if (error->getName() != "org.freedesktop.DBus.Error.NameHasNoOwner") return;
          SetOwner(owner);
        } catch (const sdbus::Error&) {
        }
      },
      kDaemonCallTimeout);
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

void Bus::SetOwner(std::string owner) {
  std::lock_guard<std::mutex> lock(owner_mutex_);
  owner_ = std::move(owner);
}

bool Bus::FromBluez(const sdbus::Message& m) {
  const std::string sender = m.getSender();
  std::lock_guard<std::mutex> lock(owner_mutex_);
  return !owner_.empty() && sender == owner_;
}

sdbus::Slot Bus::AddBluezMatch(const std::string& interface, const std::string& member, const std::string& extra,
                               std::function<void(sdbus::Message&)> handler) {
  return connection_->addMatch(SignalMatch(interface, member, extra),
                               [this, handler = std::move(handler)](sdbus::Message& m) {
                                 if (FromBluez(m)) handler(m);
                               });
}

sdbus::MethodReply CallAndWait(sdbus::IProxy& proxy, const sdbus::MethodCall& call, std::chrono::milliseconds timeout) {
  // The waiter's lock is a leaf: copying a reply takes the connection's lock, which the bus
  // thread holds while it runs the handler below, so no reply is touched under it.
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
        std::optional<sdbus::MethodReply> kept;
        std::optional<sdbus::Error> failed;
        if (error) failed = *error;
        else kept = reply;
        {
          std::lock_guard<std::mutex> lock(w->mutex);
          w->reply.swap(kept);
          w->error.swap(failed);
          w->done = true;
        }
        w->done_signal.notify_all();
      },
      timeout);
  std::optional<sdbus::MethodReply> reply;
  std::optional<sdbus::Error> error;
  {
    std::unique_lock<std::mutex> lock(w->mutex);
    // The bus answers a call it timed out itself; the margin only covers a bus thread that is gone.
    if (!w->done_signal.wait_for(lock, timeout + std::chrono::milliseconds(500), [&] { return w->done; })) {
      lock.unlock();
      pending.cancel();
      throw sdbus::Error("org.freedesktop.DBus.Error.Timeout", "No reply in time");
    }
    reply.swap(w->reply);  // moves the message's handle only
    error.swap(w->error);
  }
  if (error) throw *error;
  return std::move(*reply);
}

bool IsTimeout(const sdbus::Error& e) {
  return e.getName() == "org.freedesktop.DBus.Error.Timeout" || e.getName() == "org.freedesktop.DBus.Error.NoReply";
}

std::string SignalMatch(const std::string& interface, const std::string& member, const std::string& extra) {
  std::string rule = std::string("type='signal',sender='") + kService + "',interface='" + interface + "',member='" + member + "'";
  if (!extra.empty()) rule += "," + extra;
  return rule;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace vantrel::platform::bluez
