// Starting another program (the desktop's opener) with an argument vector, never a shell.
#pragma once

#include <string>
#include <vector>

namespace vantrel::platform {

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;

  // Starts the program argv[0], looked up on PATH, with exactly these arguments: no shell, no
  // command line made from text. Returns 0 once the program runs, else the errno of the failure
  // (ENOENT when the program is not installed, EINVAL for an empty vector). Does not wait for it.
  virtual int Spawn(const std::vector<std::string>& argv) = 0;
};

// posix_spawnp: the child gets a session of its own, default signal dispositions and an empty
// signal mask (the program blocks SIGINT for its signal thread), and no descriptor above 2.
// Children that have ended are reaped on the next Spawn. Safe to call from any thread.
ProcessSpawner& SystemProcessSpawner();

}  // namespace vantrel::platform
