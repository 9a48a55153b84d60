// Who holds a TCP port on this machine's loopback: for a test whose bind fails, or that waits for
// a fixed port to come free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vantrel/platform/port_holders.h"

namespace vantrel::test_support {

using platform::DescribePortHolders;

// Whether a listener could take 127.0.0.1:`port` now, bound as ZeroMQ binds (SO_REUSEADDR). The
// trial socket is closed at once.
bool PortBindable(uint16_t port);

// Holds 127.0.0.1:`port` as any program's connection may, by taking it as its source port
// (without SO_REUSEADDR, as a connect's own choice is made): connected to itself, as a connection
// to a port nobody listens on may be, or to a listener of its own. Release (or the destructor)
// ends it with a reset, so nothing stays on the port afterwards.
class PortHolder {
 public:
  enum class Kind { kSelfConnection, kOrdinaryConnection };
  PortHolder(uint16_t port, Kind kind);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool Holding() const { return socket_ >= 0; }
  void Release();

 private:
  int socket_ = -1;
  int listener_ = -1;
  int accepted_ = -1;
};

// Runs `body` on a thread of its own in a new network namespace (loopback up, the source ports
// narrowed to `first`..`last`), so that a test can make the kernel hand out a fixed port as a
// source port; threads the body starts share the namespace. False when no namespace could be
// made (not root), `body` not run.
bool RunInOwnNetwork(uint16_t first, uint16_t last, const std::function<void()>& body);

}  // namespace vantrel::test_support
