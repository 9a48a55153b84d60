/*
 * Drives one virtual X360 target through a bus client. Connect opens the bus, configures the
 * target and creates it, releasing everything if any step fails. SendReport converts each report
 * to an X360 state and emits only the changes from the last state that was sent. connected_,
 * client_ and last_ are all guarded by mutex_.
 */
#include "vantrel/gamepad/vigem_x360_target.h"

#include "vantrel/common/logger.h"

namespace vantrel::virtual_gamepad_interface {

void ViGEmX360Target::ReleaseLocked() {
  client_.reset();  // destroys a created device and closes the bus
  last_ = {};
}

bool ViGEmX360Target::Connect() {
  std::lock_guard lock(mutex_);
  // Connecting again while already connected just returns true.
  if (connected_) return true;
  // Any client left from an earlier attempt is dropped before a new one opens.
  ReleaseLocked();
  // Allocating a client cannot fail here; opening the bus is the connect.
  client_ = bus_->Connect();
  if (!client_) {
    GetLogger()->error("Failed to connect to ViGEmBus");
    GetLogger()->error("Failed to connect to virtual controller interface");
    return false;
  }
  if (!client_->Configure()) {
    GetLogger()->error("Failed to allocate X360 target");
    GetLogger()->error("Failed to connect to virtual controller target");
    ReleaseLocked();
    return false;
  }
  if (!client_->Create()) {
    GetLogger()->error("Failed to add X360 target");
    GetLogger()->error("Failed to connect to virtual controller target");
    ReleaseLocked();
    return false;
  }
  GetLogger()->info("Virtual Controller Initilized");
  connected_ = true;
  return true;
}

void ViGEmX360Target::Disconnect() {
  std::lock_guard lock(mutex_);
  connected_ = false;
  ReleaseLocked();
}

// The test client is opened and dropped at once, and neither mutex_ nor the connection is touched.
bool ViGEmX360Target::IsBusAvailable() { return bus_->Connect() != nullptr; }

void ViGEmX360Target::SendReport(const platform::XINPUT_GAMEPAD& report) {
  std::lock_guard lock(mutex_);
  if (!connected_ || !client_) return;
  const auto next = platform::X360StateOf(report);
  // When emitting fails, last_ stays the same, so the next report sends the same changes again.
  if (client_->Emit(platform::X360Events(last_, next))) last_ = next;
}

}  // namespace vantrel::virtual_gamepad_interface
