// Hostile bytes from a USB sensor through the serial frame reader, frame after frame until the
// bytes run out: a frame is taken only whole, its payload as long as its header says, and the
// reader never reads past what it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "vantrel/driver_transport/win_serial_transport.h"

using vantrel::driver_transport::ReadSerialFrame;
using vantrel::driver_transport::SerialFrameStatus;
using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  const auto read = [&](uint8_t* out, size_t count) {
    if (count > size - at) return false;
    if (count > 0) std::memcpy(out, data + at, count);
    at += count;
    return true;
  };
  std::vector<uint8_t> payload;
  while (at < size) {
    const size_t start = at;
    if (ReadSerialFrame(read, payload) != SerialFrameStatus::kOk) break;
    const uint8_t* header = data + start;
    const int length = 100 * (header[0] - '0') + 10 * (header[1] - '0') + (header[2] - '0');
    Require(header[3] == ':' && length >= 0 && payload.size() == static_cast<size_t>(length),
            "a frame's payload is as long as its header says");
    Require(at == start + 4 + payload.size() + 1 && data[at - 1] == '\n', "a frame ends with its newline");
  }
  return 0;
}
