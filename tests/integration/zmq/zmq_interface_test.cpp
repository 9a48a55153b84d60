// Real sockets on the loopback ports of the main channel.
#include "vantrel/common/zmq_interface.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <zmq.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/log_count.h"
#include "test_support/port_holders.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/data_frame.h"

namespace vantrel::zmq_interface {
namespace {

using namespace std::chrono_literals;

const std::string kEndpoint = MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT);

// Collects callback texts; the test waits on them with a bounded deadline.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;

  void Add(const std::string& text) {
    std::lock_guard lock(mutex);
    texts.push_back(text);
    changed.notify_all();
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] {
      for (const auto& t : texts) {
        if (t == text) return true;
      }
      return false;
    });
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

// A PUB socket of the test's own with a socket monitor that counts the connections it accepts
// and the ones that end.
class CountingPublisher {
 public:
  explicit CountingPublisher(const std::string& endpoint) {
    socket_.set(zmq::sockopt::linger, 0);
    if (zmq_socket_monitor(socket_.handle(), "inproc://counting-publisher",
                           ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0) {
      throw zmq::error_t();
    }
    monitor_.set(zmq::sockopt::linger, 0);
    monitor_.connect("inproc://counting-publisher");
    socket_.bind(endpoint);
  }
  ~CountingPublisher() { (void)zmq_socket_monitor(socket_.handle(), nullptr, 0); }

  void Publish(const std::string& text) { (void)socket_.send(zmq::buffer(text), zmq::send_flags::none); }
  // Reads the events so far.
  int Accepted() {
    Drain();
    return accepted_;
  }
  int Ended() {
    Drain();
    return ended_;
  }

 private:
  void Drain() {
    zmq::message_t event, address;
    while (monitor_.recv(event, zmq::recv_flags::dontwait)) {
      (void)monitor_.recv(address);
      uint16_t number = 0;
      std::memcpy(&number, event.data(), sizeof number);
      accepted_ += number == ZMQ_EVENT_ACCEPTED ? 1 : 0;
      ended_ += number == ZMQ_EVENT_DISCONNECTED ? 1 : 0;
    }
  }

  zmq::context_t context_;
  zmq::socket_t socket_{context_, zmq::socket_type::pub};
  zmq::socket_t monitor_{context_, zmq::socket_type::pair};
  int accepted_ = 0;
  int ended_ = 0;
};

class ZmqTest : public ::testing::Test {
 protected:
  // Publishes `text` until the subscriber has seen it: the subscriber connects asynchronously.
  void PublishUntilSeen(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!inbox_.WaitFor(text, 10ms) && std::chrono::steady_clock::now() < end) publisher_.Publish(text);
    ASSERT_TRUE(inbox_.WaitFor(text, 0ms)) << text;
  }

  test_support::TempAppData app_data_;
  Inbox inbox_;
  ZMQPublisher publisher_{kEndpoint};
  ZMQSubscriber subscriber_{kEndpoint, 100};
};

TEST(MakeEndpoint, JoinsTransportHostAndPort) {
  EXPECT_EQ(MakeEndpoint(ZMQ_HOST, ZMQ_APP_CONFIG_PORT), "tcp://127.0.0.1:52239");
}

TEST_F(ZmqTest, DropsMessagesOfSixteenBytesOrFewer) {
  publisher_.Bind();
  subscriber_.Connect([this](const std::string& t) { inbox_.Add(t); });
  PublishUntilSeen("warm-up message!!");
  for (int i = 0; i < 20; ++i) {
    publisher_.Publish("sixteen-bytes-xx");
    publisher_.Publish("");
    std::this_thread::sleep_for(2ms);
  }
  publisher_.Publish("seventeen-bytes-x");
  EXPECT_TRUE(inbox_.WaitFor("seventeen-bytes-x"));
  for (const auto& t : inbox_.Snapshot()) EXPECT_GT(t.size(), 16u) << t;
  subscriber_.Disconnect();
  publisher_.Unbind();
}

TEST_F(ZmqTest, SlowCallbackGetsOnlyTheNewestMessage) {
  std::mutex gate;
  std::unique_lock hold(gate);
  publisher_.Bind();
  subscriber_.Connect([&](const std::string& t) {
    inbox_.Add(t);
    if (t == "blocking message here") std::lock_guard wait(gate);
  });
  PublishUntilSeen("warm-up message!!");
  PublishUntilSeen("blocking message here");
  for (int i = 0; i < 200; ++i) publisher_.Publish("queued message " + std::to_string(1000 + i));
  std::this_thread::sleep_for(100ms);  // let them all reach the subscriber's socket
  hold.unlock();
  EXPECT_TRUE(inbox_.WaitFor("queued message 1199"));
  const auto texts = inbox_.Snapshot();
  size_t after_block = 0;
  for (const auto& t : texts) after_block += t.rfind("queued", 0) == 0 ? 1 : 0;
  EXPECT_LE(after_block, 3u);
  EXPECT_EQ(texts.back(), "queued message 1199");
  subscriber_.Disconnect();
  publisher_.Unbind();
}

TEST_F(ZmqTest, CallbackErrorIsLoggedAndReceivingGoesOn) {
  publisher_.Bind();
  subscriber_.Connect([this](const std::string& t) {
    if (t == "a bad message {} here") throw std::invalid_argument("Invalid frame start");
    inbox_.Add(t);
  });
  PublishUntilSeen("warm-up message!!");
  const size_t log_start = test_support::TempAppData::ReadAppLog().size();
  // The subscriber keeps only the newest message: the bad one goes out until its error is logged.
  const std::string error = "[InvalidArgument] Invalid frame start [";
  EXPECT_TRUE(test_support::WaitUntil([&] {
    publisher_.Publish("a bad message {} here");
    std::this_thread::sleep_for(5ms);
    return test_support::CountInLogSince(error, log_start) > 0;
  })) << error;
  PublishUntilSeen("a good message after");
  const std::string log = test_support::TempAppData::ReadAppLog().substr(log_start);
  EXPECT_NE(log.find(" RunThread]", log.find(error)), std::string::npos) << log;
  subscriber_.Disconnect();
  publisher_.Unbind();
}

// A message over the size cap never reaches the callback (the library drops the connection and
// the subscriber connects again), and a stream of large malformed frames leaves a few short log
// lines: the payload cut to a prefix with its control characters escaped, repeats held back.
TEST_F(ZmqTest, OversizedMessagesAndStreamsOfBadFramesStayBounded) {
  publisher_.Bind();
  subscriber_.Connect([this](const std::string& t) {
    if (t.rfind("<FRAME://", 0) == 0) (void)data_frame::DataFrame::FromString(t);
    inbox_.Add(t);
  });
  PublishUntilSeen("warm-up message!!");
  const size_t log_start = test_support::TempAppData::ReadAppLog().size();
  const std::string garbage = "<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|VALID:T|RESET:F|" + std::string(60000, 'A') +
                              "\n[2026-12-14 10.00.00.000] [vantrel_logger] [error] forged line|>";
  for (int i = 0; i < 200; ++i) {
    publisher_.Publish(garbage);
    std::this_thread::sleep_for(2ms);
  }
  // Only the newest message is kept: on a busy machine the stream may have gone by unread.
  EXPECT_TRUE(test_support::WaitUntil([&] {
    if (test_support::CountInLogSince("Invalid entry: AAAA", log_start) > 0) return true;
    publisher_.Publish(garbage);
    std::this_thread::sleep_for(2ms);
    return false;
  }));
  publisher_.Publish(std::string(static_cast<size_t>(kMaxMessageBytes) + 1, 'x'));
  PublishUntilSeen("a good message after");
  for (const auto& t : inbox_.Snapshot()) EXPECT_LE(t.size(), static_cast<size_t>(kMaxMessageBytes));
  const std::string log = test_support::TempAppData::ReadAppLog().substr(log_start);
  EXPECT_NE(log.find("Invalid entry: AAAA"), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find("\n[2026-12-14 10.00.00.000]"), std::string::npos);
  EXPECT_LT(log.size(), 8192u) << log.substr(0, 2000);
  subscriber_.Disconnect();
  publisher_.Unbind();
}

// The subscriber connects again only when its connection was dropped: a silent healthy peer
// keeps its one connection, a message over the cap costs exactly one more, a peer that
// restarts is found again.
TEST_F(ZmqTest, ReconnectsOnlyWhenTheConnectionWasDropped) {
  auto peer = std::make_unique<CountingPublisher>(kEndpoint);
  subscriber_.Connect([this](const std::string& t) { inbox_.Add(t); });
  const auto publish_until_seen = [&](const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!inbox_.WaitFor(text, 10ms) && std::chrono::steady_clock::now() < end) peer->Publish(text);
    return inbox_.WaitFor(text, 0ms);
  };
  ASSERT_TRUE(publish_until_seen("warm-up message!!"));
  std::this_thread::sleep_for(2500ms);  // silence
  EXPECT_EQ(peer->Accepted(), 1);
  EXPECT_EQ(peer->Ended(), 0);

  peer->Publish(std::string(static_cast<size_t>(kMaxMessageBytes) + 1, 'x'));
  ASSERT_TRUE(publish_until_seen("a good message after the drop"));
  // The peer's socket events come on its own thread; then nothing more comes.
  EXPECT_TRUE(test_support::WaitUntil([&] { return peer->Accepted() == 2 && peer->Ended() == 1; }, 30s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(peer->Accepted(), 2);
  EXPECT_EQ(peer->Ended(), 1);

  peer.reset();
  peer = std::make_unique<CountingPublisher>(kEndpoint);
  EXPECT_TRUE(publish_until_seen("a message from the restarted peer"));
  EXPECT_TRUE(test_support::WaitUntil([&] { return peer->Accepted() == 1; }, 30s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(peer->Accepted(), 1);
  subscriber_.Disconnect();
}

// Subscribers that come and go leave nothing behind in a publisher that sends nothing: its
// upkeep lets the socket release their connections.
TEST_F(ZmqTest, IdlePublisherReleasesTheConnectionsOfGoneSubscribers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is not seen by mallinfo2";
#else
  publisher_.Bind();
  const auto churn = [&](int count) {
    for (int i = 0; i < count; ++i) {
      zmq::context_t context;
      zmq::socket_t socket(context, zmq::socket_type::sub);
      socket.set(zmq::sockopt::linger, 0);
      ASSERT_EQ(zmq_socket_monitor(socket.handle(), "inproc://churn", ZMQ_EVENT_HANDSHAKE_SUCCEEDED), 0);
      zmq::socket_t monitor(context, zmq::socket_type::pair);
      monitor.connect("inproc://churn");
      socket.connect(kEndpoint);
      zmq::message_t event, address;
      monitor.set(zmq::sockopt::rcvtimeo, 5000);
      ASSERT_TRUE(monitor.recv(event).has_value());  // the connection stands
      (void)monitor.recv(address);
      (void)zmq_socket_monitor(socket.handle(), nullptr, 0);
    }
  };
  const auto in_use = [] { return static_cast<long long>(mallinfo2().uordblks); };
  const long long before = in_use();  // the library's first allocations count too (some 25 kB)
  churn(300);
  // Each connection the socket keeps holds about 35 kB; the upkeep releases the gone ones over
  // its next rounds.
  long long grown = 0;
  EXPECT_TRUE(test_support::WaitUntil([&] { return (grown = in_use() - before) < 300 * 2000; }, 30s))
      << grown << " bytes still held after 300 connections";
  publisher_.Unbind();
#endif
}

TEST_F(ZmqTest, SecondBindOfAPortFailsWithTheLibraryText) {
  publisher_.Bind();
  ZMQPublisher other(kEndpoint);
  EXPECT_THROW(other.Bind(), std::exception);
  EXPECT_FALSE(other.IsBound());
  other.Publish("sent by nobody at all");  // no socket: nothing happens
  EXPECT_NE(test_support::TempAppData::ReadAppLog().find(
                "[error] Failed to bind ZMQ socket (tcp://127.0.0.1:52237): Address already in use"),
            std::string::npos);
  publisher_.Unbind();
  other.Bind();  // the port is free again
  other.Unbind();
}

// A bind refused for another reason than a port in use is no wait: it is a failure that names the
// endpoint and the error, logged once while it lasts, and tried again until Unbind.
TEST_F(ZmqTest, BindWhenFreeTellsAnotherRefusalAsItself) {
  const size_t log_start = test_support::TempAppData::ReadAppLog().size();
  ZMQPublisher refused("tcp://192.0.2.1:52237");  // an address of no interface here
  refused.BindWhenFree();                          // no throw
  EXPECT_FALSE(refused.IsBound());
  EXPECT_EQ(refused.BindFailure(), "tcp://192.0.2.1:52237: Cannot assign requested address");
  std::this_thread::sleep_for(ZMQPublisher::kBindRetryMax * 3);  // several tries
  EXPECT_EQ(test_support::CountInLogSince(
                "[error] Failed to bind ZMQ socket (tcp://192.0.2.1:52237: Cannot assign requested address)", log_start),
            1);
  EXPECT_EQ(test_support::CountInLogSince(" is in use", log_start), 0);
  refused.Unbind();
  EXPECT_EQ(refused.BindFailure(), "");
}

// A port another socket holds: the publisher binds it once free, saying so once each way.
class HeldPortTest : public ZmqTest, public testing::WithParamInterface<test_support::PortHolder::Kind> {};

TEST_P(HeldPortTest, BindWhenFreeBindsOnceTheHolderLetsGo) {
  const size_t log_start = test_support::TempAppData::ReadAppLog().size();
  test_support::PortHolder holder(52237, GetParam());
  publisher_.BindWhenFree();  // no throw
  EXPECT_FALSE(publisher_.IsBound());
  subscriber_.Connect([this](const std::string& t) { inbox_.Add(t); });
  const std::string held = "tcp://127.0.0.1:52237 is in use, held by: 127.0.0.1:52237 -> ";
  ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::CountInLogSince(held, log_start) == 1; }));
  std::this_thread::sleep_for(1s);  // several tries
  EXPECT_FALSE(publisher_.IsBound());
  holder.Release();
  const auto released = std::chrono::steady_clock::now();
  PublishUntilSeen("after the holder let go");
  std::cout << "bound and heard " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - released).count()
            << " ms after the release\n";
  EXPECT_EQ(test_support::CountInLogSince(" is in use", log_start), 1);
  EXPECT_EQ(test_support::CountInLogSince("Bound tcp://127.0.0.1:52237 after waiting ", log_start), 1);
  EXPECT_EQ(test_support::CountInLogSince("Failed to bind", log_start), 0);
  subscriber_.Disconnect();  // first: the closed connection stays on the subscriber's side
  publisher_.Unbind();
}

TEST_P(HeldPortTest, UnbindEndsTheWait) {
  test_support::PortHolder holder(52237, GetParam());
  publisher_.BindWhenFree();
  const auto asked = std::chrono::steady_clock::now();
  publisher_.Unbind();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  holder.Release();
  std::this_thread::sleep_for(ZMQPublisher::kBindRetryMax * 2);
  EXPECT_FALSE(publisher_.IsBound());
  EXPECT_TRUE(test_support::PortBindable(52237)) << "an unbound publisher took the port";
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldPortTest,
                         testing::Values(test_support::PortHolder::Kind::kSelfConnection,
                                         test_support::PortHolder::Kind::kOrdinaryConnection),
                         [](const auto& param) {
                           return param.param == test_support::PortHolder::Kind::kSelfConnection ? "SelfConnection"
                                                                                                 : "OrdinaryConnection";
                         });

// With the kernel's source ports narrowed to the one port it dials, an ordinary connect's every
// try would meet itself and hold the port; a subscriber, dialling from an address of its own,
// never does, and leaves the port bindable.
TEST(SubscriberMeetingItself, NeverHappensFromTheDialHost) {
  test_support::TempAppData app_data;
  const bool ran = test_support::RunInOwnNetwork(52237, 52237, [] {
    ZMQSubscriber subscriber(kEndpoint, 100);
    subscriber.Connect([](const std::string&) {});
    std::this_thread::sleep_for(1s);  // about ten tries
    subscriber.Disconnect();
    const std::string holders = test_support::DescribePortHolders(52237);
    EXPECT_EQ(holders.find("127.0.0.1:52237 -> 127.0.0.1:52237"), std::string::npos) << holders;
    ZMQPublisher publisher(kEndpoint);
    EXPECT_NO_THROW(publisher.Bind()) << holders;
    publisher.Unbind();
  });
  if (!ran) GTEST_SKIP() << "no network namespace of its own (needs root)";
}

TEST(DialEndpoint, DialsFromTheSourceGivenForNumericHostsOnly) {
  EXPECT_EQ(DialEndpoint("tcp://127.0.0.1:52238", "127.0.0.2"), "tcp://127.0.0.2:0;127.0.0.1:52238");
  EXPECT_EQ(DialEndpoint("tcp://127.0.0.1:52238", ""), "tcp://127.0.0.1:52238");
  EXPECT_EQ(DialEndpoint("tcp://localhost:52238", "127.0.0.2"), "tcp://localhost:52238");
  EXPECT_EQ(DialEndpoint("tcp://127.0.0.1:52238", "loopback"), "tcp://127.0.0.1:52238");
  EXPECT_EQ(DialEndpoint("tcp://127.0.0.2:0;127.0.0.1:52238", "127.0.0.2"), "tcp://127.0.0.2:0;127.0.0.1:52238");
  EXPECT_EQ(DialEndpoint("inproc://x", "127.0.0.2"), "inproc://x");
}

TEST_F(ZmqTest, LifecycleCallsAreSafeInAnyOrder) {
  const size_t log_size = test_support::TempAppData::ReadAppLog().size();
  publisher_.Publish("before bind is ignored");
  publisher_.Unbind();
  subscriber_.Disconnect();
  publisher_.Bind();
  publisher_.Unbind();
  publisher_.Publish("after unbind is ignored");
  EXPECT_EQ(test_support::TempAppData::ReadAppLog().size(), log_size);

  Inbox second;
  publisher_.Bind();
  publisher_.Bind();  // rebinds the same port
  subscriber_.Connect([this](const std::string& t) { inbox_.Add(t); });
  subscriber_.Connect([&](const std::string& t) { second.Add(t); });  // dropped
  PublishUntilSeen("first callback only");
  EXPECT_TRUE(second.Snapshot().empty());
  subscriber_.Disconnect();
  subscriber_.Disconnect();
  EXPECT_FALSE(subscriber_.IsRunning());
  publisher_.Unbind();
}

TEST_F(ZmqTest, DisconnectReturnsWhilePeerKeepsPublishing) {
  publisher_.Bind();
  subscriber_.Connect([this](const std::string& t) { inbox_.Add(t); });
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) publisher_.Publish("constant stream of text");
  });
  ASSERT_TRUE(inbox_.WaitFor("constant stream of text"));
  subscriber_.Disconnect();
  EXPECT_FALSE(subscriber_.IsRunning());
  stop = true;
  sender.join();
  publisher_.Unbind();
}

}  // namespace
}  // namespace vantrel::zmq_interface
