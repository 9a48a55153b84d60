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

// A text spelling no finite number is a bad value in the file and in a message alike: it takes
// the absent-key value, so it is never written back as null nor reaches the driver's maths.
TEST(ConfigJson, NonFiniteNumbersAreBadValues) {
  for (const char* word : {"inf", "-inf", "nan", "INFINITY", "-nan(1)", "1e39"}) {
    const std::string text = std::string(R"({"min_head_roll_deg":")") + word +
                             R"(","head_turn_speed_multiplier":")" + word + R"(","hmd_offset":{"y":")" + word +
                             R"("},"version":"v"})";
    for (const bool runtime : {false, true}) {
      bool corrupted = false;
      const ConfigData c = ParseConfig(text, runtime, runtime ? nullptr : &corrupted);
      EXPECT_FALSE(corrupted) << word;
      EXPECT_EQ(c.min_head_roll_deg, 10.0f) << word;
      EXPECT_EQ(c.head_turn_speed_multiplier, 0.0f) << word;
      EXPECT_EQ(c.hmd_offset.y, 0.0f) << word;
      EXPECT_EQ(ParseConfig(ToMessageText(c), true, nullptr), c) << word;
      EXPECT_EQ(ToFileText(c).find("null"), std::string::npos) << word;
    }
  }
}

}  // namespace
}  // namespace vantrel::config
