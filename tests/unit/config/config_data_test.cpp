/*
 * Tests the JSON forms of ConfigData. ToFileText writes the stored settings as sorted, indented
 * text, and ToMessageText writes a compact one-line message that also carries is_active, version
 * and a stamp. ParseConfig reads either form, turns missing or unusable values into per-key
 * fallbacks, and reports syntax errors through its corrupted flag or as a parse_error.
 * MessageTextCache and DiffersOnlyInStamp handle message texts apart from their stamp, and
 * operator== compares settings plus is_active.
 */
#include "vantrel/common/config_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace vantrel::config {
namespace {

TEST(ConfigJson, FileTextHasSortedKeysFourBlankIndentAndNoFinalNewline) {
  ConfigData config;
  config.min_head_turn_joystick = 0.1f;
  const std::string text = ToFileText(config);
  EXPECT_EQ(text.rfind("{\n    \"auto_pause\": true,\n    \"auto_start\": false,\n    \"color_theme\": \"Dark\",\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\n    \"hmd_offset\": {\n        \"x\": 0.0,"), std::string::npos);
  // 0.1f has no exact binary form; written as a double it shows as 0.10000000149011612, so the
  // file keeps the float's exact value.
  EXPECT_NE(text.find("\"min_head_turn_joystick\": 0.10000000149011612,"), std::string::npos);
  EXPECT_NE(text.find("\"max_head_roll_deg\": 45.0,"), std::string::npos);
  EXPECT_NE(text.find("\"theme\": \"Default\","), std::string::npos);
  // is_active, version and stamp are message-only keys and never reach the file.
  EXPECT_EQ(text.find("is_active"), std::string::npos);
  EXPECT_EQ(text.find("version"), std::string::npos);
  EXPECT_EQ(text.find("stamp"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(ConfigJson, MessageTextIsCompactAndCarriesRuntimeKeys) {
  ConfigData config;
  config.is_active = true;
  // \xff is not valid UTF-8, yet the text must still be built and parse back to an equal record.
  config.version = "2.4.4 \xff";  // invalid UTF-8 does not stop the message
  const std::string text = ToMessageText(config);
  EXPECT_EQ(text.find(": "), std::string::npos) << text;
  EXPECT_EQ(text.find(", "), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto j = nlohmann::json::parse(text);
  EXPECT_TRUE(j.at("is_active").get<bool>());
  // The stamp must be a large millisecond count, so a small or zero value fails here.
  EXPECT_GT(j.at("stamp").get<int64_t>(), 1'600'000'000'000);
  // true selects the message form, so is_active is read back; the file form ignores it, as the
  // last case of UnusableValuesTakeTheirAbsentKeyValue shows.
  const ConfigData back = ParseConfig(text, true, nullptr);
  EXPECT_TRUE(back.is_active);
  EXPECT_EQ(back, config);
}

// The message text with its stamp replaced, for comparing texts built at different times.
std::string WithStamp(std::string text, const std::string& stamp) {
  // "stamp": is 8 bytes, so begin is the first digit and end the first non-digit after it; a stamp
  // of "" gives an empty span.
  const size_t begin = text.find("\"stamp\":") + 8;
  const size_t end = text.find_first_not_of("0123456789", begin);
  return text.replace(begin, end - begin, stamp);
}

TEST(ConfigJson, CachedMessageTextIsRebuiltOnlyWhenAWrittenFieldChanges) {
  MessageTextCache cache;
  ConfigData config;
  // The result must match a freshly built text with the given stamp, including a stamp of another
  // digit count.
  EXPECT_EQ(cache.Text(config, 1700000000123), WithStamp(ToMessageText(config), "1700000000123"));
  // Only the stamp changes, also to a different number of digits.
  EXPECT_EQ(cache.Text(config, 99), WithStamp(ToMessageText(config), "99"));
  // Each change shows, also those operator== ignores or tolerates.
  config.theme = 4;
  EXPECT_EQ(cache.Text(config, 5), WithStamp(ToMessageText(config), "5"));
  config.hmd_offset.y += 1e-7f;
  EXPECT_EQ(cache.Text(config, 6), WithStamp(ToMessageText(config), "6"));
  config.is_active = true;
  EXPECT_EQ(cache.Text(config, 1700000000124), WithStamp(ToMessageText(config), "1700000000124"));
}

TEST(ConfigJson, MessagesDifferingOnlyInTheirStamp) {
  const std::string base = ToMessageText(ConfigData{});
  ConfigData other;
  other.movement_mode = 2;
  struct Case {
    std::string second;
    bool same;
  };
  // Any run of digits, 0 included, counts as a stamp; leading zeros, an empty stamp or a sign do
  // not, nor do changed settings or texts with no stamp.
  for (const Case& c : {
           Case{WithStamp(base, "1"), true},
           Case{WithStamp(base, "17000000001230"), true},
           Case{WithStamp(base, "0"), true},
           Case{WithStamp(base, "007"), false},  // no longer a JSON number
           Case{WithStamp(base, ""), false},
           Case{WithStamp(base, "-1"), false},
           Case{WithStamp(ToMessageText(other), "1"), false},
           Case{"{}", false},
           Case{"", false},
       }) {
    EXPECT_EQ(DiffersOnlyInStamp(WithStamp(base, "1700000000123"), c.second), c.same) << c.second;
  }
}

TEST(ConfigJson, EmptyObjectAndNonObjectsGiveTheAbsentKeyValues) {
  // Valid JSON with no usable keys is not corruption; an array, a number or an hmd_offset that is
  // not an object all give the absent-key values, e.g. theme 0 where a corrupt file gives 1.
  for (const char* text : {"{}", "[1,2]", "5", "{\"hmd_offset\": 3}"}) {
    bool corrupted = false;
    const ConfigData c = ParseConfig(text, false, &corrupted);
    EXPECT_FALSE(corrupted) << text;
    EXPECT_EQ(c.theme, 0) << text;
    EXPECT_EQ(c.min_head_turn_yaw_deg, 0.0f);
    EXPECT_EQ(c.max_head_turn_yaw_deg, 0.0f);
    EXPECT_EQ(c.max_head_turn_joystick, 0.0f);
    EXPECT_EQ(c.head_turn_speed_multiplier, 0.0f);
    EXPECT_EQ(c.min_head_roll_deg, 10.0f);
    EXPECT_EQ(c.forward_back_directional_scale, 1.0f);
    EXPECT_EQ(c.movement_mode, 1);
    EXPECT_TRUE(c.auto_pause);
    EXPECT_TRUE(c.should_save);
    EXPECT_EQ(c.hmd_offset.x, 0.0f);
    // A missing version reads as kConfigVersion in the file form, but as empty in the message
    // form.
    EXPECT_EQ(c.version, kConfigVersion);
  }
  EXPECT_EQ(ParseConfig("{}", true, nullptr).version, "");
}

struct ValueCase {
  std::string json;
  std::function<bool(const ConfigData&)> check;
};

TEST(ConfigJson, UnusableValuesTakeTheirAbsentKeyValue) {
  // Strings count if they parse fully (bool words, decimal or exponent numbers, enum names); a
  // number for a bool, a bool for a number, a value beyond float range or an out-of-range index
  // takes the absent-key value.
  const ValueCase cases[] = {
      {R"({"auto_pause": "off"})", [](const ConfigData& c) { return !c.auto_pause; }},
      {R"({"auto_pause": "maybe"})", [](const ConfigData& c) { return c.auto_pause; }},
      {R"({"auto_pause": 0})", [](const ConfigData& c) { return c.auto_pause; }},
      {R"({"auto_start": "YES"})", [](const ConfigData& c) { return c.auto_start; }},
      {R"({"auto_pause": null})", [](const ConfigData& c) { return c.auto_pause; }},
      {R"({"min_head_roll_deg": "12.5"})", [](const ConfigData& c) { return c.min_head_roll_deg == 12.5f; }},
      {R"({"min_head_roll_deg": "1.5e1"})", [](const ConfigData& c) { return c.min_head_roll_deg == 15.0f; }},
      {R"({"min_head_roll_deg": "12.5x"})", [](const ConfigData& c) { return c.min_head_roll_deg == 10.0f; }},
      {R"({"min_head_roll_deg": true})", [](const ConfigData& c) { return c.min_head_roll_deg == 10.0f; }},
      {R"({"min_head_roll_deg": 1e300})", [](const ConfigData& c) { return c.min_head_roll_deg == 10.0f; }},
      {R"({"min_head_roll_deg": "1e300"})", [](const ConfigData& c) { return c.min_head_roll_deg == 10.0f; }},
      {R"({"max_head_roll_deg": 7})", [](const ConfigData& c) { return c.max_head_roll_deg == 7.0f; }},
      {R"({"max_head_roll_deg": -3})", [](const ConfigData& c) { return c.max_head_roll_deg == -3.0f; }},
      {R"({"movement_mode": "joystick-direction"})", [](const ConfigData& c) { return c.movement_mode == 2; }},
      {R"({"movement_mode": 5})", [](const ConfigData& c) { return c.movement_mode == 1; }},
      {R"({"sprint_button": "Trackpad Click"})", [](const ConfigData& c) { return c.sprint_button == 7; }},
      {R"({"sprint_button": "nope"})", [](const ConfigData& c) { return c.sprint_button == 0; }},
      {R"({"driver_transport": "USB"})", [](const ConfigData& c) { return c.driver_transport == 1; }},
      {R"({"theme": "St. Patrick's Day"})", [](const ConfigData& c) { return c.theme == 6; }},
      {R"({"hmd_offset": {"x": "0.5", "z": -1}})",
       [](const ConfigData& c) { return c.hmd_offset.x == 0.5f && c.hmd_offset.y == 0.0f && c.hmd_offset.z == -1.0f; }},
      {R"({"is_active": true})", [](const ConfigData& c) { return !c.is_active; }},
  };
  // Parsed as file text, so an is_active in the input is ignored and stays false.
  for (const auto& c : cases) EXPECT_TRUE(c.check(ParseConfig(c.json, false, nullptr))) << c.json;
}

TEST(ConfigJson, OutOfRangeNamesWriteFallbacksThatReadBackAsDefaults) {
  ConfigData config;
  config.theme = 9;
  config.movement_mode = -1;
  config.sprint_button = 8;
  config.driver_transport = 2;
  // Out-of-range indices write a fallback name instead of failing: "Invalid" for theme and
  // movement mode, "Unknown" for the button and "GATT" for the transport, and each reads back as
  // the absent-key value.
  const auto j = config.ToJson(false);
  EXPECT_EQ(j.at("theme"), "Invalid");
  EXPECT_EQ(j.at("movement_mode"), "Invalid");
  EXPECT_EQ(j.at("sprint_button"), "Unknown");
  EXPECT_EQ(j.at("driver_transport"), "GATT");
  const ConfigData back = ParseConfig(j.dump(), false, nullptr);
  EXPECT_EQ(back.theme, 0);
  EXPECT_EQ(back.movement_mode, 1);
  EXPECT_EQ(back.sprint_button, 0);
  EXPECT_EQ(back.driver_transport, 0);
}

TEST(ConfigJson, SyntaxErrorsAreCorruptionOnlyForTheFile) {
  // Empty or blank text, a cut-off value, text after the object, and a comment all fail to parse.
  for (const char* text : {"", "   ", "{\"auto_pause\": tr", "{} x", "// c\n{}"}) {
    bool corrupted = false;
    const ConfigData c = ParseConfig(text, false, &corrupted);
    // Only the file form with a flag reports corruption and returns the defaults; in message form,
    // or with no flag, the parse_error escapes.
    EXPECT_TRUE(corrupted) << text;
    EXPECT_EQ(c.theme, 1);
    EXPECT_THROW(ParseConfig(text, true, &corrupted), nlohmann::json::parse_error);
    EXPECT_THROW(ParseConfig(text, false, nullptr), nlohmann::json::parse_error);
  }
}

TEST(ConfigEquality, ComparesSettingsAndIsActiveOnly) {
  ConfigData a;
  ConfigData b;
  b.theme = 5;
  b.color_theme = 1;
  b.version = "other";
  b.version_mismatch = true;
  // theme, color_theme, version and version_mismatch play no part in the comparison.
  EXPECT_EQ(a, b);
  b.max_head_roll_deg = a.max_head_roll_deg + 0.0000005f;
  EXPECT_EQ(a, b);
  b.max_head_roll_deg = a.max_head_roll_deg + 0.00001f;
  EXPECT_FALSE(a == b);
  b = a;
  b.is_active = true;
  EXPECT_FALSE(a == b);
  b = a;
  b.hmd_offset.z = NAN;
  // NaN makes the record unequal even to itself, as in float comparison.
  EXPECT_FALSE(b == b);
  b = a;
  b.driver_transport = 1;
  EXPECT_FALSE(a == b);
}

TEST(ParseBoolString, AcceptsTheEightWordsInAnyCase) {
  for (const char* t : {"true", "TRUE", "1", "Yes", "on"}) EXPECT_TRUE(ParseBoolString(t)) << t;
  for (const char* t : {"false", "0", "NO", "Off"}) EXPECT_FALSE(ParseBoolString(t)) << t;
  try {
    ParseBoolString("Maybe");
    FAIL();
  } catch (const std::invalid_argument& e) {
    // The error text carries the rejected input as given.
    EXPECT_STREQ(e.what(), "Invalid bool string: Maybe");
  }
}

}  // namespace
}  // namespace vantrel::config
