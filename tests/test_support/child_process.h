// A helper program run by a test: started with an argument vector (no shell), its standard
// output collected, waited for with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantrel::test_support {

class ChildProcess {
 public:
  // Starts `args[0]` with the test's environment. Throws std::runtime_error when it cannot. The
  // child is killed when the thread that started it ends (also when the test program is killed).
  explicit ChildProcess(std::vector<std::string> args);
  ~ChildProcess();  // kills the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the exit and returns its status (-1 when it did not exit in time or by a signal);
  // Output() then holds everything it wrote to standard output.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  const std::string& Output() const { return output_; }
  pid_t Pid() const { return pid_; }
  // Sends a signal to the child while it runs.
  void Signal(int signal);
  // Ends the child: SIGTERM, so it can clean up after itself, then SIGKILL once `grace` has
  // passed; waits for it either way.
  void Stop(std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
};

}  // namespace vantrel::test_support
