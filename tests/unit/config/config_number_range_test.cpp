#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vantrel/common/config_data.h"

namespace vantrel::config {
namespace {

// The JSON reader refuses a number beyond a double's range with out_of_range, not a parse
// error: the file is still only corrupted, and a message still throws the library's error.
TEST(ConfigJson, ANumberBeyondADoublesRangeIsCorruptionForTheFile) {
  for (const char* text : {"{\"min_head_roll_deg\": 1e999}", "-1e400", "{\"hmd_offset\": {\"x\": 9e9999}}"}) {
    bool corrupted = false;
    const ConfigData c = ParseConfig(text, false, &corrupted);
    EXPECT_TRUE(corrupted) << text;
    EXPECT_EQ(c.min_head_roll_deg, ConfigData{}.min_head_roll_deg);
    EXPECT_THROW(ParseConfig(text, true, nullptr), nlohmann::json::out_of_range);
  }
}

}  // namespace
}  // namespace vantrel::config
