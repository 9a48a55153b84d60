// main_road_floor_bench [seconds]: the floor of the main road's documented traffic. Sends exactly
// that traffic with bare libzmq and bare timers, with the same socket kinds, options, message
// sizes, rates and threads as the program core and the driver, and no parsing or other work;
// prints the CPU time per second of each side. main_road_latency_bench runs it and prints the
// real sides' CPU as a ratio to these figures.
//
// Program side: the client thread (10 ms grid, one frame line on the main channel), the serial
// I/O thread (a stream poll on a pty, answered by a stand-in thread not counted, then a 10 ms
// pause), the device thread (idle, 100 ms checks), the main-channel subscriber's receive thread
// (the driver's pose frames) and the configuration subscriber's (answers each driver message on
// the configuration publisher); one ZeroMQ context per socket.
// Driver side: the host's frame thread (90 Hz; the configuration every 3rd frame, > 20 ms), the
// main-channel subscriber's receive thread (answers each frame line with a pose frame) and the
// configuration subscriber's; one context per socket.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "thread_cpu.h"
#include "vantrel/common/config_data.h"
#include "vantrel/common/data_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantrel::bench::Added;
using vantrel::bench::CpuSeconds;
using vantrel::bench::Tasks;

// The texts that travel, built once with the real writers so the sizes are the real ones.
struct Texts {
  std::string frame_line;  // program -> driver, 100 a second
  std::string pose_line;   // driver -> program, one per frame line
  std::string config;      // each way
};

Texts MakeTexts() {
  using namespace vantrel::data_frame;
  Texts t;
  DataFrame frame;
  frame.stamp = 639'000'000'000'000'000;
  frame.device = "Vantrel";
  frame.mac = "AA:BB:CC:DD:EE:FF";
  frame.valid = true;
  auto joy = std::make_shared<JoystickFrame>();
  joy->y = 0.734f;
  joy->value = 0.734f;
  frame.entries["smooth_locomotion"] = joy;
  t.frame_line = frame.ToString();
  DataFrame pose;
  pose.stamp = frame.stamp;
  pose.device = "Vantrel";
  pose.valid = true;
  float m[3][4] = {{0.998f, 0.0f, 0.052f, 0.013f}, {0.0f, 1.0f, 0.0f, 1.62f}, {-0.052f, 0.0f, 0.998f, -0.21f}};
  pose.entries["hmd_rel_pose"] = std::make_shared<PoseFrame>(m);
  t.pose_line = pose.ToString();
  t.config = vantrel::config::ToMessageText(vantrel::config::ConfigData{});
  return t;
}

// One context and one socket, as each wrapper of the program has.
struct Socket {
  void* context = zmq_ctx_new();
  void* socket = nullptr;
  std::string endpoint;

  Socket(int type) {
    socket = zmq_socket(context, type);
    int zero = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &zero, sizeof zero);
  }
  ~Socket() {
    zmq_close(socket);
    zmq_ctx_term(context);
  }
  void Bind() {
    zmq_bind(socket, "tcp://127.0.0.1:*");
    char name[256];
    size_t size = sizeof name;
    zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, name, &size);
    endpoint = name;
  }
  void Subscribe(const std::string& to) {
    int one = 1, timeout = 100;
    zmq_setsockopt(socket, ZMQ_CONFLATE, &one, sizeof one);
    zmq_setsockopt(socket, ZMQ_SUBSCRIBE, "", 0);
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_connect(socket, to.c_str());
  }
  void Send(const std::string& text) { zmq_send(socket, text.data(), text.size(), 0); }
  // A received message's size, or -1 after the receive time-out.
  int Receive(std::vector<char>& buffer) { return zmq_recv(socket, buffer.data(), buffer.size(), 0); }
};

// A receive thread: each message (longer than 16 bytes) may be answered on `answer`.
std::thread Receiver(Socket& sub, std::atomic<bool>& running, Socket* answer, const std::string* text,
                     std::mutex* answer_mutex) {
  return std::thread([&sub, &running, answer, text, answer_mutex] {
    std::vector<char> buffer(64 * 1024);
    while (running) {
      const int n = sub.Receive(buffer);
      if (n > 16 && answer != nullptr) {
        std::lock_guard lock(*answer_mutex);
        answer->Send(*text);
      }
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = std::max(2.0, argc > 1 ? std::atof(argv[1]) : 10.0);
  const Texts texts = MakeTexts();
  std::atomic<bool> running{true};

  // The stand-in sensor's end of the pty: answers each poll line with a data line.
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  std::thread sensor([&] {
    const std::string reply = "024:7812,0,3.50,1234.50,0000000\n";
    char chunk[256];
    while (running) {
      pollfd fd = {master, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      if (::read(master, chunk, sizeof chunk) > 0) {
        [[maybe_unused]] const ssize_t w = ::write(master, reply.data(), reply.size());
      }
    }
  });

  // Driver side first: its publishers are bound before the program connects to them.
  const auto before_driver = Tasks();
  Socket driver_main_pub(ZMQ_PUB), driver_config_pub(ZMQ_PUB);
  driver_main_pub.Bind();
  driver_config_pub.Bind();
  Socket driver_main_sub(ZMQ_SUB), driver_config_sub(ZMQ_SUB);
  std::mutex driver_main_mutex, program_config_mutex;
  // Bound here so the driver's subscribers can connect; their contexts count for the program.
  const auto before_program_pubs = Tasks();
  Socket program_main_pub(ZMQ_PUB), program_config_pub(ZMQ_PUB);
  program_main_pub.Bind();
  program_config_pub.Bind();
  const auto program_pub_threads = Added(before_program_pubs, Tasks());
  driver_main_sub.Subscribe(program_main_pub.endpoint);
  driver_config_sub.Subscribe(program_config_pub.endpoint);
  std::thread driver_main_rx = Receiver(driver_main_sub, running, &driver_main_pub, &texts.pose_line, &driver_main_mutex);
  std::thread driver_config_rx = Receiver(driver_config_sub, running, nullptr, nullptr, nullptr);
  std::thread host_frames([&] {
    auto next = Clock::now();
    auto last_config = Clock::time_point{};
    while (running) {
      if (Clock::now() - last_config > 20ms) {
        driver_config_pub.Send(texts.config);
        last_config = Clock::now();
      }
      next += std::chrono::nanoseconds(1'000'000'000 / 90);
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(50ms);
  std::set<long> driver_threads = Added(before_driver, Tasks());
  for (long tid : program_pub_threads) driver_threads.erase(tid);

  const auto before_program = Tasks();
  Socket program_main_sub(ZMQ_SUB), program_config_sub(ZMQ_SUB);
  program_main_sub.Subscribe(driver_main_pub.endpoint);
  program_config_sub.Subscribe(driver_config_pub.endpoint);
  std::thread program_main_rx = Receiver(program_main_sub, running, nullptr, nullptr, nullptr);
  std::thread program_config_rx =
      Receiver(program_config_sub, running, &program_config_pub, &texts.config, &program_config_mutex);
  std::mutex device_mutex;
  std::condition_variable device_cv;
  std::thread device([&] {
    std::unique_lock lock(device_mutex);
    while (running) device_cv.wait_for(lock, 100ms);
  });
  std::thread serial_io([&] {
    const std::string request = "SET stream true,WIRED\n";
    char reply[256];
    std::mutex pause_mutex;
    std::condition_variable pause_cv;
    while (running) {
      ::tcflush(slave, TCIFLUSH);
      [[maybe_unused]] const ssize_t w = ::write(slave, request.data(), request.size());
      pollfd fd = {slave, POLLIN, 0};
      if (::poll(&fd, 1, 2000) > 0) [[maybe_unused]] const ssize_t r = ::read(slave, reply, sizeof reply);
      std::unique_lock lock(pause_mutex);
      pause_cv.wait_for(lock, 10ms);
    }
  });
  std::thread client([&] {
    auto due = Clock::now();
    while (running) {
      program_main_pub.Send(texts.frame_line);
      due += 10ms;
      std::this_thread::sleep_until(due);
    }
  });
  std::this_thread::sleep_for(50ms);
  std::set<long> program_threads = Added(before_program, Tasks());
  program_threads.insert(program_pub_threads.begin(), program_pub_threads.end());

  const double program0 = CpuSeconds(program_threads), driver0 = CpuSeconds(driver_threads);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double program_cpu = (CpuSeconds(program_threads) - program0) / wall * 1000.0;
  const double driver_cpu = (CpuSeconds(driver_threads) - driver0) / wall * 1000.0;

  running = false;
  device_cv.notify_all();
  for (std::thread* t : {&client, &serial_io, &device, &program_main_rx, &program_config_rx, &host_frames,
                         &driver_main_rx, &driver_config_rx, &sensor}) {
    t->join();
  }
  ::close(master);
  ::close(slave);

  std::printf("main road floor: the documented traffic with bare libzmq and timers (%.0f s)\n", wall);
  std::printf("  messages: frame line %zu B and pose frame %zu B at 100/s, configuration %zu B each way ~30/s,\n",
              texts.frame_line.size(), texts.pose_line.size(), texts.config.size());
  std::printf("  serial polls ~95/s\n");
  std::printf("  floor program CPU: %.2f ms per s (%zu threads)\n", program_cpu, program_threads.size());
  std::printf("  floor driver CPU:  %.2f ms per s (%zu threads incl. a 90 Hz frame thread)\n", driver_cpu,
              driver_threads.size());
  return 0;
}
