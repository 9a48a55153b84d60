// WinSerialTransport: connect, I/O thread, framing and the SendCommand hand-over.
#include "vantrel/driver_transport/win_serial_transport.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "vantrel/common/logger.h"
#include "vantrel/driver_transport/connect_failure_log.h"

namespace vantrel::driver_transport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using platform::SerialStatus;

constexpr const char* kVendorId = "1717";
constexpr const char* kProductId = "0202";
constexpr std::string_view kStreamPrefix = "SET stream";

// Logs one fixed message at the given level through the shared logger.
void LogFixed(spdlog::level::level_enum level, std::string_view text) { GetLogger()->log(level, text); }

// Whole milliseconds since `since` on the steady clock, truncated: 1.9 ms counts as 1.
long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

}  // namespace

// Returns every port whose vendor and product IDs match the two strings above.
std::vector<std::string> WinSerialTransport::FindPort() { return platform::FindSerialPorts(kVendorId, kProductId); }

WinSerialTransport::WinSerialTransport(PortFinder finder, SerialTiming timing)
    : finder_(std::move(finder)), timing_(timing) {}

WinSerialTransport::~WinSerialTransport() { Disconnect(); }

std::string WinSerialTransport::PortName() const { return port_name_; }

// Asks the finder for candidate ports and opens the first one. Returns false when there is no
// candidate, when the open fails, or when the port's settings are refused. On success it drops
// stale input and waits `timing_.settle` before the first write can go out.
bool WinSerialTransport::OpenPort() {
  const std::vector<std::string> candidates = finder_ ? finder_() : std::vector<std::string>{};
  // The flag is read and cleared, so "no device" is logged only on the first try of each Connect
  // call.
  const bool log_no_device = log_no_device_;
  log_no_device_ = false;
  if (candidates.empty()) {
    if (log_no_device) LogConnectFailure(spdlog::level::err, "No device found matching Vantrel VID & PID");
    return false;
  }
  if (candidates.size() > 1) {
    LogFixed(spdlog::level::warn, "Multiple devices found matching Vantrel VID & PID, using first device");
  }
  // Set before the open, so PortName reports the last port tried even when it fails.
  port_name_ = candidates.front();
  // A named port that does not open is retried every 100 ms: said once per outage.
  LogConnectAttempt(spdlog::level::info, fmt::format("Found Vantrel Device on {}, opening", port_name_));
  platform::SerialOpenResult opened = platform::OpenSerialPort(port_name_);
  if (opened.status == platform::SerialOpenStatus::kOpenFailed) {
    LogConnectFailure(spdlog::level::err, fmt::format("Failed to open {} (error {})", port_name_, opened.error));
    return false;
  }
  if (opened.status != platform::SerialOpenStatus::kOpened) return false;  // settings refused
  port_ = std::move(opened.port);
  port_->DiscardInput();
  std::this_thread::sleep_for(timing_.settle);
  return true;
}

// Calls OpenPort every `connect_retry` until it succeeds or `connect_limit` has passed since
// `start`. With 5 s and 100 ms, that is about 50 tries. Only then does it start the I/O thread. A
// call made while already running returns true and keeps the old callback.
bool WinSerialTransport::Connect(DataCallback on_data) {
  if (running_) return true;
  {
    std::lock_guard lock(stop_mutex_);
    // One connection per object: a transport whose link has been up is not connected again.
    if (stop_in_progress_ || stop_done_ || io_thread_.joinable()) {
      LogFixed(spdlog::level::err, "Serial transport cannot be reconnected; create a new one");
      return false;
    }
  }
  // Stored before the thread exists; IoThread calls it from that thread.
  on_data_ = std::move(on_data);
  const auto start = Clock::now();
  log_no_device_ = true;
  while (!OpenPort()) {
    if (Clock::now() - start > timing_.connect_limit) {
      LogConnectFailure(spdlog::level::err, "Failed to open serial connection");
      return false;
    }
    std::this_thread::sleep_for(timing_.connect_retry);
  }
  // Must be set before the thread starts, or its loop would end at once.
  running_ = true;
  connected_ = true;
  io_thread_ = std::thread([this] { IoThread(); });
  GetLogger()->info("Serial connected on {}", port_name_);
  return true;
}

// Fills exactly `size` bytes. It serves them from the read-ahead range rx_[rx_begin_, rx_end_) and
// refills that range from the port only when it is empty. Bytes beyond `size` stay for the next
// call. Every read of one frame shares the deadline counted from `frame_start`: with a 500 ms
// limit and 480 ms already spent, the payload gets 20 ms.
bool WinSerialTransport::ReadLine(uint8_t* data, size_t size, milliseconds limit, Clock::time_point frame_start) {
  size_t have = 0;
  while (have < size) {
    if (!running_) return true;  // the caller checks running next
    if (rx_begin_ < rx_end_) {
      const size_t take = std::min(size - have, rx_end_ - rx_begin_);
      std::memcpy(data + have, rx_.data() + rx_begin_, take);
      rx_begin_ += take;
      have += take;
      continue;
    }
    const long long remaining = limit.count() - ElapsedMs(frame_start);
    if (remaining < 1) {
      GetLogger()->error("Timeout after {} ms in ReadLine", limit.count());
      DiscardInput();
      return false;
    }
    // Reads whatever has arrived, up to the buffer's size, into the read-ahead buffer.
    const platform::SerialResult r = port_->Read(rx_.data(), rx_.size(), static_cast<int>(remaining));
    switch (r.status) {
      case SerialStatus::kOk:
        // Reached only when the range is empty, so replacing it loses no unread bytes.
        rx_begin_ = 0;
        rx_end_ = r.count;
        break;
      case SerialStatus::kTimeout:
        break;  // nothing read and no error: the deadline check decides
      case SerialStatus::kCancelled:
        return false;
      case SerialStatus::kHangup:
        // A hangup without an error code gets its own message; one with a code is logged as a
        // plain read failure.
        if (r.error == 0) {
          if (running_) GetLogger()->error("Serial read returned 0 (err {})", r.error);
          return false;
        }
        [[fallthrough]];
      case SerialStatus::kError:
        if (running_) LogFixed(spdlog::level::err, "Serial read failed");
        return false;
    }
  }
  return true;
}

// A frame is three digits giving the payload length, a colon, the payload and a newline. For
// example, "005:hello\n" yields the payload "hello". Each failing step returns its own status, and
// `payload` may then hold partial bytes.
SerialFrameStatus ReadSerialFrame(const SerialByteReader& read, std::vector<uint8_t>& payload) {
  payload.clear();
  uint8_t header[4];
  if (!read(header, sizeof header)) return SerialFrameStatus::kHeaderReadFailed;
  if (header[3] != ':') return SerialFrameStatus::kBadHeader;
  // Computed on the raw bytes: only the colon is checked.
  const int length = 100 * (header[0] - '0') + 10 * (header[1] - '0') + (header[2] - '0');
  if (length < 0) return SerialFrameStatus::kBadLength;
  // "000:" is a valid header: only the newline is read after it.
  payload.resize(static_cast<size_t>(length));
  if (!read(payload.data(), payload.size())) return SerialFrameStatus::kReadFailed;
  uint8_t newline = 0;
  if (!read(&newline, 1)) return SerialFrameStatus::kReadFailed;
  if (newline != '\n') return SerialFrameStatus::kMissingNewline;
  return SerialFrameStatus::kOk;
}

// One start time covers the header, payload and newline together. The lambda also fails once
// running clears, because ReadLine returns true then. Failures during a stop are not logged.
bool WinSerialTransport::ReadFrame(std::vector<uint8_t>& reply) {
  const auto start = Clock::now();
  const auto read = [&](uint8_t* data, size_t size) {
    return ReadLine(data, size, timing_.frame_limit, start) && running_;
  };
  const SerialFrameStatus status = ReadSerialFrame(read, reply);
  if (status == SerialFrameStatus::kOk) return true;
  if (!running_) return false;
  switch (status) {
    case SerialFrameStatus::kHeaderReadFailed: LogFixed(spdlog::level::err, "Failed to read serial header"); break;
    case SerialFrameStatus::kBadHeader: LogFixed(spdlog::level::err, "Invalid serial header"); break;
    case SerialFrameStatus::kBadLength: LogFixed(spdlog::level::err, "Invalid length in serial header"); break;
    case SerialFrameStatus::kMissingNewline: LogFixed(spdlog::level::err, "Missing newline after payload"); break;
    default: break;
  }
  // Drops both buffered and read-ahead bytes, so the next exchange does not begin mid-frame.
  DiscardInput();
  return false;
}

void WinSerialTransport::DiscardInput() {
  port_->DiscardInput();
  rx_begin_ = rx_end_ = 0;
}

// Input is discarded first, so the frame read afterwards answers this request. The time limit for
// 20 bytes is 250 ms. The call succeeds only if every byte was written.
bool WinSerialTransport::WriteRequest(const std::vector<uint8_t>& bytes) {
  DiscardInput();
  // As the line settings allow: 10 ms per byte plus 50 ms.
  const int limit = static_cast<int>(std::min<size_t>(bytes.size() * 10 + 50, 60000));
  const platform::SerialResult r = port_->Write(bytes.data(), bytes.size(), limit);
  return r.status == SerialStatus::kOk && r.count == bytes.size();
}

// "SET stream true,50" gives the word "true" (the text from index 11 up to the first comma).
// "true" stores the request as the poll request, unless one is already stored. "false" clears it,
// which stops polling.
void WinSerialTransport::RememberStreamRequest(const std::vector<uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.size() < 12 || text.substr(0, kStreamPrefix.size()) != kStreamPrefix) return;
  const std::string_view rest = text.substr(11);
  const std::string_view word = rest.substr(0, rest.find(','));
  if (word == "true" && stream_request_.empty()) stream_request_ = bytes;
  if (word == "false") stream_request_.clear();
}

// Wakes early only when running clears; a new command does not end the wait.
void WinSerialTransport::Pause(milliseconds duration) {
  std::unique_lock lock(queue_mutex_);
  queue_cv_.wait_for(lock, duration, [this] { return !running_.load(); });
}

// The caller holds queue_mutex_. Each waiting SendCommand wakes and rechecks done and running.
void WinSerialTransport::WakeWaitersLocked() {
  for (const auto& command : queue_) command->completion.notify_all();
  if (current_) current_->completion.notify_all();
}

// Only this thread uses the port after Connect. Each pass answers one queued command. Failing
// that, it polls with the stored stream request and passes the frame to on_data_, or else idles. A
// failed write or read clears running_ and ends the loop.
void WinSerialTransport::IoThread() {
  std::vector<uint8_t> frame;
  while (running_) {
    std::shared_ptr<PendingCommand> command;
    {
      std::unique_lock lock(queue_mutex_);
      // While streaming the poll pause below already waited for commands, so the poll period
      // stays one exchange plus the pause; the queue is only looked at here.
      if (stream_request_.empty()) {
        queue_cv_.wait_for(lock, timing_.command_wait, [this] { return !queue_.empty() || !running_; });
      }
      if (!running_) break;
      if (!queue_.empty()) {
        command = std::move(queue_.front());
        queue_.pop_front();
        if (command->append_newline) command->bytes.push_back('\n');
        // Lets WakeWaitersLocked reach a command that is off the queue but not yet answered.
        current_ = command;
      }
    }
    if (command) {
      // The command that turns streaming on is answered as a command itself; polling starts on a
      // later pass.
      RememberStreamRequest(command->bytes);
      if (!WriteRequest(command->bytes)) {
        if (running_) LogFixed(spdlog::level::err, "Failed to send command in serial transport");
        running_ = false;
        break;
      }
      if (!ReadFrame(frame)) {
        if (running_) LogFixed(spdlog::level::err, "Failed to read response in serial transport");
        running_ = false;
        break;
      }
      // Reply and done are set under the lock that SendCommand's wait predicate uses.
      std::lock_guard lock(queue_mutex_);
      command->reply = frame;
      command->done = true;
      current_.reset();
      command->completion.notify_all();
      continue;
    }
    if (!stream_request_.empty()) {
      if (!WriteRequest(stream_request_)) {
        if (running_) LogFixed(spdlog::level::err, "Serial transport write failed, disconnecting");
        running_ = false;
        break;
      }
      if (!ReadFrame(frame)) {
        if (running_) LogFixed(spdlog::level::err, "Serial transport read failed, disconnecting");
        running_ = false;
        break;
      }
      // Runs without the queue lock. A Disconnect called from inside it only clears running.
      if (on_data_) on_data_(frame);
      // A command arriving during the pause is sent at once.
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait_for(lock, timing_.poll_pause, [this] { return !queue_.empty() || !running_.load(); });
    } else {
      Pause(timing_.idle_pause);
    }
  }
  // Wake every caller still waiting; they see running cleared.
  {
    std::lock_guard lock(queue_mutex_);
    WakeWaitersLocked();
  }
  // Drain what is left on the line (a cancelled port returns at once).
  uint8_t drain[1024];
  for (;;) {
    // Each read waits at most 10 ms; the loop stops at the first empty, timed-out or failed read.
    const platform::SerialResult r = port_->Read(drain, sizeof drain, 10);
    if (r.status != SerialStatus::kOk || r.count == 0) break;
  }
  connected_ = false;
}

// Queues the request and waits under queue_mutex_ until the I/O thread marks it done, running
// clears, or `send_limit` passes. A reply is awaited even when expect_reply is false.
QV_API::DeviceReplyCode WinSerialTransport::SendCommand(const std::vector<uint8_t>& request,
                                                        std::vector<uint8_t>* reply, bool expect_reply,
                                                        bool append_newline) {
  if (!connected_) {
    LogFixed(spdlog::level::err, "Tried to send command using serial transport while not connected");
    return QV_API::ERR_COMM;
  }
  if (!expect_reply) {
    LogFixed(spdlog::level::warn, "Tried to send without receiving with serial transport; not supported");
  }
  auto command = std::make_shared<PendingCommand>();
  command->bytes = request;
  command->append_newline = append_newline;

  std::unique_lock lock(queue_mutex_);
  queue_.push_back(command);
  queue_cv_.notify_all();
  const bool ended = command->completion.wait_for(lock, timing_.send_limit,
                                                  [&] { return command->done || !running_.load(); });
  if (!ended) {
    // Leave it for the I/O thread; its reply stays in the command.
    LogFixed(spdlog::level::err, "Timeout in Serial Transport Send");
    return QV_API::ERR_COMM;
  }
  // Woken by the stop. The command is removed if still queued; erasing an absent one changes
  // nothing.
  if (!command->done) {
    std::erase(queue_, command);
    LogFixed(spdlog::level::err, "Tried to recieve command using serial transport while not running");
    return QV_API::ERR_COMM;
  }
  if (reply != nullptr) *reply = std::move(command->reply);
  return QV_API::OK;
}

// The first caller stops and joins the thread. Callers arriving during the stop wait on stop_cv_,
// and later callers return at once. On the I/O thread itself it only clears running, because a
// thread cannot join itself.
void WinSerialTransport::Disconnect() {
  if (io_thread_.joinable() && io_thread_.get_id() == std::this_thread::get_id()) {
    // From on_data: only stop the thread; a later Disconnect (or the destructor) joins it.
    running_ = false;
    return;
  }
  {
    std::unique_lock lock(stop_mutex_);
    if (stop_done_) return;
    if (stop_in_progress_) {
      stop_cv_.wait(lock, [this] { return stop_done_; });
      return;
    }
    stop_in_progress_ = true;
  }
  // Stop the thread: clear running, cancel pending port I/O, wake the queue.
  running_ = false;
  // Unblocks a read or write in progress, so the thread notices the stop without waiting out its
  // time-out.
  if (port_) port_->Cancel();
  {
    std::lock_guard lock(queue_mutex_);
    queue_cv_.notify_all();
    WakeWaitersLocked();
  }
  // Joined before the port is released, because the thread still reads from it while draining.
  if (io_thread_.joinable()) io_thread_.join();
  // Now that the thread is gone the port can be closed.
  port_.reset();
  connected_ = false;
  {
    std::lock_guard lock(stop_mutex_);
    // Set under the lock, so the waiters in this method and the check in Connect both see it.
    stop_done_ = true;
  }
  stop_cv_.notify_all();
}

}  // namespace vantrel::driver_transport
