// A check of tests/tsan.supp, run by scripts/tsan.sh: a handler of ours runs on sdbus-c++'s
// event-loop thread (library frames beneath it, as the Bluetooth LE handlers do) and writes a
// value the main thread writes too, without a lock. ThreadSanitizer must report that race with
// the suppressions in force; naming a whole library there would hide it.
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "vantrel/sensor_sim/private_dbus.h"

namespace {

int shared_value = 0;  // the race: written by both threads, never guarded

void OnPing() { shared_value = 1; }  // on the library's event-loop thread

}  // namespace

int main() {
  using namespace std::chrono_literals;
  vantrel::sensor_sim::PrivateDbus bus;
  auto sender = sdbus::createSessionBusConnectionWithAddress(bus.Address());
  sender->requestName("vantrel.check");
  auto object = sdbus::createObject(*sender, "/check");
  object->registerSignal("Ping").onInterface("vantrel.Check");
  object->finishRegistration();

  auto receiver = sdbus::createSessionBusConnectionWithAddress(bus.Address());
  auto proxy = sdbus::createProxy(*receiver, "vantrel.check", "/check");
  proxy->uponSignal("Ping").onInterface("vantrel.Check").call([] { OnPing(); });
  proxy->finishRegistration();
  receiver->enterEventLoopAsync();

  object->emitSignal("Ping").onInterface("vantrel.Check");
  std::this_thread::sleep_for(1s);  // the handler has run by now; nothing orders it before this
  shared_value = 2;

  receiver->leaveEventLoop();
  std::printf("value %d\n", shared_value);
  return 0;
}
