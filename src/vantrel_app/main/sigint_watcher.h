// Ctrl-C for the program: SIGINT is blocked in every thread (BlockSigint before any thread
// starts) and read from a signalfd on a thread of its own, which logs and clears the run flag.
// A signal handler could not log safely.
#pragma once

#include <atomic>
#include <thread>

namespace vantrel::app {

// Blocks SIGINT for the calling thread and every thread it starts afterwards.
void BlockSigint();

class SigintWatcher {
 public:
  SigintWatcher() = default;
  ~SigintWatcher();  // Stop
  SigintWatcher(const SigintWatcher&) = delete;
  SigintWatcher& operator=(const SigintWatcher&) = delete;

  // Watches for SIGINT (already blocked) until Stop; false when the descriptors cannot be made.
  bool Start(std::atomic<bool>* running);
  void Stop();

 private:
  void Run();

  std::atomic<bool>* running_ = nullptr;
  int signalFd_ = -1;
  int stopFd_ = -1;  // eventfd that ends the thread
  std::thread thread_;
};

}  // namespace vantrel::app
