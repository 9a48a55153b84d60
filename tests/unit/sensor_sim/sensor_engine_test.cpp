// The stand-in sensor's engine: speed scripts, request validation, firmware acceptance.
#include "vantrel/sensor_sim/sensor_engine.h"

#include <gtest/gtest.h>

namespace vantrel::sensor_sim {
namespace {

TEST(SpeedScriptTest, ParsesTheThreeFormsAndRefusesTheRest) {
  auto constant = SpeedScript::Parse("constant:2.5");
  ASSERT_TRUE(constant);
  EXPECT_DOUBLE_EQ(constant->PulsesAt(7), 2.5);
  EXPECT_DOUBLE_EQ(constant->PulseCountAt(4), 10);

  auto ramp = SpeedScript::Parse("ramp:0:6:10");
  ASSERT_TRUE(ramp);
  EXPECT_DOUBLE_EQ(ramp->PulsesAt(5), 3);
  EXPECT_DOUBLE_EQ(ramp->PulsesAt(20), 6);
  EXPECT_DOUBLE_EQ(ramp->PulseCountAt(10), 30);
  EXPECT_DOUBLE_EQ(ramp->PulseCountAt(12), 42);

  auto steps = SpeedScript::Parse("steps:1@2,4@3");
  ASSERT_TRUE(steps);
  EXPECT_DOUBLE_EQ(steps->PulsesAt(1.9), 1);
  EXPECT_DOUBLE_EQ(steps->PulsesAt(2.1), 4);
  EXPECT_DOUBLE_EQ(steps->PulsesAt(99), 4);
  EXPECT_DOUBLE_EQ(steps->PulseCountAt(6), 2 + 12 + 4);

  for (const char* bad : {"", "constant", "constant:-1", "constant:x", "ramp:1:2", "steps:", "steps:1@", "walk:3"}) {
    EXPECT_FALSE(SpeedScript::Parse(bad)) << bad;
  }
}

TEST(SensorEngineTest, SetCommandsValidateTheirFields) {
  SensorEngine engine({});
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {"SET curve 2,16,false,0,0,5.00,1,2,3,4,5,4,1,Fast", "OK"},
      {"SET curve 2,17,false,0,0,5.00,1,2,3,4,5,4,1,Fast", "ERR_PARAM"},  // no such button
      {"SET curve 2,16,false,0,0,5.00,1,2,3,4,5,4,1", "ERR_PARAM"},       // 13 fields
      {"SET curve 2,16,false,0,0,5.00,1,2,3,4,5,4,1,SixteenCharsName", "ERR_PARAM"},
      {"SET profiles 1,Me,80.00,1.00,4.00,2,true", "OK"},
      {"SET profiles 1,Me,heavy,1.00,4.00,2,true", "ERR_PARAM"},
      {"SET bootmode XINPUT,1", "OK"},
      {"SET bootmode TURBO,1", "ERR_PARAM"},
      {"SET stream true,GATT,true", "OK"},
      {"SET stream maybe,GATT,true", "ERR_PARAM"},
      {"WRITE filesystem ../etc,abc", "ERR_FS_OPEN"},
      {"WNEXT filesystem Missing,abc", "ERR_FILE"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine.HandleLine(c.request, 0), c.reply) << c.request;
  EXPECT_EQ(engine.ActiveCurveText(), "2,16,false,0,0,5.00,1,2,3,4,5,4,1,Fast");
  EXPECT_EQ(engine.HandleLine("GET bootmode", 0), "XINPUT,1");
  EXPECT_EQ(engine.Identity().mode, "GATT");  // takes effect on restart
  engine.Restart();
  EXPECT_EQ(engine.Identity().mode, "XINPUT");
  EXPECT_FALSE(engine.HandleLine("HELLO there", 0));
}

TEST(SensorEngineTest, WriteErrorWordLeavesFilesUnchanged) {
  SensorEngine engine({});
  const auto before = engine.File("Curves.txt");
  engine.SetWriteError("ERR_FILE");
  EXPECT_EQ(engine.HandleLine("WRITE filesystem Curves,abc", 0), "ERR_FILE");
  EXPECT_EQ(engine.HandleLine("WRITE filesystem New,abc", 0), "ERR_FILE");
  EXPECT_EQ(engine.File("Curves.txt"), before);
  EXPECT_FALSE(engine.File("New.txt"));
  engine.SetWriteError("");
  EXPECT_EQ(engine.HandleLine("WRITE filesystem Curves,abc", 0), "OK");
  EXPECT_EQ(engine.File("Curves.txt"), "abc");
}

// A full sensor refuses the chunk that would take its files past the space, keeping what the
// earlier chunks wrote; a file rewritten shorter gives room back.
TEST(SensorEngineTest, AFullFileSpaceRefusesTheChunkPastIt) {
  EngineOptions options;
  options.seed_files = false;
  options.storage = 10;
  SensorEngine engine(options);
  EXPECT_EQ(engine.HandleLine("WRITE filesystem Curves,abcdef", 0), "OK");
  EXPECT_EQ(engine.HandleLine("WRITE filesystem Profiles,abc", 0), "OK");
  EXPECT_EQ(engine.HandleLine("WNEXT filesystem Profiles,de", 0), "ERR_SHORT_WRITE");
  EXPECT_EQ(engine.File("Profiles.txt"), "abc");
  EXPECT_EQ(engine.StoredBytes(), 9u);
  EXPECT_EQ(engine.HandleLine("WRITE filesystem Curves,ab", 0), "OK");
  EXPECT_EQ(engine.HandleLine("WNEXT filesystem Profiles,de", 0), "OK");
  EXPECT_EQ(engine.File("Profiles.txt"), "abcde");
  engine.SetStorage(0);
  EXPECT_EQ(engine.HandleLine("WNEXT filesystem Profiles,fghijklmn", 0), "OK");
}

TEST(SensorEngineTest, WiredStreamOnAnswersWithADataLineFromTheCurve) {
  EngineOptions options;
  options.speed = SpeedScript::Constant(6.0);  // the curve's end: full joystick
  SensorEngine engine(options);
  EXPECT_EQ(engine.HandleLine("SET stream true,WIRED,true", 2.0), "-32767,1,6.00,6.00,");
  EXPECT_TRUE(engine.Streaming());
  EXPECT_EQ(engine.HandleLine("SET stream false,GATT,false", 2.0), "OK");
  EXPECT_FALSE(engine.Streaming());
}

// The joystick value as a sensor computes it from its active curve: the factory curve is not
// inverted, so walking forward is negative; invertyaxis turns the sign; a moving belt never
// gives less than the dead zone, a standing one gives 0.
TEST(SensorEngineTest, DataLinesFollowTheCurvesPointsDeadZoneAndInversion) {
  struct Case {
    const char* curve;  // null: the factory curve
    double pulses;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, 0.0, "0,0,0.00,0.00,"},
      {nullptr, 0.25, "-10000,0,0.25,0.25,"},  // the curve gives 3625, below the dead zone
      {nullptr, 2.0, "-17000,0,2.00,2.00,"},   // the second point
      {nullptr, 5.5, "-29383,1,5.50,5.50,"},   // between the fifth point and the end: sprinting
      {nullptr, 9.0, "-32767,1,9.00,9.00,"},
      {"1,8192,true,10000,25000,6.00,14500,17000,18200,23000,26000,0,0,Default", 2.0, "17000,0,2.00,2.00,"},
      {"1,8192,true,10000,25000,6.00,14500,17000,18200,23000,26000,0,0,Default", 0.25, "10000,0,0.25,0.25,"},
      {"0,8192,false,0,100,3.00,1000,2000,3000,4000,5000,0,0,Flat", 0.25, "-500,0,0.25,0.25,"},  // no sprint mode
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.speed = SpeedScript::Constant(c.pulses);
    SensorEngine engine(options);
    if (c.curve != nullptr) {
      ASSERT_EQ(engine.HandleLine(std::string("SET curve ") + c.curve, 0), "OK");
    }
    EXPECT_EQ(engine.DataLine(2.0), c.line) << (c.curve ? c.curve : "factory curve") << " at " << c.pulses;
  }
  EXPECT_EQ(SensorEngine({}).ActiveCurveText(), "1,8192,false,10000,25000,6.00,14500,17000,18200,23000,26000,0,0,Default");
}

TEST(SensorEngineTest, FirmwareIsAcceptedOnlyWholeAndInOrder) {
  const auto image = MakeFirmwareImage("9.9.9", 1500);
  const std::string bytes(image.begin(), image.end());
  const auto flash = [&](std::vector<std::string> chunks) {
    SensorEngine engine(EngineOptions{.ota_chunk_size = 1024});
    EXPECT_EQ(engine.HandleLine("BEGIN OTA", 0), "OK");
    std::string last;
    for (const auto& chunk : chunks) {
      EXPECT_TRUE(engine.InOtaData());
      last = engine.HandleOtaChunk(chunk);
      if (last != "OK") return last;
    }
    const std::string end = *engine.HandleLine("END OTA", 0);
    return end + (engine.Identity().firmware_version == "9.9.9" ? "+new" : "");
  };
  EXPECT_EQ(flash({bytes.substr(0, 1024), bytes.substr(1024)}), "OK+new");
  EXPECT_EQ(flash({bytes.substr(0, 1000), bytes.substr(1000)}), "ERR_PARAM");  // wrong chunk length
  EXPECT_EQ(flash({bytes.substr(0, 1024)}), "ERR_PARAM");                      // END before the last chunk
  std::string swapped = bytes;
  std::swap(swapped[1100], swapped[1300]);
  EXPECT_EQ(flash({swapped.substr(0, 1024), swapped.substr(1024)}), "ERR_PARAM");  // body out of order
  EXPECT_EQ(flash({"garbage\n" + bytes.substr(8, 1016)}), "ERR_PARAM");            // no header
}

}  // namespace
}  // namespace vantrel::sensor_sim
