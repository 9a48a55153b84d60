// Naming what holds a loopback port: a listener by its process, and a connection this side closed
// first, which the kernel keeps on its source port with no process for up to a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support/port_holders.h"
#include "test_support/wait_until.h"

namespace vantrel::test_support {
namespace {

// A TCP socket on 127.0.0.1, closed with the object.
class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Listens on a port the kernel picks; 0 when it cannot.
  uint16_t Listen() {
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }
  // Connects to `port`; the source port the kernel picked, 0 when it cannot.
  uint16_t Connect(uint16_t port) {
    sockaddr_in address = Loopback(port);
    socklen_t size = sizeof address;
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }
  int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  int fd_;
};

TEST(PortHolders, AListenerIsNamedByItsProcessUntilItCloses) {
  Socket listener;
  const uint16_t port = listener.Listen();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(PortBindable(port));
  const std::string held = DescribePortHolders(port);
  EXPECT_NE(held.find("127.0.0.1:" + std::to_string(port) + " LISTEN: pid " + std::to_string(getpid()) + " ("),
            std::string::npos)
      << held;
  EXPECT_NE(held.find("test_unit_port_lock"), std::string::npos) << "the command line: " << held;

  listener.Close();
  EXPECT_TRUE(PortBindable(port));
  EXPECT_EQ(DescribePortHolders(port), "");
}

// The way a fixed port is lost for a minute: a connection that took it as its source port and
// was closed by this side first.
TEST(PortHolders, AClosedConnectionKeepsItsSourcePortWithNoProcess) {
  Socket listener;
  const uint16_t port = listener.Listen();
  ASSERT_NE(port, 0);
  Socket client;
  const uint16_t source = client.Connect(port);
  ASSERT_NE(source, 0);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  client.Close();
  char byte = 0;
  ASSERT_EQ(read(accepted, &byte, 1), 0);  // the close has arrived
  close(accepted);

  std::string held;
  ASSERT_TRUE(WaitUntil([&] { return (held = DescribePortHolders(source)).find("TIME_WAIT") != std::string::npos; }))
      << held;
  EXPECT_NE(held.find("127.0.0.1:" + std::to_string(source) + " -> 127.0.0.1:" + std::to_string(port) +
                      " TIME_WAIT: no process"),
            std::string::npos)
      << held;
  EXPECT_FALSE(PortBindable(source)) << "a listener cannot take the port while the kernel keeps it";
}

}  // namespace
}  // namespace vantrel::test_support
