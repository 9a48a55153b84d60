/*
 * Tests the text line form of DataFrame, both ways. FromString checks the header fields in a fixed
 * order (STAMP, DEVICE, MAC, DAT1, DAT2, VALID, RESET) and then each "name:payload" entry, which
 * goes to the JoystickFrame, TriggerFrame, ButtonFrame or PoseFrame parser chosen by its tag.
 * ToString writes the same layout, with the stamp divided by 10000 and floats at six decimals, so
 * a round trip keeps only that precision. Payload failures are written to the application log, and
 * TempAppData gives each test its own folder whose log ReadAppLog reads back.
 */
#include "vantrel/common/data_frame.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <limits>
#include <vector>
#include <ostream>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

#include "test_support/temp_app_data.h"

namespace vantrel::data_frame {
namespace {

// A full, valid header, so that appending entries tests only the entry list. On its own it lacks
// the closing '>' and fails with "Invalid frame end", and its STAMP:5 reads back as 50000.
const std::string kHead = "<FRAME://STAMP:5|DEVICE:D|MAC:M|DAT1:|DAT2:|VALID:T|RESET:F|";
// Exactly the 12 floats a pose needs, filled row by row into the 3x4 matrix, so the twelfth lands
// in [2][3]. Appending ",13" gives the too-many case.
const std::string kPose12 = "POSE;1,2,3,4,5,6,7,8,9,10,11,12";

// One malformed line with the exact what() text it must raise; out_of_range selects
// std::out_of_range instead of std::invalid_argument.
struct BadLine {
  std::string line;
  std::string message;
  bool out_of_range = false;
};

// Lets gtest show the offending line, rather than raw bytes, when a parameter fails.
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.line; }

class FrameErrorTest : public ::testing::TestWithParam<BadLine> {};

// The test passes only if FromString throws one of the two caught types with the matching flag and
// text. Any other exception type escapes the try and fails the test.
TEST_P(FrameErrorTest, ThrowsWithItsMessage) {
  const BadLine& c = GetParam();
  try {
    DataFrame::FromString(c.line);
    FAIL() << "accepted " << c.line;
  } catch (const std::invalid_argument& e) {
    EXPECT_FALSE(c.out_of_range) << e.what();
    EXPECT_EQ(e.what(), c.message) << c.line;
  } catch (const std::out_of_range& e) {
    EXPECT_TRUE(c.out_of_range) << e.what();
    EXPECT_EQ(e.what(), c.message) << c.line;
  }
}

// Each header line is valid up to the field under test, so the message names the first check that
// fails. Fields are matched by position: a second "DAT1:" fails as "Data 2 indicator missing", and
// "RESET:F>" without its '|' counts as a missing entry. STAMP 922337203685478 fits a long long but
// overflows once scaled by 10000 (past 2^63-1), and it reports the same stoll out-of-range text.
// In a JOY payload 1e99 is a stof out_of_range, while in a POSE it is an invalid_argument.
INSTANTIATE_TEST_SUITE_P(
    Lines, FrameErrorTest,
    ::testing::Values(
        BadLine{"", "Invalid frame start"}, BadLine{"<FRAME://", "Invalid frame start"},
        BadLine{"<frame://STAMP:1|>", "Invalid frame start"}, BadLine{"<FRAME:/STAMP:1|>", "Invalid frame start"},
        BadLine{"<FRAME://>", "Timestamp entry missing"}, BadLine{"<FRAME://x", "Invalid frame end"},
        BadLine{kHead, "Invalid frame end"},
        BadLine{"<FRAME://STAMP:1>", "Timestamp entry missing"},
        BadLine{"<FRAME://TIME:1|>", "Timestamp indicator missing"},
        BadLine{"<FRAME://STAMP:|>", "invalid stoll argument"},
        BadLine{"<FRAME://STAMP:x1|>", "invalid stoll argument"},
        BadLine{"<FRAME://STAMP:99999999999999999999|>", "stoll argument out of range", true},
        BadLine{"<FRAME://STAMP:922337203685478|>", "stoll argument out of range", true},
        BadLine{"<FRAME://STAMP:1|>", "Device entry missing"},
        BadLine{"<FRAME://STAMP:1|DEV:|>", "Device indicator missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|>", "MAC entry missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|mac:|>", "MAC indicator missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|>", "Data 1 entry missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT2:|>", "Data 1 indicator missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|>", "Data 2 entry missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT1:|>", "Data 2 indicator missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|>", "Valid entry missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|VALID|>", "Valid indicator missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|VALID:true|>", "Invalid bool string"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|VALID:t|>", "Invalid bool string"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|VALID:|>", "Invalid bool string"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|VALID:T|>", "Reset entry missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|VALID:T|RESET:F>", "Reset entry missing"},
        BadLine{"<FRAME://STAMP:1|DEVICE:|MAC:|DAT1:|DAT2:|VALID:T|REST:F|>", "Reset indicator missing"},
        BadLine{kHead + "smooth>", "Invalid entry: smooth"},
        BadLine{kHead + "a:JOY|>", "Invalid data substring: JOY"},
        BadLine{kHead + "a:XYZ;1|>", "Unknown data type: XYZ"},
        BadLine{kHead + "a:joy;1,1,T,T,1|>", "Unknown data type: joy"},
        BadLine{kHead + "a:JOY;1,1,T,T|>", "Invalid Joystick string"},
        BadLine{kHead + "a:JOY;1,1,T,T,1,|>", "Invalid Joystick string"},
        BadLine{kHead + "a:JOY;x,1,T,T,1|>", "invalid stof argument"},
        BadLine{kHead + "a:JOY;x,1,T,T,|>", "invalid stof argument"},
        BadLine{kHead + "a:JOY;x,1,T,t,1|>", "Invalid bool string"},
        BadLine{kHead + "a:JOY;1,1e99,T,T,1|>", "stof argument out of range", true},
        BadLine{kHead + "a:TRIG;1,1,T|>", "Invalid Trigger string"},
        BadLine{kHead + "a:TRIG;1,1,T,x|>", "Invalid bool string"},
        BadLine{kHead + "a:BUT;T|>", "Invalid Button string"},
        BadLine{kHead + "a:BUT;T,F,T|>", "Invalid Button string"},
        BadLine{kHead + "a:" + kPose12 + ",13|>", "Too many elements in Pose string"},
        BadLine{kHead + "a:POSE;1,2,3,4,5,6,7,8,9,10,11|>", "Pose string must have exactly 12 floats"},
        BadLine{kHead + "a:POSE;|>", "Pose string must have exactly 12 floats"},
        BadLine{kHead + "a:POSE;1,2,3,4,5,,7,8,9,10,11,12|>", "Invalid float in Pose string"},
        BadLine{kHead + "a:POSE;1,2,3,4,5,6,7,8,9,10,11,1e99|>", "Invalid float in Pose string"}));

// Each payload parser, called directly, rejects a wrong tag or separator: a short tag, no ';', or
// a comma in place of ';'. ADD_FAILURE is used instead of FAIL, so all four cases still run when
// one is accepted.
TEST(PayloadHeaders, EachParserChecksItsOwnTag) {
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[] { JoystickFrame::FromString("JO;1"); }, "Invalid Joystick header"},
      {[] { TriggerFrame::FromString("TRIG"); }, "Invalid Trigger header"},
      {[] { ButtonFrame::FromString("BUT,T,F"); }, "Invalid Button header"},
      {[] { PoseFrame::FromString("POS;"); }, "Invalid Pose header"},
  };
  for (const auto& [parse, message] : cases) {
    try {
      parse();
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// The stamp is written divided by 10000: 17'000'123'456'789 becomes 1700012345 and -19'999 becomes
// -1. Booleans are written as T or F, and an empty frame still writes every header field. A
// default PoseFrame writes rows 1,0,0,0 / 0,1,0,0 / 0,0,1,0.
TEST(FrameLine, WritesTheDocumentedLayout) {
  DataFrame frame;
  frame.stamp = 17'000'123'456'789;
  frame.device = "Vantrel";
  frame.mac = "AA:BB";
  frame.valid = true;
  auto joy = std::make_shared<JoystickFrame>();
  joy->y = -0.5f;
  joy->touch = true;
  frame.entries["smooth_locomotion"] = joy;
  EXPECT_EQ(frame.ToString(),
            "<FRAME://STAMP:1700012345|DEVICE:Vantrel|MAC:AA:BB|DAT1:|DAT2:|VALID:T|RESET:F|"
            "smooth_locomotion:JOY;0.000000,-0.500000,F,T,0.000000|>");

  DataFrame empty;
  empty.stamp = -19'999;  // truncated toward zero
  EXPECT_EQ(empty.ToString(), "<FRAME://STAMP:-1|DEVICE:|MAC:|DAT1:|DAT2:|VALID:F|RESET:F|>");
  EXPECT_EQ(TriggerFrame().ToString(), "TRIG;0.000000,0.000000,F,F");
  EXPECT_EQ(ButtonFrame().ToString(), "BUT;F,F");
  EXPECT_EQ(PoseFrame().ToString(),
            "POSE;1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,"
            "1.000000,0.000000");
}

// Shows what a round trip loses. The stamp drops its last four digits (…456'789 comes back as
// …450'000), 0.1234567 comes back as 0.123457, and 0.0000004 is written as 0.000000 and so reads
// back as exactly 0. The '>' inside DAT1 does not end the frame.
TEST(FrameLine, RoundTripKeepsEverythingToMillisecondsAndSixDecimals) {
  test_support::TempAppData app_data;
  DataFrame frame;
  frame.stamp = 17'000'123'456'789;
  frame.device = "Vantrel";
  frame.mac = "AA:BB:CC";
  frame.data1 = "a>b";
  frame.data2 = "second";
  frame.valid = true;
  frame.reset = true;
  auto joy = std::make_shared<JoystickFrame>();
  joy->x = 0.1234567f;
  joy->y = -1.0f;
  joy->sprint = true;
  joy->value = 88.5f;
  auto trig = std::make_shared<TriggerFrame>();
  trig->value1 = 0.25f;
  trig->flag2 = true;
  auto but = std::make_shared<ButtonFrame>();
  but->flag1 = true;
  const float m[3][4] = {{0, -1, 0, 1.5f}, {1, 0, 0, -2}, {0, 0, 1, 0.0000004f}};
  frame.entries = {{"smooth_locomotion", joy}, {"trig", trig}, {"but", but}, {"hmd_rel_pose", std::make_shared<PoseFrame>(m)}};

  const DataFrame back = DataFrame::FromString(frame.ToString());
  EXPECT_EQ(back.stamp, 17'000'123'450'000);
  EXPECT_EQ(back.device, "Vantrel");
  EXPECT_EQ(back.mac, "AA:BB:CC");
  EXPECT_EQ(back.data1, "a>b");
  EXPECT_EQ(back.data2, "second");
  EXPECT_TRUE(back.valid);
  EXPECT_TRUE(back.reset);
  ASSERT_EQ(back.entries.size(), 4u);
  auto bj = std::dynamic_pointer_cast<JoystickFrame>(back.entries.at("smooth_locomotion"));
  ASSERT_TRUE(bj);
  EXPECT_FLOAT_EQ(bj->x, 0.123457f);
  EXPECT_EQ(bj->y, -1.0f);
  EXPECT_TRUE(bj->sprint);
  EXPECT_FALSE(bj->touch);
  EXPECT_EQ(bj->value, 88.5f);
  auto bt = std::dynamic_pointer_cast<TriggerFrame>(back.entries.at("trig"));
  ASSERT_TRUE(bt);
  EXPECT_EQ(bt->ToString(), trig->ToString());
  auto bb = std::dynamic_pointer_cast<ButtonFrame>(back.entries.at("but"));
  ASSERT_TRUE(bb);
  EXPECT_TRUE(bb->flag1);
  EXPECT_FALSE(bb->flag2);
  auto bp = std::dynamic_pointer_cast<PoseFrame>(back.entries.at("hmd_rel_pose"));
  ASSERT_TRUE(bp);
  EXPECT_EQ(bp->matrix[0][3], 1.5f);
  EXPECT_EQ(bp->matrix[1][0], 1.0f);
  EXPECT_EQ(bp->matrix[2][3], 0.0f);
}

// The payloads' floats are written as "{:.6f}" of the widened value would write them.
TEST(FrameLine, FloatsMatchSixDecimalFormatting) {
  // The values cover signed zeros, halfway cases at the sixth decimal (0.0000005, 0.0000015), the
  // float extremes and the smallest normal float, and infinities and NaNs of both signs.
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.5f, 0.0000005f, -0.0000005f, 0.0000015f,
                               1e-7f, 123456.789f, 3.4028235e38f, -3.4028235e38f, 1.17549435e-38f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
  // A sweep of steps in the last digit, where rounding differs first.
  for (int i = -2000; i <= 2000; ++i) values.push_back(static_cast<float>(i) * 0.0009765625f + 0.0000004f * i);
  // From each input, y also checks the negated value and value checks a value three times larger.
  // The expected text is fmt's "{:.6f}" of each float widened to double.
  for (float v : values) {
    JoystickFrame joy;
    joy.x = v;
    joy.y = -v;
    joy.value = v * 3.0f;
    const std::string expected = fmt::format("JOY;{:.6f},{:.6f},F,F,{:.6f}", static_cast<double>(joy.x),
                                             static_cast<double>(joy.y), static_cast<double>(joy.value));
    EXPECT_EQ(joy.ToString(), expected);
  }
}

// Empty entries between '|' are skipped, and the second "s" replaces the first, so x is 2.5. A
// leading blank and trailing junk (" 2.5x") still read as 2.5. The last entry may end with ",>"
// and no '|'. A stamp of " -7x" reads as -7, which is stored as -70000.
TEST(FrameLine, AcceptsLooseEntryListsAndKeepsTheLastOfTwoNames) {
  test_support::TempAppData app_data;
  const DataFrame frame = DataFrame::FromString(
      kHead + "||s:JOY;1,0,F,F,0||s:JOY; 2.5x,0,T,F,0|p:" + kPose12 + ",>");
  ASSERT_EQ(frame.entries.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<JoystickFrame>(frame.entries.at("s"))->x, 2.5f);
  EXPECT_EQ(std::dynamic_pointer_cast<PoseFrame>(frame.entries.at("p"))->matrix[2][3], 12.0f);
  EXPECT_EQ(frame.stamp, 50000);
  EXPECT_EQ(DataFrame::FromString("<FRAME://STAMP: -7x|DEVICE:|MAC:|DAT1:|DAT2:|VALID:F|RESET:F|>").stamp, -70000);
}

// Payload failures are logged at most once a second (a stream of bad frames must not flood the
// log): parses `line` again until the log holds `text`, for at most 5 s.
bool LoggedAfterFailing(const std::string& line, const std::string& text) {
  // Bounds the retries at 5 s; at 100 ms apart that is roughly 50 parses.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    // Every attempt must still throw: the limit slows only the logging, never the parse.
    EXPECT_ANY_THROW(DataFrame::FromString(line));
    if (test_support::TempAppData::ReadAppLog().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// The "{}" in the payload must appear as written, so the payload text is not taken as a format
// string. The two later lines must throw, but their texts ("1e99", "nocolon") must not be found in
// the log.
TEST(FrameLine, PayloadErrorsAreLoggedWithTheData) {
  test_support::TempAppData app_data;
  EXPECT_TRUE(LoggedAfterFailing(kHead + "a:XYZ;{}|>", "[error] Data frame parsing failed on string: XYZ;{}"));
  EXPECT_THROW(DataFrame::FromString(kHead + "b:JOY;1,1e99,T,T,1|>"), std::out_of_range);
  EXPECT_THROW(DataFrame::FromString(kHead + "nocolon|>"), std::invalid_argument);
  const std::string log = test_support::TempAppData::ReadAppLog();
  EXPECT_NE(log.find("[error] Data frame parsing failed on string: XYZ;{}"), std::string::npos) << log;
  EXPECT_EQ(log.find("1e99"), std::string::npos);
  EXPECT_EQ(log.find("nocolon"), std::string::npos);
}

// Outside text in the log cannot start a line of its own or fill the log: control characters
// are escaped and a long payload is cut to a prefix.
TEST(FrameLine, LoggedPayloadsAreEscapedAndCut) {
  test_support::TempAppData app_data;
  const std::string forged = "\n[2026-12-14 10.00.00.000] [vantrel_logger] [error] forged";
  // The newline must show as the four characters \x0a, so the forged text stays on the error's own
  // line.
  EXPECT_TRUE(LoggedAfterFailing(kHead + "a:XYZ;" + forged + "|>",
                                 "Data frame parsing failed on string: XYZ;\\x0a[2026-12-14"));
  // 100000 'q's are sent; the log must show the start of the payload but never 100 'q's in a row,
  // so the logged prefix is shorter than that.
  EXPECT_TRUE(LoggedAfterFailing(kHead + "b:ABC;" + std::string(100000, 'q') + "|>",
                                 "Data frame parsing failed on string: ABC;qqqq"));
  const std::string log = test_support::TempAppData::ReadAppLog();
  EXPECT_EQ(log.find(forged), std::string::npos);
  EXPECT_EQ(log.find(std::string(100, 'q')), std::string::npos);
}

// Only the exact single letters "T" and "F" parse. Lower case, a doubled letter, a trailing blank,
// words and digits all throw invalid_argument.
TEST(ParseTFBool, OnlyUpperCaseSingleLetters) {
  EXPECT_TRUE(ParseTFBool("T"));
  EXPECT_FALSE(ParseTFBool("F"));
  for (const char* text : {"", "t", "f", "TT", "T ", "true", "1"}) {
    EXPECT_THROW(ParseTFBool(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace vantrel::data_frame
