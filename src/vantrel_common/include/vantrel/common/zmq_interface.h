// Publish/subscribe sockets of the channels between program and driver. Each wrapper owns its
// own ZeroMQ context; a message is the text itself, one ZeroMQ message without topic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "vantrel/common/constants.h"
#include "vantrel/common/logger.h"

namespace zmq {
class context_t;
class socket_t;
}  // namespace zmq

namespace vantrel::zmq_interface {

// The largest message a socket takes in (ZMQ_MAXMSGSIZE): far above the largest text of the
// channels (a frame line with a pose, a settings message: about a kilobyte). A peer sending a
// larger one is disconnected by the library; the message is never handed over.
inline constexpr int64_t kMaxMessageBytes = 64 * 1024;

// ZMQ_TCP + "://" + host + ":" + port.
std::string MakeEndpoint(const std::string& host, const std::string& port);

// A PUB socket bound to one endpoint. Publish may be called from any thread. While bound, an
// upkeep thread lets the socket handle its pending library commands every kUpkeepInterval (a
// socket does so only when called), so the connections of subscribers that have gone are
// released even while nothing is published.
class ZMQPublisher {
 public:
  explicit ZMQPublisher(std::string endpoint);
  ~ZMQPublisher();  // unbinds when still bound
  ZMQPublisher(const ZMQPublisher&) = delete;
  ZMQPublisher& operator=(const ZMQPublisher&) = delete;

  // Throws the library's zmq::error_t (logged first) when the socket cannot be bound. A second
  // Bind closes the first socket before binding again.
  void Bind();
  // Bind, but a bind the system refuses is no error: the publisher tries again on its upkeep
  // thread, kBindRetryFirst doubling to kBindRetryMax apart, until it is bound (logged) or
  // Unbind. A port in use (EADDRINUSE: another socket, or a closed connection the kernel still
  // keeps on it) is waited for: logged once with the sockets that hold it, where the system shows
  // them. Any other refusal is a failure (BindFailure), logged each time it changes. Publish does
  // nothing meanwhile. Errors setting up the socket are thrown as Bind throws them.
  void BindWhenFree();
  // Safe to call when not bound.
  void Unbind();
  // Sends `text` as one message; nothing when not bound. Send failures are logged, not thrown.
  void Publish(const std::string& text);
  bool IsBound() const { return bound_; }
  // While BindWhenFree's tries are refused for another reason than a port in use: the endpoint
  // and the system's error ("tcp://127.0.0.1:52236: Permission denied"); else empty.
  std::string BindFailure() const;

  static constexpr std::chrono::milliseconds kUpkeepInterval{1000};
  static constexpr std::chrono::milliseconds kBindRetryFirst{50};
  static constexpr std::chrono::milliseconds kBindRetryMax{400};

 private:
  void Open(bool wait_while_refused);
  void CloseLocked();
  // On the upkeep thread: true once bound, false when stopped. `error`: the first refusal.
  bool RetryBind(const std::stop_token& stop, int error);
  // Logs a refusal of the bind and records it as BindFailure; `in_use_logged` keeps the in-use
  // warning to once.
  void NoteRefusal(int error, bool& in_use_logged);
  void RunUpkeep(const std::stop_token& stop);
  // Waits `interval` on the upkeep thread; true when asked to stop.
  bool Nap(const std::stop_token& stop, std::chrono::milliseconds interval);

  std::atomic<bool> bound_{false};
  std::string endpoint_;
  mutable std::mutex failure_mutex_;  // guards failure_ only
  std::string failure_;
  // mutex_ guards context_, socket_ and every send.
  std::unique_ptr<zmq::context_t> context_;
  std::unique_ptr<zmq::socket_t> socket_;
  std::mutex mutex_;
  // lifecycle_mutex_ serialises Bind and Unbind and guards upkeep_; taken before mutex_, never
  // by the upkeep thread.
  std::mutex lifecycle_mutex_;
  std::jthread upkeep_;
  std::mutex upkeep_wait_mutex_;  // only for upkeep_wake_'s waits
  std::condition_variable_any upkeep_wake_;
};

// What a subscriber dials for `endpoint`: with `source` (a numeric IPv4 host) and a numeric IPv4
// "tcp://host:port", "tcp://source:0;host:port": a source address of its own and a port the
// kernel picks for it. A connection from another address than the one it dials never meets
// itself (which, on a port nobody listens on, holds that port for a minute against its owner's
// bind), and what it leaves behind holds no port of the dialled address. Otherwise the endpoint
// is dialled as given, from a source port the connect picks.
std::string DialEndpoint(const std::string& endpoint, const std::string& source);

// A SUB socket (CONFLATE: only the newest unread message is kept) with a receive thread that
// hands every message longer than 16 bytes to the callback. A callback that throws is logged
// through the catch ladder (a stream of bad messages at most once a second) and the thread
// keeps receiving. The thread watches the socket's connection through a socket monitor: when
// the connection ends (the peer went, or the library dropped it for a message over
// kMaxMessageBytes, after which the library itself never connects again) the socket connects
// afresh. A silent peer whose connection stands is never reconnected.
class ZMQSubscriber {
 public:
  using Callback = std::function<void(const std::string&)>;

  // `dial_from`: the source address to dial from (DialEndpoint); empty, any.
  ZMQSubscriber(std::string endpoint, int receive_timeout_ms, const std::string& dial_from = ZMQ_DIAL_HOST);
  ~ZMQSubscriber();  // disconnects when still connected
  ZMQSubscriber(const ZMQSubscriber&) = delete;
  ZMQSubscriber& operator=(const ZMQSubscriber&) = delete;

  // Does nothing (and drops `callback`) when already connected. Throws the library's
  // zmq::error_t (logged first) when the socket cannot be set up; no thread is started then.
  void Connect(Callback callback);
  // Stops and joins the receive thread (within about one receive time-out), then closes the
  // socket. Must not be called from the callback. Does nothing when not connected.
  void Disconnect();
  bool IsRunning() const { return running_; }

 private:
  void RunThread();
  // Under mutex_: true when the monitor reported an ended connection since the last call.
  bool ConnectionEndedLocked();
  // Under mutex_: drops the connection (if the library has not) and connects again.
  void ReconnectLocked();
  // Under mutex_: closes the monitor, the socket and the context.
  void CloseLocked();

  std::atomic<bool> running_{false};
  std::string endpoint_;
  int receive_timeout_ms_;
  // mutex_ guards context_, socket_, monitor_ and each receive call.
  std::unique_ptr<zmq::context_t> context_;
  std::unique_ptr<zmq::socket_t> socket_;
  std::unique_ptr<zmq::socket_t> monitor_;  // the socket monitor's events for socket_
  std::mutex mutex_;
  std::unique_ptr<std::thread> thread_;
  Callback callback_;
  LogRateLimiter error_log_limiter_;  // the receive thread's errors
};

}  // namespace vantrel::zmq_interface
