/*
 * Splits the bytes read from one descriptor into lines. Next polls once, reads at most one
 * 4096-byte chunk and hands each newline-ended piece to Take, which either keeps it or counts it
 * as dropped. A partial line waits in pending_ between calls.
 */
#include "vantrel/vr_host/command_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::vr_host {

CommandLines::CommandLines(int fd, size_t max_line) : fd_(fd), max_line_(max_line) {}

void CommandLines::Take(std::string line, std::vector<std::string>& lines) {
  // The head of this line was already discarded, so the line is dropped at its end and the flag is
  // reset for the next line.
  if (overlong_ || line.size() > max_line_) {
    ++dropped_;
    overlong_ = false;
    return;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  lines.push_back(std::move(line));
}

std::vector<std::string> CommandLines::Next(std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  if (ended_) return lines;
  pollfd in{fd_, POLLIN, 0};
  const int ready = poll(&in, 1, static_cast<int>(timeout.count()));
  // A time-out or an interrupted poll returns nothing and leaves pending_ as it is for the next
  // call.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return lines;
  char buffer[4096];
  const ssize_t got = ready < 0 ? -1 : read(fd_, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return lines;
  if (got <= 0) {
    ended_ = true;
    if (!pending_.empty() || overlong_) Take(std::move(pending_), lines);
    pending_.clear();
    return lines;
  }
  size_t start = 0;
  for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
    if (buffer[i] != '\n') continue;
    pending_.append(buffer + start, i - start);
    Take(std::move(pending_), lines);
    pending_.clear();
    start = i + 1;
  }
  pending_.append(buffer + start, static_cast<size_t>(got) - start);
  if (pending_.size() > max_line_) {  // keep memory bounded: remember only that it is too long
    overlong_ = true;
    pending_.clear();
  }
  return lines;
}

}  // namespace vantrel::vr_host
