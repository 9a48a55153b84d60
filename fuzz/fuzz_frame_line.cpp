// Hostile frame lines: the parser either throws one of its errors or returns a frame that
// writes a line which reads back as the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "vantrel/common/data_frame.h"

using vantrel::data_frame::DataFrame;

namespace {

bool SameFrame(const DataFrame& a, const DataFrame& b) {
  if (a.stamp != b.stamp || a.device != b.device || a.mac != b.mac || a.data1 != b.data1 ||
      a.data2 != b.data2 || a.valid != b.valid || a.reset != b.reset || a.entries.size() != b.entries.size()) {
    return false;
  }
  for (const auto& [name, payload] : a.entries) {
    const auto it = b.entries.find(name);
    if (it == b.entries.end() || payload->ToString() != it->second->ToString()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  DataFrame frame;
  try {
    frame = DataFrame::FromString(line);
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
  const DataFrame again = DataFrame::FromString(frame.ToString());
  if (!SameFrame(frame, again)) std::abort();
  return 0;
}
