// Commands of the vantrel_vr_host program: whole lines read from one descriptor through one
// buffer, so several lines that arrive in one write are all handed out at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::vr_host {

class CommandLines {
 public:
  // Reads `fd` (not owned). A line longer than `max_line` bytes is dropped whole.
  explicit CommandLines(int fd, size_t max_line = 4096);

  // Waits up to `timeout` for input, then returns every complete line read so far, without its
  // line end ("\n" or "\r\n"). At end of input an unterminated last line is returned too and
  // Ended() becomes true; a read error ends the input the same way.
  std::vector<std::string> Next(std::chrono::milliseconds timeout);
  bool Ended() const { return ended_; }
  // Over-long lines dropped so far.
  size_t Dropped() const { return dropped_; }

 private:
  void Take(std::string line, std::vector<std::string>& lines);

  int fd_;
  size_t max_line_;
  std::string pending_;       // the start of a line whose end has not arrived yet
  bool overlong_ = false;     // pending_ belongs to a line already too long: skip to its end
  bool ended_ = false;
  size_t dropped_ = 0;
};

}  // namespace vantrel::vr_host
