// idle_session_bench [minutes] [sensor|none]: the program's core (vantrel_core_runner) and the driver library in
// the stand-in SteamVR host (vantrel_vr_host) as two processes on the real ports, for `minutes`
// (3 by default) in each of two rounds (or only the one named): with the stand-in sensor
// streaming while nobody calibrates (the driver's pose channel stays silent), and with no sensor
// at all (both directions of the main channel silent). Prints for each process its resident and anonymous
// memory at the start and the end with the growth in kB per minute (least squares after a
// 30-second warm-up), the TCP connections made to the four channel ports (one per subscriber
// when nothing restarts) and the program's log lines. Binds the fixed ports: run it as
// `flock /tmp/vantrel-ports.lock build/bench/idle_session_bench` while tests may be running.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel/sensor_sim/usb_sensor_sim.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kWarmUpSeconds = 30.0;
constexpr double kGoalKbPerMinute = 20.0;  // flat: well below one lost connection a minute (11 kB)

// A child process with its standard input on a pipe that we hold (closing it ends the host)
// and its output in a file.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    stdin_ = in[1];
    if (rc != 0) {
      close(stdin_);
      throw std::runtime_error("cannot start " + args[0]);
    }
  }
  ~Child() { Stop(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() {
    if (pid_ < 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Closes standard input and sends `signal`; waits up to 10 s, then kills. The exit status.
  int Stop(int signal) {
    if (stdin_ >= 0) close(std::exchange(stdin_, -1));
    if (!Running()) return exit_status_;
    if (signal != 0) kill(pid_, signal);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Running()) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      exit_status_ = -1;
    }
    return exit_status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int exit_status_ = -1;
};

struct Memory {
  long rss_kb = 0;
  long anon_kb = 0;
  long threads = 0;
};

Memory ReadMemory(pid_t pid) {
  Memory m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream words(line);
    if (!(words >> key >> value)) continue;
    if (key == "VmRSS:") m.rss_kb = value;
    if (key == "RssAnon:") m.anon_kb = value;
    if (key == "Threads:") m.threads = value;
  }
  return m;
}

// Adds every TCP connection whose far end is one of the channel ports (the connecting side),
// as (local port, far port), to `seen`. A closed one stays listed in TIME-WAIT for a minute,
// so sampling every second misses none.
void CollectConnections(std::set<std::pair<unsigned, unsigned>>& seen) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string slot, local, remote, state;
      if (!(words >> slot >> local >> remote >> state)) continue;
      if (state == "02" || state == "03") continue;  // not made (yet): a refused attempt ends here
      const auto port = [](const std::string& address) {
        const size_t colon = address.rfind(':');
        return colon == std::string::npos ? 0u : static_cast<unsigned>(std::stoul(address.substr(colon + 1), nullptr, 16));
      };
      const unsigned far = port(remote);
      if (far >= 52236 && far <= 52239) seen.emplace(port(local), far);
    }
  }
}

struct Series {
  std::vector<double> t;
  std::vector<Memory> m;
};

// Least-squares slope of `value` over the samples after the warm-up, in kB per minute.
template <class Value>
double SlopePerMinute(const Series& s, Value value) {
  double n = 0, st = 0, sv = 0, stt = 0, stv = 0;
  for (size_t i = 0; i < s.t.size(); ++i) {
    if (s.t[i] < kWarmUpSeconds) continue;
    const double t = s.t[i] / 60.0, v = static_cast<double>(value(s.m[i]));
    n += 1;
    st += t;
    sv += v;
    stt += t * t;
    stv += t * v;
  }
  const double d = n * stt - st * st;
  return n < 2 || d == 0 ? 0.0 : (n * stv - st * sv) / d;
}

void Report(const char* name, const Series& s) {
  if (s.m.empty()) {
    std::printf("  %-8s no samples\n", name);
    return;
  }
  const double rss = SlopePerMinute(s, [](const Memory& m) { return m.rss_kb; });
  const double anon = SlopePerMinute(s, [](const Memory& m) { return m.anon_kb; });
  std::printf("  %-8s RSS %6ld -> %6ld kB, RssAnon %6ld -> %6ld kB, threads %ld -> %ld\n", name,
              s.m.front().rss_kb, s.m.back().rss_kb, s.m.front().anon_kb, s.m.back().anon_kb, s.m.front().threads,
              s.m.back().threads);
  std::printf("  %-8s growth: RSS %+7.1f kB/min, RssAnon %+7.1f kB/min (goal below %.0f kB/min: %s)\n", name, rss,
              anon, kGoalKbPerMinute, anon < kGoalKbPerMinute && rss < kGoalKbPerMinute ? "met" : "MISSED");
}

// The log's line count and its most frequent messages (the text after the level).
void ReportLog(const char* name, const fs::path& file) {
  std::ifstream in(file);
  std::map<std::string, size_t> messages;
  size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lines;
    const size_t level_end = line.find("] ", line.find("] [") + 3);
    std::string text = level_end == std::string::npos ? line : line.substr(level_end + 2);
    // Numbers vary from line to line: count the message by its words.
    for (char& c : text) {
      if (c >= '0' && c <= '9') c = '#';
    }
    ++messages[text.substr(0, 70)];
  }
  std::vector<std::pair<size_t, std::string>> top;
  for (const auto& [text, count] : messages) top.emplace_back(count, text);
  std::sort(top.rbegin(), top.rend());
  std::printf("  %s log: %zu lines", name, lines);
  for (size_t i = 0; i < top.size() && i < 3; ++i) std::printf("%s %zu x \"%s\"", i == 0 ? ";" : ",", top[i].first, top[i].second.c_str());
  std::printf("\n");
}

void RunRound(const char* title, bool with_sensor, double minutes) {
  std::printf("%s, %.1f min\n", title, minutes);
  std::fflush(stdout);
  std::string pattern = (fs::temp_directory_path() / "vantrel-idle-bench-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("no temporary folder");
  const fs::path folder = made;

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("VANTREL_SERIAL_PORT=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + (folder / "data").string());

  vantrel::sensor_sim::EngineOptions sensor;
  sensor.identity.firmware_version = "3.1.2";  // one the program streams from
  vantrel::sensor_sim::UsbSensorSim sim(sensor);
  if (with_sensor) {
    if (!sim.Start()) throw std::runtime_error("the stand-in sensor did not start");
    env.push_back("VANTREL_SERIAL_PORT=" + sim.PortPath());
  }

  Child host({VANTREL_VR_HOST, "--driver", VANTREL_DRIVER_LIBRARY}, env, folder / "host.out");
  Child program({VANTREL_CORE_RUNNER, "--usb"}, env, folder / "program.out");
  Series host_series, program_series;
  std::set<std::pair<unsigned, unsigned>> connections;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(minutes * 60.0);
  auto next = start;
  while (Clock::now() < end && host.Running() && program.Running()) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    host_series.t.push_back(t);
    host_series.m.push_back(ReadMemory(host.Pid()));
    program_series.t.push_back(t);
    program_series.m.push_back(ReadMemory(program.Pid()));
    CollectConnections(connections);
    next += std::chrono::seconds(1);
    std::this_thread::sleep_until(next);
  }
  const bool both_ran = host.Running() && program.Running();
  const int program_exit = program.Stop(SIGINT);
  const int host_exit = host.Stop(0);  // its standard input ends

  Report("host", host_series);
  Report("program", program_series);
  std::printf("  connections made to ports 52236-52239: %zu (one per subscriber: 4); per port:", connections.size());
  for (unsigned port = 52236; port <= 52239; ++port) {
    size_t n = 0;
    for (const auto& c : connections) n += c.second == port ? 1 : 0;
    std::printf(" %u: %zu", port, n);
  }
  std::printf("\n");
  ReportLog("program", folder / "data" / "Vantrel" / "logs" / "vantrel_app.log");
  ReportLog("driver", folder / "data" / "Vantrel" / "logs" / "steamvr_driver.log");
  std::printf("  %s; exit codes: program %d, host %d\n", both_ran ? "both ran to the end" : "A PROCESS ENDED EARLY",
              program_exit, host_exit);
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 3.0;
  if (argc > 1) minutes = std::atof(argv[1]);
  const std::string only = argc > 2 ? argv[2] : "";
  if (minutes <= 0.0 || argc > 3 || (only != "" && only != "sensor" && only != "none")) {
    std::fprintf(stderr, "usage: idle_session_bench [minutes] [sensor|none]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (only != "none") {
      RunRound("Round 1: stand-in sensor streaming, no origin calibrated (pose channel silent)", true, minutes);
    }
    if (only != "sensor") RunRound("Round 2: no sensor (main channel silent both ways)", false, minutes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "idle_session_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
