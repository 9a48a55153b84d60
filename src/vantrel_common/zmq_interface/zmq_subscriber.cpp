#include <zmq.hpp>

#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel/common/zmq_interface.h"

namespace vantrel::zmq_interface {
namespace {

// Messages of this many bytes or fewer are dropped without notice.
constexpr size_t kMinMessageBytes = 16;

// A connection the library dropped for a protocol fault (a message over kMaxMessageBytes) is
// not tried again by the library: after this long without a message the socket connects
// afresh. A healthy silent peer costs one local reconnect per interval.
constexpr auto kReconnectAfterSilence = std::chrono::seconds(1);

}  // namespace

ZMQSubscriber::ZMQSubscriber(std::string endpoint, int receive_timeout_ms)
    : endpoint_(std::move(endpoint)), receive_timeout_ms_(receive_timeout_ms) {}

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
      socket_->connect(endpoint_);
      socket_->set(zmq::sockopt::subscribe, "");
      socket_->set(zmq::sockopt::rcvtimeo, receive_timeout_ms_);
    } catch (const zmq::error_t& e) {
      GetLogger()->error("Failed to connect to ZMQ socket: {}", e.what());
      socket_.reset();
      context_.reset();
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
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  if (context_) {
    context_->close();
    context_.reset();
  }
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
  auto last_arrival = std::chrono::steady_clock::now();
  while (keep_going && running_) {
    // One ladder per message: an error is logged and the next message is received.
    RunLogged(__FILE__, __LINE__, "RunThread", [&] {
      bool arrived = false;
      {
        std::unique_lock lock(mutex_);
        if (!socket_) {
          keep_going = false;
          return;
        }
        try {
          arrived = socket_->recv(message, zmq::recv_flags::none).has_value();  // empty on time-out
          const auto now = std::chrono::steady_clock::now();
          if (arrived) {
            last_arrival = now;
          } else if (now - last_arrival >= kReconnectAfterSilence) {
            last_arrival = now;
            ReconnectLocked();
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
