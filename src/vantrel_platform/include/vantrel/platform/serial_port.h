// Serial ports: lookup of the sensor's USB serial devices and a raw 115200 8N1 port whose
// reads and writes wait against deadlines and can be cancelled from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::platform {

// Names one port explicitly; when set and non-empty it is the only candidate.
inline constexpr const char* kSerialPortEnv = "VANTREL_SERIAL_PORT";

// Device nodes of tty devices whose USB parent has exactly these ids (lower-case hex text as
// udev reports them, e.g. "1717"), sorted by name; just $VANTREL_SERIAL_PORT when that is set.
std::vector<std::string> FindSerialPorts(const std::string& vendor_id, const std::string& product_id);

enum class SerialStatus {
  kOk,         // count bytes moved (at least one)
  kTimeout,    // the deadline passed with nothing moved
  kHangup,     // the other end is gone (end of file or hang-up)
  kError,      // an I/O error; `error` holds errno
  kCancelled,  // Cancel() was called
};

struct SerialResult {
  SerialStatus status;
  size_t count;
  int error;
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual const std::string& Name() const = 0;
  // Waits at most timeout_ms for input, then reads what is there, up to `size` bytes.
  virtual SerialResult Read(uint8_t* data, size_t size, int timeout_ms) = 0;
  // Writes all bytes or fails; kOk only when all were written within timeout_ms.
  virtual SerialResult Write(const uint8_t* data, size_t size, int timeout_ms) = 0;
  // Drops received bytes not yet read.
  virtual void DiscardInput() = 0;
  // From any thread: every pending and later Read or Write returns kCancelled.
  virtual void Cancel() = 0;
};

enum class SerialOpenStatus {
  kOpened,
  kOpenFailed,    // the device could not be opened (busy, missing, no access); errno in `error`
  kConfigFailed,  // opened, but the line settings could not be read or applied; closed again
};

struct SerialOpenResult {
  SerialOpenStatus status;
  int error;
  std::unique_ptr<SerialPort> port;
};

// Opens `path` read/write, not as controlling terminal, exclusively, raw 115200 8N1; raises
// DTR and RTS where the device supports it and drops pending input.
SerialOpenResult OpenSerialPort(const std::string& path);

}  // namespace vantrel::platform
