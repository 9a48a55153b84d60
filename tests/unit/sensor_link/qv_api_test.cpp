/*
 * Tests the sensor's text protocol. The Pack functions write request lines into a caller's char
 * buffer or byte vector. The Unpack and Parse functions read device replies into records,
 * returning 0 when they accept a reply and 1 when they refuse it. The cases fix the exact request
 * text, the cut to a short buffer, and the refusal of commas and line breaks in text fields and
 * file names. They also cover how reply codes, stream data lines, file listings and error words
 * are recognised. DefaultCurve supplies one filled curve record that several tests pack and
 * unpack.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vantrel/qv_api/commands.h"

namespace QV_API {
namespace {

// Copies the request bytes into a string so that EXPECT_EQ can compare them with a literal and
// print them when they differ.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each value appears in the packed line in field order: sprintmode, sprintbutton, invertyaxis,
// deadzone, sprintthreshold, maxpulses, y1 to y5. Two fields left at zero follow, and the name
// comes last.
CurveData DefaultCurve() {
  CurveData c{};
  c.sprintmode = 1;
  c.sprintbutton = 8192;
  c.invertyaxis = true;
  c.deadzone = 10000;
  c.sprintthreshold = 25000;
  c.maxpulses = 6;
  c.y1 = 14500; c.y2 = 17000; c.y3 = 18200; c.y4 = 23000; c.y5 = 26000;
  std::strcpy(c.curvename, "Default");
  return c;
}

TEST(QvApiPack, FixedAndRecordRequests) {
  char buf[256];
  PackSetCurve(buf, sizeof buf, DefaultCurve());
  // maxpulses is written with two decimals ("6.00"), and the integer fields are written as plain
  // numbers.
  EXPECT_STREQ(buf, "SET curve 1,8192,true,10000,25000,6.00,14500,17000,18200,23000,26000,0,0,Default\n");

  ProfileData p{};
  p.id = 2;
  std::strcpy(p.name, "Me");
  p.weight = 80;
  p.incline = 1.5f;
  p.shaftdiameter = 4.25f;
  p.nummagnets = 2;
  PackSetProfiles(buf, sizeof buf, p);
  // Float fields get two decimals (4.25 stays 4.25, 80 becomes 80.00). metric was never set, so
  // the zero-initialised record gives false.
  EXPECT_STREQ(buf, "SET profiles 2,Me,80.00,1.50,4.25,2,false\n");

  BootMode m{};
  std::strcpy(m.mode, "GATT");
  std::strcpy(m.param, "x");
  PackSetBootMode(buf, sizeof buf, m);
  EXPECT_STREQ(buf, "SET bootmode GATT,x\n");

  PackSetStream(buf, sizeof buf, true, true, true);
  // The second argument picks the transport word: true gives WIRED and false gives GATT.
  EXPECT_STREQ(buf, "SET stream true,WIRED,true\n");
  PackSetStream(buf, sizeof buf, false, false, true);
  EXPECT_STREQ(buf, "SET stream false,GATT,false\n");
  PackGetDevice(buf, sizeof buf, "a", "b");
  // Unlike the other requests, GET device is produced with no line end.
  EXPECT_STREQ(buf, "GET device a,b");
  PackGetCurve(buf, sizeof buf);
  EXPECT_STREQ(buf, "GET curve\n");
  PackGetProfiles(buf, sizeof buf);
  EXPECT_STREQ(buf, "GET profiles\n");
  PackGetBootMode(buf, sizeof buf);
  EXPECT_STREQ(buf, "GET bootmode\n");
}

TEST(QvApiPack, CutsToBufferAndNeverReadsPastAnUnterminatedName) {
  char small[8];
  std::memset(small, 'X', sizeof small);
  PackGetProfiles(small, sizeof small);
  // With 8 bytes, the request is cut to 7 characters and a terminating NUL, and the rest is
  // overwritten.
  EXPECT_STREQ(small, "GET pro");

  CurveData c = DefaultCurve();
  // The name is filled to the end of its array with no NUL. The packed line still ends with
  // exactly 16 N's and the line end, so the name is read no further than its array.
  std::memset(c.curvename, 'N', sizeof c.curvename);
  char buf[256];
  PackSetCurve(buf, sizeof buf, c);
  EXPECT_NE(std::string(buf).find("," + std::string(16, 'N') + "\n"), std::string::npos);
}

TEST(QvApiPack, FileRequestsCutTheNameAtItsFirstDot) {
  std::vector<uint8_t> out{'o', 'l', 'd'};
  // The vector's old content "old" is replaced, not appended to.
  PackReadFile(out, "Profiles.txt");
  EXPECT_EQ(Text(out), "READ filesystem Profiles\n");
  PackReadNextFile(out, "a.b.c");
  // The cut is at the first dot, so "a.b.c" keeps only "a".
  EXPECT_EQ(Text(out), "RNEXT filesystem a\n");
  PackWriteFile(out, "Curves", "QUJD");
  EXPECT_EQ(Text(out), "WRITE filesystem Curves,QUJD\n");
  PackWriteNextFile(out, "ActivityLog.txt", "");
  // Empty data still leaves the comma, so the request keeps its two fields.
  EXPECT_EQ(Text(out), "WNEXT filesystem ActivityLog,\n");
  PackGetFilesystem(out);
  EXPECT_EQ(Text(out), "GET filesystem\n");
}

struct ReplyCase {
  const char* reply;
  DeviceReplyCode code;
};

// "ERROR", "" and null are not known words, so they fall back to ERR_COMM. A reply that holds both
// an error word and OK is read as OK.
TEST(QvApiParse, ReplyCodesFollowWordOrder) {
  const ReplyCase cases[] = {
      {"OK\r\n", OK},          {"ERR_PARAM", ERR_PARAM},   {"ERR_API", ERR_API},
      {"ERR_COMM", ERR_COMM},  {"ERR_FILE", ERR_FILE},     {"ERR_FS_OPEN", ERR_FS_OPEN},
      {"ERR_SHORT_WRITE", ERR_SHORT_WRITE},                {"ERR_RENAME", ERR_RENAME},
      {"ERROR", ERR_COMM},     {"", ERR_COMM},             {"ERR_PARAM but OK", OK},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseReplyCode(c.reply), c.code) << c.reply;
  EXPECT_EQ(ParseReplyCode(nullptr), ERR_COMM);
}

struct LineCase {
  const char* text;
  int result;
};

// The accepted lines hold exactly four fields, each closed by a comma, with spaces around fields
// and a line end allowed. Missing the last comma, a fifth field, an empty field, a negative second
// field or a number starting with a dot is refused.
TEST(QvApiParse, StreamDataLineCheck) {
  const LineCase cases[] = {
      {"512,0,3.5,120.5,\r\n", 0}, {"1,1,2.5,100.0,", 0},   {" 1, 2 ,3..5,4,\n", 0},
      {"512,0,3.5,120.5", 1},      {"512,-1,3.5,120.5,", 1}, {"512,0,.5,120.5,", 1},
      {"1,2,3,4,5,", 1},           {"", 1},                  {"1,,2,3,", 1},
      {"OK", 1},                   {"1,2,3,4,x", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStreamDataLine(c.text), c.result) << c.text;
}

TEST(QvApiParse, StreamSample) {
  StreamSample s{};
  // Fields are read in order as joystick, sprint (1 reads as true), pulses and rotations.
  ASSERT_EQ(UnpackStreamSample("1,1,2.5,100.0,", &s), 0);
  EXPECT_EQ(s.joystick, 1);
  EXPECT_TRUE(s.sprint);
  EXPECT_FLOAT_EQ(s.pulses, 2.5f);
  EXPECT_FLOAT_EQ(s.rotations, 100.0f);
  // Three fields are refused.
  EXPECT_EQ(UnpackStreamSample("1,0,2.5", &s), 1);
  EXPECT_EQ(UnpackStreamSample("", &s), 1);
}

TEST(QvApiParse, CurveRoundTripsAndRefusesBadFields) {
  char buf[256];
  PackSetCurve(buf, sizeof buf, DefaultCurve());
  // The prefix and the trailing "\n" are dropped, so the text has the shape of a device's reply to
  // GET curve.
  const char* body = buf + std::strlen("SET curve ");
  std::string reply(body, std::strlen(body) - 1);  // without the line end

  CurveData c{};
  ASSERT_EQ(UnpackCurve(reply.c_str(), &c), 0);
  EXPECT_EQ(c.sprintbutton, 8192);
  EXPECT_TRUE(c.invertyaxis);
  EXPECT_FLOAT_EQ(c.maxpulses, 6.0f);
  EXPECT_EQ(c.y5, 26000);
  EXPECT_STREQ(c.curvename, "Default");

  // Only the exact word reads as true.
  for (const char* word : {"True", "1", "true "}) {
    std::string other = "1,64," + std::string(word) + ",0,0,1.0,1,2,3,4,5,0,3,N";
    CurveData d{};
    ASSERT_EQ(UnpackCurve(other.c_str(), &d), 0) << word;
    // The reply is still accepted, and any word other than exactly "true", even with a trailing
    // space, leaves the flag false.
    EXPECT_FALSE(d.invertyaxis) << word;
  }

  CurveData e{};
  EXPECT_EQ(UnpackCurve("1,64,true,0,0,1.0,1,2,3,4,5,0,N", &e), 1);  // 13 fields
  EXPECT_EQ(UnpackCurve("1,64,true,0,0,1.0,1,2,3,4,5,0,3,", &e), 1);  // empty name
  // A name of 15 characters fits; 16 is refused rather than cut.
  EXPECT_EQ(UnpackCurve(("1,64,true,0,0,1.0,1,2,3,4,5,0,3," + std::string(15, 'n')).c_str(), &e), 0);
  EXPECT_EQ(UnpackCurve(("1,64,true,0,0,1.0,1,2,3,4,5,0,3," + std::string(16, 'n')).c_str(), &e), 1);
  // A 400-character boolean field is accepted: the length limit shown here applies to the text
  // name, not to this field.
  EXPECT_EQ(UnpackCurve(("1,64," + std::string(400, 't') + ",0,0,1.0,1,2,3,4,5,0,3,N").c_str(), &e), 0);
}

TEST(QvApiParse, Profile) {
  ProfileData p{};
  ASSERT_EQ(UnpackProfile("3,Runner,80.00,1.50,4.25,2,true", &p), 0);
  EXPECT_EQ(p.id, 3);
  EXPECT_STREQ(p.name, "Runner");
  EXPECT_FLOAT_EQ(p.weight, 80.0f);
  EXPECT_FLOAT_EQ(p.shaftdiameter, 4.25f);
  EXPECT_EQ(p.nummagnets, 2);
  EXPECT_TRUE(p.metric);
  // "TRUE" in capitals reads as false, and integers without decimals are accepted for the float
  // fields.
  ASSERT_EQ(UnpackProfile("3,Runner,80,1.5,4,2,TRUE", &p), 0);
  EXPECT_FALSE(p.metric);
  EXPECT_EQ(UnpackProfile("3,Runner,80,1.5,4,2", &p), 1);
  // A 16-character name is refused, so names hold at most 15 characters, as for curves.
  EXPECT_EQ(UnpackProfile(("3," + std::string(16, 'x') + ",80,1.5,4,2,true").c_str(), &p), 1);
  // "%f" reads these words as numbers that are not finite: they count as 0.
  ASSERT_EQ(UnpackProfile("3,Runner,nan,-inf,infinity,2,true", &p), 0);
  EXPECT_EQ(p.weight, 0.0f);
  EXPECT_EQ(p.incline, 0.0f);
  EXPECT_EQ(p.shaftdiameter, 0.0f);
}

TEST(QvApiParse, BootMode) {
  BootMode m{};
  ASSERT_EQ(UnpackBootMode("GATT,x", &m), 0);
  EXPECT_STREQ(m.mode, "GATT");
  EXPECT_STREQ(m.param, "x");
  EXPECT_EQ(UnpackBootMode("GATT", &m), 1);
  // The parameter takes up to 9 characters and 10 are refused. A 10-character mode is also
  // refused.
  EXPECT_EQ(UnpackBootMode("XINPUT,123456789", &m), 0);
  EXPECT_EQ(UnpackBootMode("XINPUT,1234567890", &m), 1);
  EXPECT_EQ(UnpackBootMode("ABCDEFGHIJ,x", &m), 1);
}

TEST(QvApiParse, DeviceData) {
  DeviceData d{};
  // The reply has eleven comma-separated fields, and valid is set only when all of them are
  // accepted.
  ASSERT_EQ(UnpackDeviceData("AA:BB:CC:DD:EE:FF,x,1.4.2,abc1234,HW2,GATT,7,8,9,10,11", &d), 0);
  EXPECT_TRUE(d.valid);
  EXPECT_STREQ(d.mac, "AA:BB:CC:DD:EE:FF");
  EXPECT_STREQ(d.firmwareVersion, "1.4.2");
  EXPECT_STREQ(d.firmwareSha, "abc1234");
  EXPECT_STREQ(d.hardwareVersion, "HW2");
  EXPECT_STREQ(d.mode, "GATT");

  const char* bad[] = {
      "AA:BB:CC:DD:EE:FF,x,1.4.2,abc1234,HW2,GATT,7,8,9,10",          // ten fields
      "AA:BB:CC:DD:EE:FF0,x,1.4.2,abc1234,HW2,GATT,7,8,9,10,11",      // mac too long
      "AA:BB:CC:DD:EE:FF,x,1.4.2,abc12345,HW2,GATT,7,8,9,10,11",      // sha too long
      "AA:BB:CC:DD:EE:FF,x,1.4.2,abc1234,HW10,GATT,7,8,9,10,11",      // hardware too long
      "AA:BB:CC:DD:EE:FF,x,1.4.2,abc1234,HW2,XINPUTXX,7,8,9,10,11",   // mode too long
      "AA:BB:CC:DD:EE:FF,,1.4.2,abc1234,HW2,GATT,7,8,9,10,11",        // empty field
      "",
  };
  for (const char* reply : bad) {
    // A fresh record for each reply shows that a refusal leaves valid false.
    DeviceData e{};
    EXPECT_EQ(UnpackDeviceData(reply, &e), 1) << reply;
    EXPECT_FALSE(e.valid) << reply;
  }
}

TEST(QvApiRecords, SprintButtonCodes) {
  // Index i maps to codes[i], and the mapping works both ways for all eight entries.
  const int32_t codes[] = {64, 128, 8192, 16384, 1, 2, 8, 16};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(SprintButtonCode(i), codes[i]);
    EXPECT_EQ(SprintButtonIndex(codes[i]), i);
  }
  // Index 8 is one past the table and -1 is below it, and both give code 0. A code that is not in
  // the table, such as 4, gives index -1.
  EXPECT_EQ(SprintButtonCode(8), 0);
  EXPECT_EQ(SprintButtonCode(-1), 0);
  EXPECT_EQ(SprintButtonIndex(4), -1);
}

TEST(QvApiParse, TextFieldsLoseTheReplysLineEnd) {
  CurveData c{};
  // The trailing CR LF is stripped from the name instead of being stored in it.
  ASSERT_EQ(UnpackCurve("1,64,true,0,0,1.0,1,2,3,4,5,0,3,Hills\r\n", &c), 0);
  EXPECT_STREQ(c.curvename, "Hills");
  // 15 characters plus CR LF still fit.
  ASSERT_EQ(UnpackCurve(("1,64,true,0,0,1.0,1,2,3,4,5,0,3," + std::string(15, 'n') + "\r\n").c_str(), &c), 0);
  // Fifteen characters stay whole because the line end is removed before the name's length is
  // checked.
  EXPECT_EQ(std::string(c.curvename), std::string(15, 'n'));

  ProfileData p{};
  ASSERT_EQ(UnpackProfile("3,Runner,80,1.5,4,2,true\r\n", &p), 0);
  EXPECT_TRUE(p.metric);

  BootMode m{};
  ASSERT_EQ(UnpackBootMode("GATT,0\r\n", &m), 0);
  EXPECT_STREQ(m.param, "0");
  // What was read packs back as one clean request.
  char buf[64];
  // PackSetBootMode returns 0 when it writes the request.
  ASSERT_EQ(PackSetBootMode(buf, sizeof buf, m), 0);
  EXPECT_STREQ(buf, "SET bootmode GATT,0\n");
}

TEST(QvApiPack, RefusesCommaAndLineBreaksInTextFieldsAndFileNames) {
  char buf[256];
  for (const char* bad : {"a,b", "a\nGET x", "a\r"}) {
    CurveData c = DefaultCurve();
    std::strcpy(c.curvename, bad);
    std::strcpy(buf, "old");
    // A comma or a line break in the name makes the function return 1 and clear the buffer, so no
    // partial request is left to send.
    EXPECT_EQ(PackSetCurve(buf, sizeof buf, c), 1) << bad;
    EXPECT_STREQ(buf, "") << bad;

    ProfileData p{};
    std::strcpy(p.name, bad);
    EXPECT_EQ(PackSetProfiles(buf, sizeof buf, p), 1) << bad;
    EXPECT_STREQ(buf, "");

    BootMode m{};
    std::strcpy(m.mode, "GATT");
    std::strcpy(m.param, bad);
    EXPECT_EQ(PackSetBootMode(buf, sizeof buf, m), 1) << bad;

    std::vector<uint8_t> out{'o'};
    const std::string name = std::string(bad) + ".txt";
    // For file requests, the output vector is emptied on refusal as well.
    EXPECT_EQ(PackReadFile(out, name), 1) << bad;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(PackReadNextFile(out, name), 1);
    EXPECT_EQ(PackWriteFile(out, name, "QUJD"), 1);
    EXPECT_EQ(PackWriteNextFile(out, name, "QUJD"), 1);
  }
  // A comma after the first dot is cut away with the extension; data may hold commas but
  // no line break.
  std::vector<uint8_t> out;
  // The comma lies in the extension, which is cut off at the first dot, so the request is
  // accepted.
  EXPECT_EQ(PackReadFile(out, "Curves.a,b"), 0);
  EXPECT_EQ(Text(out), "READ filesystem Curves\n");
  // Data may hold commas but not a line break.
  EXPECT_EQ(PackWriteFile(out, "Curves.txt", "QU\nJD"), 1);
}

}  // namespace
}  // namespace QV_API

namespace QV_API {
namespace {

// A listing is one or more names with text on both sides of a dot, separated by commas, with
// spaces and line ends trimmed. A reply starting with "#" (after a line end) is an empty listing.
// Error words, other records, a name without a dot, and an empty or cut-off entry are refused.
TEST(QvApiListing, OnlyAListingIsBelieved) {
  struct Case {
    const char* reply;
    bool listing;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"Curves.txt,Profiles.txt,ActivityLog.txt", true, {"Curves.txt", "Profiles.txt", "ActivityLog.txt"}},
      {" Curves.txt ,Profiles.txt\r\n", true, {"Curves.txt", "Profiles.txt"}},
      {"#no files", true, {}},
      {"\r\n#", true, {}},
      {"ERR_FS_OPEN", false, {}},
      {"ERR_COMM\r\n", false, {}},
      {"", false, {}},
      {"\r\n", false, {}},
      {"OK", false, {}},
      {"1,8192,true,10000,25000,6.00,14500,17000,18200,23000,26000,0,0,Default", false, {}},
      {"0,Default,80.00,0.00,4.00,2,true", false, {}},
      {"Curves.txt,Prof", false, {}},
      {"Curves.txt,", false, {}},
      {".txt", false, {}},
      {"Curves.", false, {}},
      {"AA:BB:CC:DD:EE:01,Vantrel Sensor", false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    // "stale" starts in the vector, so every case also checks that the names are replaced, and
    // cleared when the reply is refused.
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(ParseFileListing(k.reply, &names), k.listing);
    EXPECT_EQ(names, k.names);
  }
}

TEST(QvApiListing, ErrorWordsAreWholeRepliesOnly) {
  for (const char* word : {"ERR_PARAM", "ERR_FILE\r\n", " ERR_FS_OPEN", "ERR_SHORT_WRITE", "ERR_RENAME"}) {
    // The word may have a leading space or a trailing CR LF around it and still count.
    EXPECT_TRUE(IsErrorWord(word)) << word;
  }
  // Text before or after the word ("xERR_FILE", "ERR_FILEx") makes it no error word.
  for (const char* text : {"OK", "", "H4sIAAAA", "xERR_FILE", "ERR_FILEx"}) EXPECT_FALSE(IsErrorWord(text)) << text;
}

}  // namespace
}  // namespace QV_API
