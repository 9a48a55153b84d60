// Who holds a TCP port on this machine's loopback: for a test whose bind fails, or that waits for
// a fixed port to come free.
#pragma once

#include <cstdint>
#include <string>

#include "vantrel/platform/port_holders.h"

namespace vantrel::test_support {

using platform::DescribePortHolders;

// Whether a listener could take 127.0.0.1:`port` now, bound as ZeroMQ binds (SO_REUSEADDR). The
// trial socket is closed at once.
bool PortBindable(uint16_t port);

}  // namespace vantrel::test_support
