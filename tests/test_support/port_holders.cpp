#include "test_support/port_holders.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace vantrel::test_support {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int Check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  return result;
}

}  // namespace

bool PortBindable(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = Loopback(port);
  // As ZeroMQ does: bind, then listen (which checks the port once more).
  const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
  close(fd);
  return free;
}

PortHolder::PortHolder(uint16_t port, Kind kind) {
  try {
    sockaddr_in target = Loopback(port);
    if (kind == Kind::kOrdinaryConnection) {
      listener_ = Check(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
      sockaddr_in any = Loopback(0);
      Check(bind(listener_, reinterpret_cast<const sockaddr*>(&any), sizeof any), "bind listener");
      Check(listen(listener_, 1), "listen");
      socklen_t size = sizeof target;
      Check(getsockname(listener_, reinterpret_cast<sockaddr*>(&target), &size), "getsockname");
    }
    socket_ = Check(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    // Bound with SO_REUSEADDR past what an earlier test's closed connections left on the port,
    // then held without it, as a connect's own choice of source port is.
    int reuse = 1;
    Check(setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), "SO_REUSEADDR");
    const sockaddr_in source = Loopback(port);
    Check(bind(socket_, reinterpret_cast<const sockaddr*>(&source), sizeof source), "bind source");
    reuse = 0;
    Check(setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), "SO_REUSEADDR");
    Check(connect(socket_, reinterpret_cast<const sockaddr*>(&target), sizeof target), "connect");
    if (listener_ >= 0) accepted_ = Check(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), "accept");
  } catch (...) {
    Release();
    throw;
  }
}

PortHolder::~PortHolder() { Release(); }

void PortHolder::Release() {
  // A zero linger makes the close a reset: no TIME-WAIT on either end.
  const linger reset{1, 0};
  for (int* fd : {&accepted_, &socket_, &listener_}) {
    if (*fd < 0) continue;
    setsockopt(*fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(*fd);
    *fd = -1;
  }
}

bool RunInOwnNetwork(uint16_t first, uint16_t last, const std::function<void()>& body) {
  bool made = false;
  std::thread thread([&] {
    // A thread's own namespace: the test process's other threads keep theirs.
    if (unshare(CLONE_NEWNET) != 0) return;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                     ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) close(fd);
    // The sysctl files of /proc/sys/net belong to the namespace of the thread that opens them.
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << first << " " << last << "\n";
    range.close();
    if (!up || !range) return;
    made = true;
    body();
  });
  thread.join();
  return made;
}

}  // namespace vantrel::test_support
