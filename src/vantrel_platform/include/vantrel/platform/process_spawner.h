// Starting another program (the desktop's opener) with an argument vector, never a shell.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantrel::platform {

// What became of a started program by the time its caller stopped waiting.
struct SpawnResult {
  int error = 0;                  // 0 once the program ran, else the errno of the failed start
  std::optional<int> exitCode;    // its exit status when it ended in time (128 + signal number
                                  // when a signal ended it); empty while it still runs
};

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;

  // Starts the program argv[0], looked up on PATH, with exactly these arguments: no shell, no
  // command line made from text (ENOENT when it is not installed, EINVAL for an empty vector).
  // Then waits until it ends, `limit` passes or `stop` is requested, whichever comes first.
  virtual SpawnResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::stop_token stop = {}) = 0;
};

// posix_spawnp: the child gets a session of its own, default signal dispositions and an empty
// signal mask (the program blocks SIGINT for its signal thread), and no descriptor above 2. A
// reaper thread (started with the first child) collects every child as soon as it ends, also
// those nobody waits for any more, so none stays a zombie. Safe to call from any thread.
ProcessSpawner& SystemProcessSpawner();

}  // namespace vantrel::platform
