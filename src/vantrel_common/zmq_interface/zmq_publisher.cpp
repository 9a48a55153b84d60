#include <zmq.hpp>

#include <algorithm>
#include <cstdlib>

#include "vantrel/platform/port_holders.h"

#include "vantrel/common/constants.h"
#include "vantrel/common/logger.h"
#include "vantrel/common/zmq_interface.h"

namespace vantrel::zmq_interface {

std::string MakeEndpoint(const std::string& host, const std::string& port) {
  return std::string(ZMQ_TCP) + "://" + host + ":" + port;
}

ZMQPublisher::ZMQPublisher(std::string endpoint) : endpoint_(std::move(endpoint)) {}

ZMQPublisher::~ZMQPublisher() { Unbind(); }

void ZMQPublisher::Bind() { Open(false); }

void ZMQPublisher::BindWhenFree() { Open(true); }

void ZMQPublisher::Open(bool wait_while_refused) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  upkeep_ = {};  // stopped and joined before the socket goes
  int refused = 0;
  {
    std::lock_guard lock(mutex_);
    CloseLocked();  // a second Bind starts afresh; a context must not go while its socket is open
    try {
      context_ = std::make_unique<zmq::context_t>();
      socket_ = std::make_unique<zmq::socket_t>(*context_, zmq::socket_type::pub);
      // Unsent messages are dropped on close, so closing never waits for a peer.
      socket_->set(zmq::sockopt::linger, 0);
      socket_->set(zmq::sockopt::maxmsgsize, kMaxMessageBytes);  // what a subscriber sends in
    } catch (const zmq::error_t& e) {
      GetLogger()->error("Failed to set up ZMQ socket ({}): {}", endpoint_, e.what());
      socket_.reset();
      context_.reset();
      throw;
    }
    try {
      socket_->bind(endpoint_);
    } catch (const zmq::error_t& e) {
      if (!wait_while_refused) {
        GetLogger()->error("Failed to bind ZMQ socket ({}): {}", endpoint_, e.what());
        socket_.reset();
        context_.reset();
        throw;
      }
      refused = e.num();  // the socket stays, unbound, for the upkeep thread's tries
    }
    bound_ = refused == 0;
  }
  if (refused != 0 && refused != EADDRINUSE) {
    bool in_use_logged = false;
    NoteRefusal(refused, in_use_logged);  // told before this returns
  }
  upkeep_ = std::jthread([this, refused](const std::stop_token& stop) {
    if (refused != 0 && !RetryBind(stop, refused)) return;
    RunUpkeep(stop);
  });
}

void ZMQPublisher::Unbind() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  upkeep_ = {};
  std::lock_guard lock(mutex_);
  CloseLocked();
  std::lock_guard failure(failure_mutex_);
  failure_.clear();
}

std::string ZMQPublisher::BindFailure() const {
  std::lock_guard lock(failure_mutex_);
  return failure_;
}

bool ZMQPublisher::Nap(const std::stop_token& stop, std::chrono::milliseconds interval) {
  std::unique_lock wait(upkeep_wait_mutex_);
  return upkeep_wake_.wait_for(wait, stop, interval, [] { return false; }) || stop.stop_requested();
}

void ZMQPublisher::NoteRefusal(int error, bool& in_use_logged) {
  std::string failure;
  if (error == EADDRINUSE) {
    if (!in_use_logged) {
      in_use_logged = true;
      // The port is the endpoint's last field; the holders' lines as one.
      const size_t colon = endpoint_.rfind(':');
      const auto port = static_cast<uint16_t>(std::strtoul(endpoint_.c_str() + colon + 1, nullptr, 10));
      std::string holders = platform::DescribePortHolders(port);
      while (!holders.empty() && holders.back() == '\n') holders.pop_back();
      std::replace(holders.begin(), holders.end(), '\n', ';');
      GetLogger()->warn("{} is in use{}; binding it as soon as it is free", endpoint_,
                        holders.empty() ? std::string() : ", held by: " + EscapeForLog(holders, 1024));
    }
  } else {
    failure = endpoint_ + ": " + zmq_strerror(error);
  }
  std::lock_guard lock(failure_mutex_);
  if (!failure.empty() && failure != failure_) {
    GetLogger()->error("Failed to bind ZMQ socket ({}); trying again every {} ms", failure, kBindRetryMax.count());
  }
  failure_ = std::move(failure);
}

bool ZMQPublisher::RetryBind(const std::stop_token& stop, int error) {
  const auto start = std::chrono::steady_clock::now();
  bool in_use_logged = false;
  if (error == EADDRINUSE) NoteRefusal(error, in_use_logged);  // another refusal: told by Open
  auto interval = error == EADDRINUSE ? kBindRetryFirst : kBindRetryMax;
  while (!Nap(stop, interval)) {
    std::lock_guard lock(mutex_);
    if (!socket_) return false;
    try {
      socket_->bind(endpoint_);
    } catch (const zmq::error_t& e) {
      NoteRefusal(e.num(), in_use_logged);
      interval = std::min(interval * 2, kBindRetryMax);
      continue;
    }
    bound_ = true;
    {
      std::lock_guard failure(failure_mutex_);
      failure_.clear();
    }
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    GetLogger()->info("Bound {} after waiting {:.1f} s for it", endpoint_, waited.count());
    return true;
  }
  return false;
}

void ZMQPublisher::RunUpkeep(const std::stop_token& stop) {
  while (!Nap(stop, kUpkeepInterval)) {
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
