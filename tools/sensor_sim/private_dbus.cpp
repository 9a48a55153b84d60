/*
 * Starts a throwaway dbus-daemon. The constructor makes a private temporary directory and writes a
 * bus configuration into it, plus an org.bluez activation file when one is asked for. It then
 * spawns the daemon on a socket inside that directory and reads the address the daemon prints.
 * Finally it points DBUS_SYSTEM_BUS_ADDRESS at that address, so system-bus clients started later
 * in this process or its children reach the private bus. Stop() terminates and reaps the daemon
 * and deletes the directory; the destructor calls it, and so does the constructor when the address
 * never arrives.
 */
#include "vantrel/sensor_sim/private_dbus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vantrel::sensor_sim {

// Throws std::runtime_error when a start-up step fails.
PrivateDbus::PrivateDbus(const PrivateDbusOptions& options) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  std::string tmpl = (tmp / "vantrel-dbus-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX suffix in place, so tmpl must be a writable buffer; afterwards it
  // holds the created directory's path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string socket = (dir_ / "bus").string();
  std::string extra;
  if (!options.bluez_exec.empty()) {
    std::filesystem::create_directory(dir_ / "services");
    std::string exec = options.bluez_exec;
    // Replaces each {dir} with the temp directory's path, e.g. 'sim --root {dir}' becomes 'sim
    // --root /tmp/vantrel-dbus-ab12cd', so the service command can find files placed beside the
    // bus.
    for (size_t at = exec.find("{dir}"); at != std::string::npos; at = exec.find("{dir}"))
      exec.replace(at, 5, dir_.string());
    // The activation file lets the daemon launch the configured command when a client first
    // addresses org.bluez.
    std::ofstream(dir_ / "services" / "org.bluez.service") << "[D-BUS Service]\nName=org.bluez\nExec=" << exec << "\n";
    extra += "  <servicedir>" + (dir_ / "services").string() + "</servicedir>\n";
  }
  // A zero or negative timeout leaves the daemon's own service start limit in place.
  if (options.service_start_timeout_ms > 0)
    extra += "  <limit name=\"service_start_timeout\">" + std::to_string(options.service_start_timeout_ms) + "</limit>\n";
  std::string deny;
  // The deny rule is written after the allow rules so that, under D-Bus policy ordering, it wins
  // for messages to org.bluez.
  if (options.deny_bluez) deny = "    <deny send_destination=\"org.bluez\"/>\n";
  std::ofstream(dir_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << socket << R"(</listen>
  <auth>EXTERNAL</auth>
)" << extra << R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
)" << deny << R"(  </policy>
</busconfig>
)";
  // The child's stdout goes into this pipe so the printed address can be read; the child's copy of
  // the read end is closed so only the parent holds it.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // The daemon's notes (it cannot raise its fd limit in a container) are noise here.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string config_arg = "--config-file=" + (dir_ / "bus.conf").string();
  // --print-address=1 writes the address to fd 1, which is the pipe; --nofork keeps the daemon as
  // the spawned pid so Stop() can signal and reap it. config_arg must outlive the spawn call.
  std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                          const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
  const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end makes a read return 0 once the daemon exits or closes its
  // stdout, instead of waiting forever.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    pid_ = -1;
    throw std::runtime_error("dbus-daemon could not be started");
  }
  // The daemon prints its address once it listens.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls in 100 ms steps for up to five seconds until a full line is in; a poll timeout just
  // loops, while end of file or a read error ends the wait early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  // Without a newline the address is incomplete; Stop() kills the daemon and removes the directory
  // before the throw.
  if (line.find('\n') == std::string::npos) {
    Stop();
    throw std::runtime_error("dbus-daemon did not report its address");
  }
  // Only the first line is kept, without its newline.
  address_ = line.substr(0, line.find('\n'));
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateDbus::~PrivateDbus() { Stop(); }

void PrivateDbus::Stop() {
  // pid_ is set to -1 after reaping, so a second call, e.g. from the destructor after an explicit
  // Stop(), skips the signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, which matters when called from
  // the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace vantrel::sensor_sim
