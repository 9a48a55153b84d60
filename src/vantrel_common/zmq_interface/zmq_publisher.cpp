#include <zmq.hpp>

#include "vantrel/common/constants.h"
#include "vantrel/common/logger.h"
#include "vantrel/common/zmq_interface.h"

namespace vantrel::zmq_interface {

std::string MakeEndpoint(const std::string& host, const std::string& port) {
  return std::string(ZMQ_TCP) + "://" + host + ":" + port;
}

ZMQPublisher::ZMQPublisher(std::string endpoint) : endpoint_(std::move(endpoint)) {}

ZMQPublisher::~ZMQPublisher() { Unbind(); }

void ZMQPublisher::Bind() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  upkeep_ = {};  // stopped and joined before the socket goes
  std::lock_guard lock(mutex_);
  CloseLocked();  // a second Bind starts afresh; a context must not go while its socket is open
  try {
    context_ = std::make_unique<zmq::context_t>();
    socket_ = std::make_unique<zmq::socket_t>(*context_, zmq::socket_type::pub);
    // Unsent messages are dropped on close, so closing never waits for a peer.
    socket_->set(zmq::sockopt::linger, 0);
    socket_->set(zmq::sockopt::maxmsgsize, kMaxMessageBytes);  // what a subscriber sends in
    socket_->bind(endpoint_);
  } catch (const zmq::error_t& e) {
    GetLogger()->error("Failed to bind ZMQ socket ({}): {}", endpoint_, e.what());
    socket_.reset();
    context_.reset();
    throw;
  }
  bound_ = true;
  upkeep_ = std::jthread([this](const std::stop_token& stop) { RunUpkeep(stop); });
}

void ZMQPublisher::Unbind() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  upkeep_ = {};
  std::lock_guard lock(mutex_);
  CloseLocked();
}

void ZMQPublisher::RunUpkeep(const std::stop_token& stop) {
  while (true) {
    {
      std::unique_lock wait(upkeep_wait_mutex_);
      if (upkeep_wake_.wait_for(wait, stop, kUpkeepInterval, [] { return false; }) || stop.stop_requested()) return;
    }
    std::lock_guard lock(mutex_);
    if (!socket_) return;
    try {
      // Asking for the socket's events makes it handle its pending commands, among them the
      // ends of connections whose peers have gone.
      (void)socket_->get(zmq::sockopt::events);
    } catch (const zmq::error_t&) {
      // Nothing to keep up on a socket the library refuses; the next send reports its fault.
    }
  }
}

void ZMQPublisher::CloseLocked() {
  bound_ = false;
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  if (context_) {
    context_->close();  // repeats the terminate call while it is interrupted
    context_.reset();
  }
}

void ZMQPublisher::Publish(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!bound_ || !socket_) return;
  try {
    // Without flags a PUB socket never blocks; an EAGAIN comes back as an empty result.
    (void)socket_->send(zmq::const_buffer(text.data(), text.size()), zmq::send_flags::none);
  } catch (const zmq::error_t& e) {
    if (e.num() != EAGAIN) GetLogger()->error("Failed to publish ZMQ message: {}", e.what());
  }
}

}  // namespace vantrel::zmq_interface
