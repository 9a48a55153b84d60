// Curve share text and profile unit conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "vantrel/data_manager/record_fields.h"
#include "vantrel/data_manager/share_text.h"

namespace vantrel::data_manager {
namespace {

using QV_API::CurveData;
using QV_API::ProfileData;

// maxpulses 6 is the figure the share text scales; name and position are set so the tests can show
// that neither is part of the text.
CurveData SampleCurve() {
  CurveData c{};
  c.deadzone = 10000;
  c.invertyaxis = false;
  c.maxpulses = 6;
  c.sprintbutton = 8192;
  c.sprintmode = 1;
  c.sprintthreshold = 25000;
  c.y1 = 14500;
  c.y2 = 17000;
  c.y3 = 18200;
  c.y4 = 23000;
  c.y5 = 26000;
  c.reversemode = 0;
  c.position = 5;
  SetName(c, "Mine");
  return c;
}

// The sample curve as written for 2 magnets: twelve fields split by ';', the third being maxpulses
// 6 / 2 = 3.
constexpr const char* kSampleText = "10000;false;3;8192;1;25000;14500;17000;18200;23000;26000;0";

TEST(ShareText, ExportWritesTwelveFieldsPerMagnet) {
  const CurveData c = SampleCurve();
  struct Case {
    int magnets;
    const char* text;
  };
  // Only the third field depends on the magnet count: 6 / 4 = 1.5, and 6 / 7 is written with six
  // significant digits as 0.857143.
  for (const Case& k : {Case{2, kSampleText}, Case{4, "10000;false;1.5;8192;1;25000;14500;17000;18200;23000;26000;0"},
                        Case{7, "10000;false;0.857143;8192;1;25000;14500;17000;18200;23000;26000;0"}}) {
    std::string text;
    ASSERT_TRUE(CurveToShareText(&c, &text, k.magnets));
    EXPECT_EQ(text, k.text) << k.magnets;
  }
}

TEST(ShareText, ExportRefusesNullCurveAndNoMagnets) {
  const CurveData c = SampleCurve();
  // text holds a marker, so the test can see that a refused export leaves it untouched.
  std::string text = "kept";
  EXPECT_FALSE(CurveToShareText(nullptr, &text, 2));
  EXPECT_FALSE(CurveToShareText(&c, &text, 0));
  EXPECT_FALSE(CurveToShareText(&c, &text, -1));
  EXPECT_EQ(text, "kept");
}

TEST(ShareText, ImportScalesByOwnMagnetsAndKeepsNameAndPosition) {
  CurveData target{};
  SetName(target, "Target");
  target.position = 9;
  // Import multiplies the third field by the receiver's magnet count, 3 × 4 = 12, and leaves the
  // target's name and position alone.
  ASSERT_TRUE(CurveFromShareText(kSampleText, &target, 4));
  CurveData expected = SampleCurve();
  expected.maxpulses = 12;
  EXPECT_EQ(target.maxpulses, 12.0f);
  EXPECT_EQ(target.deadzone, expected.deadzone);
  EXPECT_EQ(target.y5, expected.y5);
  EXPECT_EQ(target.sprintbutton, 8192);
  EXPECT_EQ(NameOf(target), "Target");
  EXPECT_EQ(target.position, 9);
}

TEST(ShareText, RoundTripWithSevenMagnetsIsNotExact) {
  const CurveData c = SampleCurve();
  std::string text;
  ASSERT_TRUE(CurveToShareText(&c, &text, 7));
  CurveData back{};
  ASSERT_TRUE(CurveFromShareText(text, &back, 7));
  // 0.857143 × 7 = 6.000001, so the rounded text keeps the round trip from giving back exactly 6.
  EXPECT_FLOAT_EQ(back.maxpulses, 6.000001f);
  EXPECT_NE(back.maxpulses, 6.0f);
}

TEST(ShareText, ImportCases) {
  struct Case {
    const char* text;
    int magnets;
    bool ok;
    bool inverted;
    int32_t reverse;
  };
  // Eleven fields read with reversemode 0 and a closing ';' is accepted, but ten fields or an
  // empty twelfth fail. The flag takes "true" or "1" and reads "TRUE" as false, fields past the
  // twelfth are ignored, and numbers read like stoi, so " 10000x" is 10000 while "abc" or an
  // oversized value fails. Zero magnets, empty text and values out of range fail: 60 × 2 = 120
  // pulses, 0.01, nan, inf, 1e30, a negative y1, deadzone 40000, sprintmode 7, sprintbutton 12345,
  // reversemode 9.
  const Case cases[] = {
      {"10000;false;3;8192;1;25000;14500;17000;18200;23000;26000", 2, true, false, 0},    // eleven fields
      {"10000;false;3;8192;1;25000;14500;17000;18200;23000;26000;", 2, true, false, 0},   // closing ';'
      {"10000;false;3;8192;1;25000;14500;17000;18200;23000", 2, false, false, 0},         // ten fields
      {"10000;false;3;8192;1;25000;14500;17000;18200;23000;26000;;x", 2, false, false, 0},  // empty twelfth
      {"10000;1;3;8192;1;25000;14500;17000;18200;23000;26000;2", 2, true, true, 2},
      {"10000;TRUE;3;8192;1;25000;14500;17000;18200;23000;26000;0", 2, true, false, 0},
      {"10000;true;3;8192;1;25000;14500;17000;18200;23000;26000;4;ignored;more", 2, true, true, 4},
      {" 10000x;false;3;8192;1;25000;14500;17000;18200;23000;26000;0", 2, true, false, 0},  // like stoi
      {"abc;false;3;8192;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {"99999999999;false;3;8192;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {kSampleText, 0, false, false, 0},
      {"", 2, false, false, 0},
      // Values the curves page does not allow never pass.
      {"10000;false;nan;8192;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {"10000;false;inf;8192;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {"10000;false;1e30;8192;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {"10000;false;60;8192;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},  // 120 pulses
      {"10000;false;0.01;8192;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {"10000;false;3;8192;1;25000;-1;17000;18200;23000;26000;0", 2, false, false, 0},
      {"40000;false;3;8192;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {"10000;false;3;8192;7;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {"10000;false;3;12345;1;25000;14500;17000;18200;23000;26000;0", 2, false, false, 0},
      {"10000;false;3;8192;1;25000;14500;17000;18200;23000;26000;9", 2, false, false, 0},
  };
  for (const Case& k : cases) {
    CurveData target{};
    EXPECT_EQ(CurveFromShareText(k.text, &target, k.magnets), k.ok) << k.text;
    // Only accepted texts are checked for the flag and reverse mode they set; a null target is
    // refused below.
    if (k.ok) {
      EXPECT_EQ(target.invertyaxis, k.inverted) << k.text;
      EXPECT_EQ(target.reversemode, k.reverse) << k.text;
    }
  }
  EXPECT_FALSE(CurveFromShareText(kSampleText, nullptr, 2));
}

TEST(ProfileUnits, ConvertBothWays) {
  ProfileData p{};
  p.weight = 80;
  p.shaftdiameter = 2.54f;
  p.incline = 3;
  p.nummagnets = 2;
  p.metric = true;
  // 80 kg is about 176.37 lb and 2.54 cm is 1 inch; incline and nummagnets copy unchanged, and
  // converting back returns the metric figures within rounding.
  const ProfileData imperial = ProfileToImperial(p);
  EXPECT_NEAR(imperial.weight, 176.37f, 0.01f);
  EXPECT_NEAR(imperial.shaftdiameter, 1.0f, 1e-6f);
  EXPECT_FALSE(imperial.metric);
  EXPECT_EQ(imperial.incline, 3);
  EXPECT_EQ(imperial.nummagnets, 2);
  const ProfileData back = ProfileToMetric(imperial);
  EXPECT_TRUE(back.metric);
  EXPECT_NEAR(back.weight, 80.0f, 1e-4f);
  EXPECT_NEAR(back.shaftdiameter, 2.54f, 1e-6f);
}

TEST(RecordFields, NamesAreCutAndCommandSafetyIsChecked) {
  CurveData c{};
  // SetName keeps the first 14 of the 17 characters.
  SetName(c, "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(NameOf(c), "ABCDEFGHIJKLMN");
  EXPECT_TRUE(IsCommandSafeText("Walk fast"));
  // Commas, line feeds and carriage returns make text unfit for a command, while a space does not.
  for (const char* bad : {"a,b", "a\nb", "a\r"}) EXPECT_FALSE(IsCommandSafeText(bad)) << bad;
  CurveData sendable = SampleCurve();
  EXPECT_TRUE(IsCurveSendable(sendable));
  // A curve that passes becomes unsendable once maxpulses is infinite.
  sendable.maxpulses = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(IsCurveSendable(sendable));
}

}  // namespace
}  // namespace vantrel::data_manager
