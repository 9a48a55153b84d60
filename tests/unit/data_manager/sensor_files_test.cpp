// The three files kept on the sensor: writers, tolerant readers, and readers that refuse.
#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/data_manager/sensor_files.h"

namespace vantrel::data_manager {
namespace {

using nlohmann::json;
using QV_API::CurveData;

// The object is parsed as a one-element file into a fresh set; if the count is not 1, a zeroed
// curve is returned instead of calling GetAt(0), so a failed check never goes on to read a missing
// entry.
CurveData ReadOneCurve(const std::string& object, bool reverse_supported = true) {
  CurveSet set;
  set.SetReverseModeSupported(reverse_supported);
  ParseCurveSet(set, "[" + object + "]");
  EXPECT_EQ(set.GetCount(), 1u);
  return set.GetCount() == 1 ? *set.GetAt(0) : CurveData{};
}

// Numbers given as strings still read, absent keys read as 0 or false, and reversemode reads as 0
// when the set supports reverse mode but as 3 when it does not.
TEST(SensorFiles, CurveWithFewKeysReadsTheRestAsZero) {
  const std::string object = R"({"curvename":"Walk","maxpulses":"6.5","y1":"100"})";
  CurveData c = ReadOneCurve(object);
  EXPECT_EQ(NameOf(c), "Walk");
  EXPECT_EQ(c.maxpulses, 6.5f);
  EXPECT_EQ(c.y1, 100);
  EXPECT_EQ(c.y2, 0);
  EXPECT_EQ(c.deadzone, 0);
  EXPECT_FALSE(c.invertyaxis);
  EXPECT_EQ(c.reversemode, 0);
  EXPECT_EQ(ReadOneCurve(object, false).reversemode, 3);
}

TEST(SensorFiles, FieldReaderTolerance) {
  struct Case {
    const char* value;
    int32_t deadzone;
  };
  // deadzone accepts a JSON integer or a numeric string, and a string is read like stoi, so "
  // 42abc" gives 42. A float literal, a boolean, null, an array or an object reads as 0, and
  // 4294967297 keeps only its low 32 bits, giving 1.
  for (const Case& k : {Case{"10000", 10000}, Case{"\"10000\"", 10000}, Case{"10000.0", 0}, Case{"\" 42abc\"", 42},
                        Case{"true", 0}, Case{"null", 0}, Case{"[1]", 0}, Case{"{}", 0}, Case{"4294967297", 1}}) {
    const CurveData c = ReadOneCurve(std::string(R"({"curvename":"A","deadzone":)") + k.value + "}");
    EXPECT_EQ(c.deadzone, k.deadzone) << k.value;
  }
  struct FlagCase {
    const char* value;
    bool flag;
  };
  // Only the strings "true" and "1" and the JSON value true set the flag; case matters, and the
  // JSON number 1 does not set it.
  for (const FlagCase& k : {FlagCase{"\"true\"", true}, FlagCase{"\"1\"", true}, FlagCase{"true", true},
                            FlagCase{"\"TRUE\"", false}, FlagCase{"1", false}, FlagCase{"false", false}}) {
    const CurveData c = ReadOneCurve(std::string(R"({"curvename":"A","invertyaxis":)") + k.value + "}");
    EXPECT_EQ(c.invertyaxis, k.flag) << k.value;
  }
  // JsonToFloat takes a float or an integer. JsonToUInt64 reads the full 64-bit range from a
  // string but falls back to its default for a float, and an absent key gives the default.
  const json object = {{"f", 2.5}, {"u", 7}, {"s", "18446744073709551615"}, {"neg", -1.5}};
  EXPECT_EQ(JsonToFloat(object, "f", 0), 2.5f);
  EXPECT_EQ(JsonToFloat(object, "u", 0), 7.0f);
  EXPECT_EQ(JsonToUInt64(object, "s", 0), 18446744073709551615ull);
  EXPECT_EQ(JsonToUInt64(object, "f", 3), 3u);
  EXPECT_EQ(JsonToInt(object, "missing", 5), 5);
}

TEST(SensorFiles, CurveSetRoundTripKeepsRecords) {
  CurveSet set;
  for (const char* name : {"Default", "AVeryLongCurveName", "Run"}) {
    auto c = std::make_shared<CurveData>();
    SetName(*c, name);
    c->maxpulses = 6.1234567f;
    c->deadzone = 123;
    c->sprintbutton = 8192;
    c->sprintmode = 2;
    c->invertyaxis = true;
    c->y3 = 32767;
    c->reversemode = 4;
    set.AddCurve(c);
  }
  // The writer emits no spaces and writes maxpulses with six significant digits, so 6.1234567 is
  // stored as 6.12346; names are cut to 14 characters, and positions follow the order in the file.
  const std::string text = SerializeCurveSet(set);
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find(R"("maxpulses":"6.12346")"), std::string::npos) << text;
  CurveSet back;
  ParseCurveSet(back, text);
  ASSERT_EQ(back.GetCount(), 3u);
  EXPECT_EQ(NameOf(*back.GetAt(1)), "AVeryLongCurve");
  EXPECT_EQ(back.GetAt(2)->position, 2);
  EXPECT_EQ(back.GetAt(2)->maxpulses, 6.12346f);
  EXPECT_EQ(back.GetAt(2)->reversemode, 4);
  EXPECT_TRUE(back.GetAt(0)->invertyaxis);
  // A second write matches the first, because the first write already rounded and cut every value.
  EXPECT_EQ(SerializeCurveSet(back), text);
}

// Names the file holds twice (also names that share their first 14 characters) never merge:
// every entry keeps its position, the later one numbered, and the set writes back distinct.
TEST(SensorFiles, EntriesWithTheSameWrittenNameKeepTheirPositions) {
  CurveSet set;
  // The second "A" becomes "A (2)" and keeps its own y1 and its position 2 instead of replacing
  // the first.
  ParseCurveSet(set, R"([{"curvename":"A","y1":"1"},{"curvename":"B"},{"curvename":"A","y1":"2"}])");
  ASSERT_EQ(set.GetCount(), 3u);
  EXPECT_EQ(NameOf(*set.GetAt(0)), "A");
  EXPECT_EQ(set.GetAt(0)->y1, 1);
  EXPECT_EQ(NameOf(*set.GetAt(2)), "A (2)");
  EXPECT_EQ(set.GetAt(2)->y1, 2);
  EXPECT_EQ(set.GetAt(2)->position, 2);

  ProfileSet profiles;
  // Both long names cut to "Long name numb"; the later one has its base cut to 10 bytes so that "
  // (2)" still fits within 14: "Long name " plus " (2)".
  ParseProfileSet(profiles, R"([{"profilename":"Ann"},{"profilename":"Long name number1"},)"
                            R"({"profilename":"Ann"},{"profilename":"Long name number2"}])");
  std::vector<std::string> names;
  for (const auto& p : profiles.Snapshot()) names.push_back(NameOf(p));
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Long name numb", "Ann (2)", "Long name  (2)"}));
  ProfileSet back;
  // The numbered names are written as distinct names, so reading them back keeps all four and
  // finds the renamed one at index 3.
  ParseProfileSet(back, SerializeProfileSet(profiles));
  EXPECT_EQ(back.GetCount(), 4u);
  EXPECT_EQ(back.FindIndex("Long name  (2)"), 3u);

  // An object root walks its member values in key order.
  ParseCurveSet(set, R"({"z":{"curvename":"Z"},"a":{"curvename":"A"}})");
  // nlohmann::json keeps object members sorted by key, so the member under "a" is read before the
  // one under "z".
  EXPECT_EQ(NameOf(*set.GetAt(0)), "A");
  // A null root empties the set instead of throwing.
  ParseCurveSet(set, "null");
  EXPECT_EQ(set.GetCount(), 0u);
}

// The name as written: cut to 14 bytes, never inside a UTF-8 character.
TEST(SensorFiles, WrittenNamesAreCutAtCharacters) {
  EXPECT_EQ(WrittenName("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLMN");
  // 13 ASCII bytes and a two-byte character: the character does not fit and goes whole.
  EXPECT_EQ(WrittenName("ABCDEFGHIJKLM\xC3\xA4"), "ABCDEFGHIJKLM");
  QV_API::ProfileData profile{};
  SetName(profile, "ABCDEFGHIJKLM\xC3\xA4");
  EXPECT_EQ(NameOf(profile), "ABCDEFGHIJKLM");
  ProfileSet set;
  set.Insert("Walk", std::make_shared<QV_API::ProfileData>(profile));
  // IsWrittenNameTaken compares against the names stored in the records, not the Insert key:
  // "Walk" is only a key here, while the full name with its two-byte character writes as the
  // stored name and so counts as taken.
  EXPECT_FALSE(IsWrittenNameTaken(set, "Walk"));
  EXPECT_FALSE(IsWrittenNameTaken(set, "Run"));
  EXPECT_TRUE(IsWrittenNameTaken(set, "ABCDEFGHIJKLM\xC3\xA4"));
}

TEST(SensorFiles, ProfileSetRoundTrip) {
  ProfileSet set;
  auto p = std::make_shared<QV_API::ProfileData>();
  SetName(*p, "Ann");
  p->weight = 176.5f;
  p->incline = 2;
  p->shaftdiameter = 1.5f;
  p->nummagnets = 4;
  p->metric = false;
  set.Insert("Ann", p);
  const std::string text = SerializeProfileSet(set);
  // Keys come out sorted, every value is a string, metric included, and no id is written, so id
  // reads back as 0.
  EXPECT_EQ(text, R"([{"incline":"2","metric":"false","nummagnets":"4","profilename":"Ann","shaftdiameter":"1.5","weight":"176.5"}])");
  ProfileSet back;
  ParseProfileSet(back, text);
  ASSERT_EQ(back.GetCount(), 1u);
  EXPECT_EQ(back.GetAt(0)->weight, 176.5f);
  EXPECT_EQ(back.GetAt(0)->nummagnets, 4);
  EXPECT_FALSE(back.GetAt(0)->metric);
  EXPECT_EQ(back.GetAt(0)->id, 0);
}

TEST(SensorFiles, ActivityLogSetShapes) {
  struct Case {
    const char* text;
    size_t slots;
  };
  // An empty array, an object or a null root gives no lists; each element of an array root becomes
  // one slot, and a null element is an empty list. A bare number throws json::type_error.
  for (const Case& k : {Case{"[]", 0}, Case{"[null,[]]", 2}, Case{"{}", 0}, Case{"null", 0}, Case{"[[],[],[]]", 3}}) {
    ActivityLogSet set;
    ParseActivityLogSet(set, k.text);
    ASSERT_EQ(set.GetCount(), k.slots) << k.text;
    for (size_t i = 0; i < k.slots; ++i) EXPECT_EQ(set.GetAt(i)->GetCount(), 0u) << k.text;
  }
  ActivityLogSet set;
  EXPECT_THROW(ParseActivityLogSet(set, "5"), json::type_error);
}

TEST(SensorFiles, ActivityLogRoundTripAndDuplicateIds) {
  ActivityLogSet set;
  // Within a list, a repeated id replaces the earlier record and moves to the later one's place,
  // so id 4 comes first and the second id 3, with only its own fields, sits at position 1.
  ParseActivityLogSet(set, R"([[{"id":3,"startedAt":1700000000000,"durationSeconds":61.5,"distanceMeters":"120.25",)"
                           R"("calories":10,"curve":"Default","profile":"Ann","notes":"easy"},{"id":4},{"id":3,"notes":"again"}],null])");
  ASSERT_EQ(set.GetCount(), 2u);
  const ActivityLogPtr list = set.GetAt(0);
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(list->GetAt(0)->id, 4);
  EXPECT_EQ(list->GetAt(1)->notes, "again");
  EXPECT_EQ(list->GetAt(1)->position, 1);
  EXPECT_EQ(list->GetHighestId(), 4);
  const std::string text = SerializeActivityLogSet(set);
  // Every field is written out, with 0.0, 0 or an empty string for those never given, and the null
  // slot comes back as an empty list.
  EXPECT_EQ(text, R"([[{"calories":0.0,"curve":"","distanceMeters":0.0,"durationSeconds":0.0,"id":4,"notes":"",)"
                  R"("profile":"","startedAt":0},{"calories":0.0,"curve":"","distanceMeters":0.0,"durationSeconds":0.0,)"
                  R"("id":3,"notes":"again","profile":"","startedAt":0}],[]])");
  ActivityLogSet first;
  // distanceMeters given as a string reads as a float and is written back as a number, and a comma
  // inside notes survives the trip.
  ParseActivityLogSet(first, R"([[{"id":3,"startedAt":1700000000000,"durationSeconds":61.5,"distanceMeters":"120.25","notes":"a,b"}]])");
  ActivityLogSet back;
  ParseActivityLogSet(back, SerializeActivityLogSet(first));
  const auto a = back.GetAt(0)->GetAt(0);
  EXPECT_EQ(a->startedAt, 1700000000000u);
  EXPECT_EQ(a->durationSeconds, 61.5f);
  EXPECT_EQ(a->distanceMeters, 120.25f);
  EXPECT_EQ(a->notes, "a,b");
}

// A file that does not read throws and leaves what the reader held unchanged.
TEST(SensorFiles, DamagedFilesThrowAndChangeNothing) {
  // Each text fails: not JSON, a deadzone string with no digits in the second entry, a y1 of
  // 99999999999, a name that is not a string, a maxpulses beyond float range, entries that are not
  // objects, or a bare number. Unlike type mismatches that read as 0, these throw.
  const char* bad_curves[] = {
      "",
      "not json",
      R"([{"curvename":"A"},{"curvename":"B","deadzone":"abc"}])",
      R"([{"curvename":"A"},{"curvename":"B","y1":"99999999999"}])",
      R"([{"curvename":5}])",
      R"([{"curvename":"A","maxpulses":1e300}])",
      R"([1,2])",
      "7",
  };
  for (const char* text : bad_curves) {
    CurveSet set;
    // The set holds one entry first, so the test shows that a failed parse leaves it as it was,
    // even when earlier entries of the bad file had read.
    ParseCurveSet(set, R"([{"curvename":"Kept"}])");
    EXPECT_ANY_THROW(ParseCurveSet(set, text)) << text;
    ASSERT_EQ(set.GetCount(), 1u) << text;
    EXPECT_EQ(NameOf(*set.GetAt(0)), "Kept");
  }
  ActivityLogSet logs;
  ParseActivityLogSet(logs, R"([[{"id":1}]])");
  // A non-numeric id or startedAt string, notes given as a number, and an object root holding an
  // array all throw for activity logs.
  for (const char* text : {"[[{\"id\":\"x\"}]]", "{\"a\":[]}", "[[{\"notes\":3}]]", "[[{\"startedAt\":\"-\"}]]"}) {
    EXPECT_ANY_THROW(ParseActivityLogSet(logs, text)) << text;
    ASSERT_EQ(logs.GetCount(), 1u) << text;
    EXPECT_EQ(logs.GetAt(0)->GetCount(), 1u) << text;
  }
}

// Joins count copies of element with commas between open and close; a count of 0 gives just the
// brackets.
std::string Repeated(const std::string& element, size_t count, const char* open = "[", const char* close = "]") {
  std::string text = open;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  return text + close;
}

// Counts far above any real use are accepted; one more makes the file damaged (length_error)
// and the reader's target stays as it was.
TEST(SensorFiles, CountsOverTheirBoundsMakeAFileDamaged) {
  struct Case {
    const char* name;
    std::string at_bound;
    std::string over_bound;
  };
  // Each case holds a file exactly at its bound and one with a single element more; for activities
  // the bound covers both lists together, and the second list gets the extra record.
  const std::vector<Case> cases = {
      {"curves", Repeated("{}", kMaxFileCurves), Repeated("{}", kMaxFileCurves + 1)},
      {"profiles", Repeated("{}", kMaxFileProfiles), Repeated("{}", kMaxFileProfiles + 1)},
      {"activity lists", Repeated("null", kMaxFileActivityLists), Repeated("null", kMaxFileActivityLists + 1)},
      // Counted over all lists of the file.
      {"activities", "[" + Repeated("{}", kMaxFileActivities / 2) + "," + Repeated("{}", kMaxFileActivities / 2) + "]",
       "[" + Repeated("{}", kMaxFileActivities / 2) + "," + Repeated("{}", kMaxFileActivities / 2 + 1) + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& over = c.over_bound;
    // The name picks the reader; each branch parses the at-bound file, loads a one-entry file,
    // then checks that the over-bound file throws length_error and leaves that entry in place.
    if (std::string(c.name) == "curves") {
      CurveSet set;
      EXPECT_NO_THROW(ParseCurveSet(set, c.at_bound));
      ParseCurveSet(set, R"([{"curvename":"Kept"}])");
      EXPECT_THROW(ParseCurveSet(set, over), std::length_error);
      EXPECT_EQ(set.GetCount(), 1u);
    } else if (std::string(c.name) == "profiles") {
      ProfileSet set;
      EXPECT_NO_THROW(ParseProfileSet(set, c.at_bound));
      ParseProfileSet(set, R"([{"profilename":"Kept"}])");
      EXPECT_THROW(ParseProfileSet(set, over), std::length_error);
      EXPECT_EQ(set.GetCount(), 1u);
    } else {
      ActivityLogSet set;
      EXPECT_NO_THROW(ParseActivityLogSet(set, c.at_bound));
      ParseActivityLogSet(set, R"([[{"id":7}]])");
      EXPECT_THROW(ParseActivityLogSet(set, over), std::length_error);
      ASSERT_EQ(set.GetCount(), 1u);
      EXPECT_EQ(set.GetAt(0)->GetCount(), 1u);
    }
  }
}

// Many repeats of few ids: each id is kept once, with its last record, in the order of the last
// records, as adding them one by one would give.
TEST(SensorFiles, DuplicateIdsKeepTheLastRecordInTheOrderOfLastRecords) {
  // Ids 5, 2, 5, 9, 2, 2, 7 carry notes "0" to "6". The last records are 5 at 2, 9 at 3, 2 at 5
  // and 7 at 6, so the list holds four records in that order, with positions renumbered 0 to 3.
  std::string list = "[";
  const int ids[] = {5, 2, 5, 9, 2, 2, 7};
  for (size_t i = 0; i < std::size(ids); ++i) {
    if (i > 0) list += ',';
    list += R"({"id":)" + std::to_string(ids[i]) + R"(,"notes":")" + std::to_string(i) + R"("})";
  }
  list += "]";
  ActivityLogSet set;
  ParseActivityLogSet(set, "[" + list + "]");
  const ActivityLogPtr log = set.GetAt(0);
  ASSERT_EQ(log->GetCount(), 4u);
  const std::pair<int, const char*> expected[] = {{5, "2"}, {9, "3"}, {2, "5"}, {7, "6"}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(log->GetAt(i)->id, expected[i].first);
    EXPECT_EQ(log->GetAt(i)->notes, expected[i].second);
    EXPECT_EQ(log->GetAt(i)->position, static_cast<int32_t>(i));
  }
  EXPECT_EQ(log->FindById(2)->notes, "5");
  EXPECT_EQ(log->GetHighestId(), 9);
}

}  // namespace
}  // namespace vantrel::data_manager
