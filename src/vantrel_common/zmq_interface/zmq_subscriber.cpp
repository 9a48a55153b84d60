#include <arpa/inet.h>
#include <zmq.hpp>

#include <cstring>

#include "vantrel/common/constants.h"

#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel/common/zmq_interface.h"

namespace vantrel::zmq_interface {
namespace {

// Messages of this many bytes or fewer are dropped without notice.
constexpr size_t kMinMessageBytes = 16;

// Where the socket monitor of a subscriber's socket reports; each subscriber has a context of
// its own, so one name serves all.
constexpr const char* kMonitorEndpoint = "inproc://subscriber-monitor";

}  // namespace

std::string DialEndpoint(const std::string& endpoint, const std::string& source) {
  const std::string scheme = std::string(ZMQ_TCP) + "://";
  if (source.empty() || endpoint.rfind(scheme, 0) != 0 || endpoint.find(';') != std::string::npos) return endpoint;
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon < scheme.size()) return endpoint;
  const std::string host = endpoint.substr(scheme.size(), colon - scheme.size());
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1 || inet_pton(AF_INET, source.c_str(), &address) != 1) {
    return endpoint;
  }
  return scheme + source + ":0;" + endpoint.substr(scheme.size());
}

ZMQSubscriber::ZMQSubscriber(std::string endpoint, int receive_timeout_ms, const std::string& dial_from)
    : endpoint_(DialEndpoint(endpoint, dial_from)), receive_timeout_ms_(receive_timeout_ms) {}

ZMQSubscriber::~ZMQSubscriber() { Disconnect(); }

void ZMQSubscriber::Connect(Callback callback) {
  if (running_) return;
  {
    std::lock_guard lock(mutex_);
    try {
      context_ = std::make_unique<zmq::context_t>();
      socket_ = std::make_unique<zmq::socket_t>(*context_, zmq::socket_type::sub);
      socket_->set(zmq::sockopt::linger, 0);
      socket_->set(zmq::sockopt::conflate, 1);  // before connect: keep only the newest message
      socket_->set(zmq::sockopt::maxmsgsize, kMaxMessageBytes);
      // Before connect, so that the first connection is watched too.
      if (zmq_socket_monitor(socket_->handle(), kMonitorEndpoint, ZMQ_EVENT_DISCONNECTED) != 0) throw zmq::error_t();
      monitor_ = std::make_unique<zmq::socket_t>(*context_, zmq::socket_type::pair);
      monitor_->set(zmq::sockopt::linger, 0);
      monitor_->connect(kMonitorEndpoint);
      socket_->connect(endpoint_);
      socket_->set(zmq::sockopt::subscribe, "");
      socket_->set(zmq::sockopt::rcvtimeo, receive_timeout_ms_);
    } catch (const zmq::error_t& e) {
      GetLogger()->error("Failed to connect to ZMQ socket: {}", e.what());
      CloseLocked();
      throw;
    }
  }
  running_ = true;
  callback_ = std::move(callback);
  thread_ = std::make_unique<std::thread>(&ZMQSubscriber::RunThread, this);
}

void ZMQSubscriber::Disconnect() {
  if (!running_.exchange(false)) return;
  // The thread sees running_ cleared within one receive time-out.
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
  std::lock_guard lock(mutex_);
  CloseLocked();
}

void ZMQSubscriber::CloseLocked() {
  // The monitor first: a context is terminated only once all its sockets are closed.
  if (socket_ && monitor_) (void)zmq_socket_monitor(socket_->handle(), nullptr, 0);
  monitor_.reset();
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  if (context_) {
    context_->close();  // repeats the terminate call while it is interrupted
    context_.reset();
  }
}

bool ZMQSubscriber::ConnectionEndedLocked() {
  bool ended = false;
  // An event is two parts: the event number (16 bits) with its value (32 bits), then the
  // peer's address.
  zmq::message_t event;
  while (monitor_->recv(event, zmq::recv_flags::dontwait)) {
    if (event.size() >= sizeof(uint16_t)) {
      uint16_t number = 0;
      std::memcpy(&number, event.data(), sizeof number);
      ended = ended || number == ZMQ_EVENT_DISCONNECTED;
    }
    while (event.more() && monitor_->recv(event, zmq::recv_flags::dontwait)) {
    }
  }
  return ended;
}

void ZMQSubscriber::ReconnectLocked() {
  try {
    socket_->disconnect(endpoint_);
  } catch (const zmq::error_t&) {
    // Already gone: the library ended the connection itself.
  }
  socket_->connect(endpoint_);
}

void ZMQSubscriber::RunThread() {
  zmq::message_t message;
  bool keep_going = true;
  while (keep_going && running_) {
    // One ladder per message: an error is logged and the next message is received.
    RunLogged(__FILE__, __LINE__, "RunThread", [&] {
      bool arrived = false;
      {
        std::unique_lock lock(mutex_);
        if (!socket_ || !monitor_) {
          keep_going = false;
          return;
        }
        try {
          // Waiting on both sockets also lets the socket handle its pending library commands.
          zmq::pollitem_t items[] = {{socket_->handle(), 0, ZMQ_POLLIN, 0}, {monitor_->handle(), 0, ZMQ_POLLIN, 0}};
          zmq::poll(items, 2, std::chrono::milliseconds(receive_timeout_ms_));
          // A connection that ended is made again by the library itself only when the peer
          // went, never after a message over the cap: either way, connect afresh now.
          if ((items[1].revents & ZMQ_POLLIN) != 0 && ConnectionEndedLocked()) ReconnectLocked();
          if ((items[0].revents & ZMQ_POLLIN) != 0) {
            arrived = socket_->recv(message, zmq::recv_flags::dontwait).has_value();
          }
        } catch (const zmq::error_t& e) {
          // Dropped silently; anything but an interrupt waits out one time-out so a lasting
          // fault cannot spin.
          lock.unlock();
          if (e.num() != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(receive_timeout_ms_));
          return;
        }
      }
      if (!running_ || !arrived || message.size() <= kMinMessageBytes) return;
      std::string text(static_cast<const char*>(message.data()), message.size());
      if (!text.empty()) callback_(text);
    }, &error_log_limiter_);
  }
}

}  // namespace vantrel::zmq_interface
