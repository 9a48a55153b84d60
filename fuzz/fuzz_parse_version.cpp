// Hostile firmware version texts from the sensor: accepted only as three dot-separated numbers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "vantrel/device/vantrel_device.h"

using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The -1 outputs show whether ParseVersion wrote anything, so a refused text can be checked for
  // leaving them alone.
  int major = -1;
  int minor = -1;
  int patch = -1;
  const bool ok = vantrel::device::VantrelDevice::ParseVersion(text, &major, &minor, &patch);
  size_t dots = 0;
  for (const char c : text) dots += c == '.' ? 1 : 0;
  if (ok) Require(dots == 2, "an accepted version has three parts");
  if (!ok) Require(major == -1 && minor == -1 && patch == -1, "a refused version writes nothing");
  return 0;
}
