// The program's ending signals: SIGINT (Ctrl-C), SIGTERM and SIGHUP (logout, a closed terminal)
// are blocked in every thread (BlockEndingSignals before any thread starts) and read from a
// signalfd on a thread of its own. The first one asks the user-interface loop to close as the
// window's close does (a running fitness session is saved); a SIGINT or SIGTERM while the
// program is already shutting down ends the process at once. A signal handler could not log
// safely.
#pragma once

#include <atomic>
#include <thread>

namespace vantrel::app {

// Blocks the ending signals for the calling thread and every thread it starts afterwards.
void BlockEndingSignals();
// SIGPIPE ignored for the whole process, so a write on a socket or pipe the other end (or our
// own watchdog) has shut fails with EPIPE instead of ending the program. Before any thread.
void IgnoreBrokenPipes();

class SignalWatcher {
 public:
  SignalWatcher() = default;
  ~SignalWatcher();  // Stop
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Watches for the ending signals (already blocked) until Stop. `running` is the run flag
  // (false once shutting down); `closeRequest` is set for the loop. False when the descriptors
  // cannot be made.
  bool Start(std::atomic<bool>* running, std::atomic<bool>* closeRequest);
  void Stop();

 private:
  void Run();
  void OnSignal(int signal);

  std::atomic<bool>* running_ = nullptr;
  std::atomic<bool>* closeRequest_ = nullptr;
  int signalFd_ = -1;
  int stopFd_ = -1;  // eventfd that ends the thread
  std::thread thread_;
};

}  // namespace vantrel::app
