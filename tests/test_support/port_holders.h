// Who holds a TCP port on this machine's loopback: for a test whose bind fails, or that waits for
// a fixed port to come free.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::test_support {

// Every socket whose local port is `port` (from /proc/net/tcp and tcp6), one per line: its state,
// addresses and the process that has it open, by pid and command line (found from the socket's
// inode in /proc/*/fd). A socket no process has open (a closed connection the kernel keeps for up
// to a minute) says so. Empty when there is none.
std::string DescribePortHolders(uint16_t port);

// Whether a listener could take 127.0.0.1:`port` now, bound as ZeroMQ binds (SO_REUSEADDR). The
// trial socket is closed at once.
bool PortBindable(uint16_t port);

}  // namespace vantrel::test_support
