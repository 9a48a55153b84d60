#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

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

// A finite but huge offset would put every device out of reach: file and message alike keep each
// member within the page's 2 m each way, and what is in range stays as written.
TEST(ConfigJson, TheHeightOffsetIsKeptWithinTwoMetres) {
  struct Case {
    const char* offset;
    HmdOffset read;
  };
  const Case cases[] = {
      {R"({"x": 0.5, "y": -1.5, "z": 1.99})", {0.5f, -1.5f, 1.99f}},
      {R"({"y": 3e38})", {0.0f, 2.0f, 0.0f}},
      {R"({"x": -1e30, "y": "1e30", "z": 2.5})", {-2.0f, 2.0f, 2.0f}},
      {R"({"y": -3.4e38})", {0.0f, -2.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"enable_hmd_offset":true,"hmd_offset":)") + c.offset + "}";
    for (const bool runtime : {false, true}) {
      const ConfigData read = ParseConfig(text, runtime, nullptr);
      EXPECT_EQ(read.hmd_offset.x, c.read.x) << text;
      EXPECT_EQ(read.hmd_offset.y, c.read.y) << text;
      EXPECT_EQ(read.hmd_offset.z, c.read.z) << text;
    }
  }
  EXPECT_EQ(ClampHeightOffset(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(ClampHeightOffset(-std::numeric_limits<float>::infinity()), -2.0f);
}

}  // namespace
}  // namespace vantrel::config
