// Hostile "ActivityLog.txt" texts, in their stored form, through the activity log set reader.
#include <cstddef>
#include <cstdint>

#include "sensor_file_fuzz.h"
#include "vantrel/data_manager/sensor_files.h"

using namespace vantrel::data_manager;

// Lines up the checks for one stored activity log text; a log set is a list of logs, each a list
// of entries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The four steps, in order: seed a set with one log holding one entry of id 7, test that seed,
  // parse a text into a set, and write a set back out.
  vantrel::fuzz::CheckSensorFile<ActivityLogSet>(
      vantrel::fuzz::StoredText(data, size),
      [](ActivityLogSet& set) { ParseActivityLogSet(set, R"([[{"id":7}]])"); },
      [](ActivityLogSet& set) {
        // True only for exactly one log with exactly one entry whose id is 7, the shape of the
        // seed text.
        return set.GetCount() == 1 && set.GetAt(0)->GetCount() == 1 && set.GetAt(0)->GetAt(0)->id == 7;
      },
      [](ActivityLogSet& set, const std::string& text) { ParseActivityLogSet(set, text); },
      [](ActivityLogSet& set) { return SerializeActivityLogSet(set); });
  return 0;
}
