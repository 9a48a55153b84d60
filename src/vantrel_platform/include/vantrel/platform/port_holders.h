// Who holds a TCP port on this machine: for a bind that was refused because the port is in use.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::platform {

// Every socket whose local port is `port` (in the calling thread's network namespace, from
// /proc/thread-self/net/tcp and tcp6), one per line: its state,
// addresses and the process that has it open, by pid and command line (found from the socket's
// inode in /proc/*/fd). A socket no process has open (a closed connection the kernel keeps for up
// to a minute) says so. Empty when there is none, or when the system does not show it.
std::string DescribePortHolders(uint16_t port);

}  // namespace vantrel::platform
