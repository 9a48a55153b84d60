/*
 * Presents the sensor engine as a serial device on a pseudo-terminal. Start opens the pty pair and
 * runs Serve on its own thread. Serve reads the master side, feeds complete request lines (or,
 * during a firmware update, raw chunks) to the engine, and writes each reply as a frame: a
 * three-digit length, a colon, the payload and a newline. Unplug signals the thread through an
 * eventfd, joins it and closes the descriptors; Replug adds an engine Restart in between. Tests
 * can queue faults and replacement payloads that SendReply applies to upcoming replies, and a
 * non-zero baud_ paces both request reading and reply writing to serial byte times.
 */
#include "vantrel/sensor_sim/usb_sensor_sim.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vantrel::sensor_sim {

UsbSensorSim::UsbSensorSim(EngineOptions options) : engine_(std::move(options)) {}

UsbSensorSim::~UsbSensorSim() { Unplug(); }

// Seconds since start_, passed to the engine as now_s.
double UsbSensorSim::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool UsbSensorSim::Start() {
  std::lock_guard lock(link_mutex_);
  // Already running: Start returns true without opening a new port.
  if (thread_.joinable()) return true;
  int master = -1, slave = -1;
  char name[128] = {};
  // openpty fills name with the slave's path, which clients open as the port.
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
  // Raw on both sides before any client opens it: no echo, no line editing.
  termios tio{};
  if (::tcgetattr(slave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  // The eventfd wakes the serving thread's polls when Unplug asks it to stop.
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    ::close(master);
    ::close(slave);
    return false;
  }
  master_fd_ = master;
  slave_fd_ = slave;  // kept open so the master never reads EIO while no client is attached
  path_ = name;
  // stop_ must be cleared before the thread starts, or a restart after a dropped link would exit
  // at once.
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

std::string UsbSensorSim::PortPath() const {
  std::lock_guard lock(link_mutex_);
  return path_;
}

bool UsbSensorSim::IsPlugged() const {
  std::lock_guard lock(link_mutex_);
  return thread_.joinable() && !stop_.load();
}

void UsbSensorSim::Unplug() {
  std::lock_guard lock(link_mutex_);
  if (!thread_.joinable()) return;
  // Setting stop_ and writing the eventfd together end both the loop test and any poll or ppoll in
  // progress.
  stop_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  // After a kDropLink the fds are already closed and set to -1, so CloseFds skips them.
  CloseFds();
  ::close(stop_fd_);
  stop_fd_ = -1;
}

bool UsbSensorSim::Replug() {
  // The engine restarts while no thread is serving, so no request sees a half-reset state.
  Unplug();
  engine_.Restart();
  return Start();
}

void UsbSensorSim::CloseFds() {
  if (master_fd_ >= 0) ::close(master_fd_);
  if (slave_fd_ >= 0) ::close(slave_fd_);
  master_fd_ = slave_fd_ = -1;
}

void UsbSensorSim::InjectFault(UsbFault fault, int count) {
  std::lock_guard lock(fault_mutex_);
  // Each queued fault applies to one upcoming reply, in order, whatever the request.
  for (int i = 0; i < count; ++i) faults_.push_back(fault);
}

void UsbSensorSim::InjectFaultAt(UsbFault fault, std::string request_prefix, int skip) {
  std::lock_guard lock(fault_mutex_);
  // Only the front entry is checked; it fires on the matching request after skip earlier matches
  // have passed.
  targeted_.push_back({fault, std::move(request_prefix), skip});
}

void UsbSensorSim::OverrideNextReply(std::string payload, std::string request_prefix) {
  std::lock_guard lock(fault_mutex_);
  // The payload replaces the next reply whose request starts with the prefix; only the front entry
  // is checked, so later overrides wait their turn.
  overrides_.emplace_back(std::move(request_prefix), std::move(payload));
}

void UsbSensorSim::Serve() {
  std::string buffer;
  char chunk[4096];
  while (!stop_) {
    pollfd fds[2] = {{master_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int r = ::poll(fds, 2, 100);
    if (r < 0 && errno != EINTR) break;
    // A stop wakeup or a timeout goes back to the loop test, which ends the loop once stop_ is
    // set.
    if (r <= 0 || fds[1].revents != 0) continue;
    const ssize_t n = ::read(master_fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      // buffer keeps any partial request or chunk for the next read.
      ProcessInput(buffer);
    } else if (n < 0 && errno == EIO) {
      // No client attached right now (it closed its side); wait for the next one.
      ::poll(fds + 1, 1, 20);
    }
  }
}

void UsbSensorSim::ProcessInput(std::string& buffer) {
  // Handles as many complete requests as the buffer holds; each branch returns when it needs more
  // bytes.
  while (!stop_) {
    std::string reply;
    std::string request;
    if (engine_.InOtaData()) {
      const size_t length = engine_.NextOtaChunkLength(buffer);
      // A firmware chunk is taken only once all its bytes are buffered; it may contain newlines
      // and is never split into lines.
      if (length == 0 || buffer.size() < length) return;
      reply = engine_.HandleOtaChunk(std::string_view(buffer).substr(0, length));
      request = "<firmware chunk>";
      buffer.erase(0, length);
    } else {
      const size_t end = buffer.find('\n');
      if (end == std::string::npos) return;
      const std::string line = buffer.substr(0, end);
      request = line;
      // On a paced link the request's last byte arrives a line's wire time after it was sent.
      if (baud_ > 0 && !WaitUntil(std::chrono::steady_clock::now() + ByteTime() * (end + 1))) return;
      buffer.erase(0, end + 1);
      auto answer = engine_.HandleLine(line, Now());
      // Unknown or blank requests get no frame at all.
      if (!answer) continue;
      reply = std::move(*answer);
    }
    if (!SendReply(std::move(reply), request)) return;
  }
}

bool UsbSensorSim::SendReply(std::string payload, const std::string& request) {
  std::optional<UsbFault> fault;
  {
    std::lock_guard lock(fault_mutex_);
    // rfind(prefix, 0) == 0 is a prefix test; an empty prefix matches every request.
    if (!overrides_.empty() && request.rfind(overrides_.front().first, 0) == 0) {
      payload = std::move(overrides_.front().second);
      overrides_.pop_front();
    }
    if (!faults_.empty()) {
      fault = faults_.front();
      faults_.pop_front();
    }
    if (!targeted_.empty() && request.rfind(targeted_.front().prefix, 0) == 0) {
      // skip counts down per matching request: skip 0 fires on the first match, skip 2 on the
      // third.
      if (targeted_.front().skip-- == 0) {
        fault = targeted_.front().fault;
        targeted_.pop_front();
      }
    }
  }
  if (fault == UsbFault::kDropLink) {
    // Pulled: close our side; the client sees a hang-up. Unplug() finishes the teardown.
    stop_ = true;
    CloseFds();
    return false;
  }
  // A stall consumes the request and sends nothing, as if the reply were lost.
  if (fault == UsbFault::kStall) return true;
  if (fault == UsbFault::kDelay) {
    pollfd stop = {stop_fd_, POLLIN, 0};
    // A stop signal during the delay ends serving without a reply.
    if (::poll(&stop, 1, static_cast<int>(kDelay.count())) != 0) return false;
  }
  if (payload.size() > 999) payload.resize(999);
  char header[8];
  // E.g. payload 'OK' gives '002:OK\n'; kBadHeader swaps the colon for ';' and kMissingNewline
  // ends the frame with 'X'.
  std::snprintf(header, sizeof header, "%03zu%c", payload.size(), fault == UsbFault::kBadHeader ? ';' : ':');
  std::string frame = header + payload;
  frame += fault == UsbFault::kMissingNewline ? 'X' : '\n';
  if (!(baud_ > 0 ? WritePaced(frame) : WriteAll(frame))) return false;
  ++frames_sent_;
  // The observer gets the unframed payload, and only after the whole frame was written.
  if (observer_) observer_(payload);
  return true;
}

std::chrono::nanoseconds UsbSensorSim::ByteTime() const {
  // Ten bits per byte: at 115200 baud that is 10e9 / 115200, or 86805 ns per byte.
  return std::chrono::nanoseconds(10'000'000'000LL / std::max(baud_.load(), 1));  // start, 8 data and stop bit
}

bool UsbSensorSim::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // Returns false when the stop eventfd signals or stop_ is set, so callers abandon the
    // transfer.
    if (left <= std::chrono::nanoseconds::zero()) return !stop_;
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
    wait.tv_nsec = static_cast<long>((left - std::chrono::seconds(wait.tv_sec)).count());
    pollfd stop = {stop_fd_, POLLIN, 0};
    if (::ppoll(&stop, 1, &wait, nullptr) > 0) return false;
  }
}

// Each byte leaves at its time on the wire; bytes go out in pieces of about a millisecond, as
// a USB serial adapter hands them on.
bool UsbSensorSim::WritePaced(const std::string& bytes) {
  const auto byte_time = ByteTime();
  // Bytes per millisecond, at least one: at 115200 baud, 1 ms / 86805 ns gives 11 bytes per piece.
  const size_t piece = std::max<size_t>(1, static_cast<size_t>(std::chrono::milliseconds(1) / byte_time));
  const auto start = std::chrono::steady_clock::now();
  for (size_t done = 0; done < bytes.size();) {
    const size_t count = std::min(piece, bytes.size() - done);
    // Each piece waits for its last byte's wire time measured from the frame start, so write
    // latency does not add up into drift.
    if (!WaitUntil(start + byte_time * static_cast<int64_t>(done + count))) return false;
    if (!WriteAll(bytes.substr(done, count))) return false;
    done += count;
  }
  return true;
}

bool UsbSensorSim::WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !stop_) {
    const ssize_t n = ::write(master_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd fds[2] = {{master_fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
      ::poll(fds, 2, 100);
    } else {
      return false;
    }
  }
  return done == bytes.size();
}

}  // namespace vantrel::sensor_sim
