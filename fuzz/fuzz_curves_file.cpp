// Hostile "Curves.txt" texts, in their stored form, through the curve set reader.
#include <cstddef>
#include <cstdint>

#include "sensor_file_fuzz.h"
#include "vantrel/data_manager/sensor_files.h"

using namespace vantrel::data_manager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The seed is a single curve named Kept, and the check accepts only that curve. The reader
  // parses the stored text, and the writer serializes a set.
  vantrel::fuzz::CheckSensorFile<CurveSet>(
      vantrel::fuzz::StoredText(data, size),
      [](CurveSet& set) { ParseCurveSet(set, R"([{"curvename":"Kept"}])"); },
      [](CurveSet& set) { return set.GetCount() == 1 && NameOf(*set.GetAt(0)) == "Kept"; },
      [](CurveSet& set, const std::string& text) { ParseCurveSet(set, text); },
      [](CurveSet& set) { return SerializeCurveSet(set); });
  return 0;
}
