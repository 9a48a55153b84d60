// Port holders from the calling thread's network namespace (/proc/thread-self/net/tcp{,6}) and the processes' descriptors in /proc/*/fd.
#include "vantrel/platform/port_holders.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

// One row of a /proc TCP table with its addresses already made readable.
struct SocketLine {
  std::string local;
  std::string remote;
  std::string state;
  unsigned long inode = 0;
};

// The kernel's TCP states by their number in /proc/net/tcp.
std::string StateName(unsigned long state) {
  // Index 0 is no state; numbers past 11 come out as "state N".
  static const std::array<const char*, 12> kNames = {"?",         "ESTABLISHED", "SYN_SENT", "SYN_RECV",
                                                     "FIN_WAIT1", "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                                     "CLOSE_WAIT", "LAST_ACK",   "LISTEN",   "CLOSING"};
  return state < kNames.size() ? kNames[state] : "state " + std::to_string(state);
}

// "0100007F:CC4E" (IPv4) or 32 hex digits and a port (IPv6) as "127.0.0.1:52238"; the port alone
// in `port`. Empty when the field is not one.
std::string Address(const std::string& field, unsigned long& port) {
  // The port must be exactly four hex digits after the colon. The port is stored before the
  // address is checked, so `port` can be set even when the result is empty.
  const size_t colon = field.find(':');
  if (colon == std::string::npos || field.size() - colon != 5) return {};
  port = std::strtoul(field.c_str() + colon + 1, nullptr, 16);
  const std::string hex = field.substr(0, colon);
  char text[INET6_ADDRSTRLEN] = {};
  if (hex.size() == 8) {
    in_addr address{};
    // On a little-endian host storing the parsed word back puts the bytes in their original order:
    // "0100007F" becomes bytes 7F 00 00 01, which is 127.0.0.1.
    address.s_addr = static_cast<in_addr_t>(std::strtoul(hex.c_str(), nullptr, 16));
    inet_ntop(AF_INET, &address, text, sizeof text);
  } else if (hex.size() == 32) {
    in6_addr address{};
    for (size_t word = 0; word < 4; ++word) {
      const auto value = static_cast<uint32_t>(std::strtoul(hex.substr(word * 8, 8).c_str(), nullptr, 16));
      std::memcpy(&address.s6_addr[word * 4], &value, 4);  // each word in the kernel's byte order
    }
    inet_ntop(AF_INET6, &address, text, sizeof text);
  } else {
    return {};
  }
  return std::string(text) + ":" + std::to_string(port);
}

std::vector<SocketLine> SocketsOn(uint16_t port) {
  std::vector<SocketLine> found;
  // thread-self gives the tables of the calling thread's network namespace; a table that cannot be
  // opened just yields no rows.
  for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Rows with fewer than ten fields are skipped.
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      unsigned long local_port = 0;
      unsigned long remote_port = 0;
      SocketLine socket{Address(local, local_port), Address(remote, remote_port),
                        StateName(std::strtoul(state.c_str(), nullptr, 16)), std::strtoul(inode.c_str(), nullptr, 10)};
      // Only the local port is compared, so a connection out to that port on another machine is
      // not listed.
      if (!socket.local.empty() && local_port == port) found.push_back(socket);
    }
  }
  return found;
}

// The command line of `pid`, its arguments separated by spaces, cut to a readable length.
std::string CommandLine(const std::string& pid) {
  // At most 512 bytes are read; a process that is gone or unreadable, or whose command line is
  // empty, gives "(no command line)".
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string text(512, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text.empty() ? "(no command line)" : text;
}

// Every process that has one of `inodes` open, by inode.
std::map<unsigned long, std::vector<std::string>> Owners(const std::vector<SocketLine>& sockets) {
  std::map<unsigned long, std::vector<std::string>> owners;
  for (const SocketLine& socket : sockets) {
    // Rows with inode 0 are not searched for, since no descriptor can point at them.
    if (socket.inode != 0) owners[socket.inode];
  }
  if (owners.empty()) return owners;
  std::error_code error;
  // Errors only end or skip a listing, so processes that vanish mid-scan or whose fd folder cannot
  // be read are left out.
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_error;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const std::string target = fs::read_symlink(fd.path(), link_error).string();
      if (link_error || target.rfind("socket:[", 0) != 0) continue;
      // "socket:[12345]" gives 12345, the digits after its first eight characters.
      const auto owner = owners.find(std::strtoul(target.c_str() + 8, nullptr, 10));
      // A socket open in several processes lists each of them, and once per descriptor a process
      // holds to it.
      if (owner != owners.end()) owner->second.push_back("pid " + pid + " (" + CommandLine(pid) + ")");
    }
  }
  return owners;
}

}  // namespace

std::string DescribePortHolders(uint16_t port) {
  const std::vector<SocketLine> sockets = SocketsOn(port);
  const auto owners = Owners(sockets);
  std::ostringstream text;
  for (const SocketLine& socket : sockets) {
    text << socket.local;
    // A listening socket has no peer, so only other states show the remote address.
    if (socket.state != "LISTEN") text << " -> " << socket.remote;
    text << " " << socket.state << ": ";
    const auto owner = owners.find(socket.inode);
    if (owner == owners.end() || owner->second.empty()) {
      text << (socket.inode == 0 ? "no process (a closed connection the kernel keeps for up to a minute)"
                                 : "no process found");
    } else {
      for (size_t i = 0; i < owner->second.size(); ++i) text << (i > 0 ? ", " : "") << owner->second[i];
    }
    text << "\n";
  }
  return text.str();
}

}  // namespace vantrel::platform
