/*
 * Starts a program as a child process whose standard output goes into a pipe the parent reads, and
 * turns a failed start into an exception. A second close-on-exec pipe carries the child's errno
 * back: a successful exec closes it, so the parent reads end-of-file. Wait gathers the output
 * until the pipe closes, then reaps the child and returns its exit code. Stop asks with SIGTERM
 * before killing, and the destructor kills and reaps any child still held.
 */
#include "test_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantrel::test_support {

ChildProcess::ChildProcess(std::vector<std::string> args) {
  int fds[2];
  int errors[2];  // the child's exec error; closed by a successful exec
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(errors, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv;
  // The pointers point into the strings of `args`, and execve takes argv[0] as a path with no PATH
  // search.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The child is killed when the thread that started
    // it ends, so nothing a test started outlives a test program that was killed (a time-out).
    int error = ESRCH;  // the test program ended before the child was set up
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
      error = errno;
    } else if (getppid() == parent) {
      execve(argv[0], argv.data(), environ);
      error = errno;
    }
    (void)!write(errors[1], &error, sizeof error);
    _exit(127);
  }
  // errno is saved before the close calls can overwrite it; it is used only when fork failed.
  const int fork_error = errno;
  close(fds[1]);
  close(errors[1]);
  out_fd_ = fds[0];
  int exec_error = pid < 0 ? fork_error : 0;
  if (pid > 0) {
    ssize_t n;
    while ((n = read(errors[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    // A read of 0 bytes means the exec closed the pipe, so no error is reported.
    if (n != static_cast<ssize_t>(sizeof exec_error)) exec_error = 0;  // EOF: the exec worked
  }
  close(errors[0]);
  if (exec_error != 0) {
    // The child exited with 127; reaping it leaves no zombie.
    if (pid > 0) waitpid(pid, nullptr, 0);
    close(out_fd_);
    out_fd_ = -1;
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(exec_error));
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Checks every 10 ms, so a 100 ms grace gives about ten checks before SIGKILL.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (out_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // One deadline covers all reads, not each poll.
    if (left.count() <= 0) return -1;
    pollfd p{out_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the loop by closing the pipe.
    if (n <= 0) {
      close(out_fd_);
      out_fd_ = -1;
    } else {
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vantrel::test_support
