// Hostile "Profiles.txt" texts, in their stored form, through the profile set reader.
#include <cstddef>
#include <cstdint>

#include "sensor_file_fuzz.h"
#include "vantrel/data_manager/sensor_files.h"

using namespace vantrel::data_manager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The set is primed with one profile named Kept, so a text that throws must leave exactly that
  // profile; an accepted text is written and read again until its written form stops changing.
  vantrel::fuzz::CheckSensorFile<ProfileSet>(
      vantrel::fuzz::StoredText(data, size),
      [](ProfileSet& set) { ParseProfileSet(set, R"([{"profilename":"Kept"}])"); },
      [](ProfileSet& set) { return set.GetCount() == 1 && NameOf(*set.GetAt(0)) == "Kept"; },
      [](ProfileSet& set, const std::string& text) { ParseProfileSet(set, text); },
      [](ProfileSet& set) { return SerializeProfileSet(set); });
  return 0;
}
