// sensor_sim: the stand-in sensor on a pseudo-terminal. Prints the port's path, then serves it
// until interrupted. Point the program at it with VANTREL_SERIAL_PORT=<path>.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: sensor_sim [--mac TEXT] [--firmware X.Y.Z] [--hardware HWn] [--mode GATT|XINPUT]\n"
               "                  [--speed constant:P | ramp:FROM:TO:SECONDS | steps:P@S,P@S,...]\n"
               "                  [--baud N]   pace the link at N baud, 8N1 (default: a pty's full speed)\n"
               "                  [--storage BYTES]  the file space: a write past it is refused as on a full\n"
               "                               sensor (ERR_SHORT_WRITE); the files' start size is printed\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel::sensor_sim;
  EngineOptions options;
  int baud = 0;
  // Every option takes one value in the next argument. Only --help and -h stand alone.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    }
    // A last option with no value after it ends the program with usage and status 2.
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--mac") {
      options.identity.mac = value;
    } else if (arg == "--firmware") {
      options.identity.firmware_version = value;
    } else if (arg == "--hardware") {
      options.identity.hardware_version = value;
    } else if (arg == "--mode") {
      options.identity.mode = value;
    } else if (arg == "--speed") {
      auto speed = SpeedScript::Parse(value);
      if (!speed) {
        std::fprintf(stderr, "sensor_sim: bad speed script '%s'\n", value.c_str());
        return 2;
      }
      options.speed = *speed;
    } else if (arg == "--baud") {
      char* end = nullptr;
      const long value_baud = std::strtol(value.c_str(), &end, 10);
      // The whole text must be a number from 300 to 4,000,000. Trailing characters such as "9600x"
      // are refused.
      if (end == value.c_str() || *end != '\0' || value_baud < 300 || value_baud > 4'000'000) {
        std::fprintf(stderr, "sensor_sim: bad baud rate '%s'\n", value.c_str());
        return 2;
      }
      baud = static_cast<int>(value_baud);
    } else if (arg == "--storage") {
      char* end = nullptr;
      const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
      // strtoull would silently wrap "-5" to a huge value, so a leading minus is refused. Zero is
      // also refused, because for the engine it means no bound. The largest value allowed is 1 GiB
      // (1 << 30).
      if (end == value.c_str() || *end != '\0' || value[0] == '-' || bytes == 0 || bytes > (1ull << 30)) {
        std::fprintf(stderr, "sensor_sim: bad storage size '%s'\n", value.c_str());
        return 2;
      }
      options.storage = static_cast<size_t>(bytes);
    } else {
      Usage();
      return 2;
    }
  }

  // Block the stop signals before the serving thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Threads started later inherit this mask, so SIGINT and SIGTERM stay pending rather than ending
  // the process at once. The sigwait below collects them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  UsbSensorSim sim(options);
  // A baud of 0, the default when --baud is not given, means the pty's full speed.
  sim.SetBaudRate(baud);
  if (!sim.Start()) {
    std::fprintf(stderr, "sensor_sim: no pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  // Only the path goes to stdout, and it is flushed at once, so a script reading a pipe can get it
  // before the program blocks in sigwait.
  std::printf("%s\n", sim.PortPath().c_str());
  std::fflush(stdout);
  if (options.storage != 0) {
    // This goes to stderr so that stdout carries nothing but the port path.
    std::fprintf(stderr, "sensor_sim: the files take %zu of %zu bytes\n", sim.Engine().StoredBytes(), options.storage);
  }
  int signal = 0;
  // The program waits here until Ctrl-C or a SIGTERM arrives. Either one ends it with status 0.
  sigwait(&stop_signals, &signal);
  return 0;
}
