// NamedCollection and ActivityLog: positions, index fields, ids.
#include <gtest/gtest.h>

#include <vector>

#include "vantrel/data_manager/activity_log.h"
#include "vantrel/data_manager/named_collection.h"

namespace vantrel::data_manager {
namespace {

using QV_API::CurveData;

// y1 tags a curve, so that a replacement can be told apart from the entry it replaced.
std::shared_ptr<CurveData> Curve(const char* name, int32_t y1 = 0) {
  auto c = std::make_shared<CurveData>();
  SetName(*c, name);
  c->y1 = y1;
  return c;
}

// Inserting a known name replaces it in place: B stays at index 1, now with y1 7, and the count
// stays 3. FindIndex of an unknown name returns the count (3), and GetAt beyond the end returns
// null. RemoveAt(0) moves C to index 1 and renumbers its position.
TEST(NamedCollection, InsertReplacesKnownNamesAndRemoveRenumbers) {
  CurveSet set;
  for (const char* name : {"A", "B", "C"}) set.Insert(name, Curve(name));
  set.Insert("B", Curve("B", 7));
  ASSERT_EQ(set.GetCount(), 3u);
  EXPECT_EQ(set.GetAt(1)->y1, 7);
  EXPECT_EQ(set.GetAt(1)->position, 1);
  EXPECT_EQ(set.FindIndex("D"), 3u);
  EXPECT_EQ(set.GetAt(3), nullptr);
  const auto names = set.GetNames();
  EXPECT_FALSE(set.RemoveAt(3));
  ASSERT_TRUE(set.RemoveAt(0));
  EXPECT_EQ(set.FindIndex("C"), 1u);
  EXPECT_EQ(set.GetAt(1)->position, 1);
  // A list handed out earlier stays valid and unchanged.
  ASSERT_EQ(names->size(), 3);
  EXPECT_STREQ(names->data()[0], "A");
  EXPECT_EQ(set.GetNames()->size(), 2);
}

// Clearing the flag turns a stored 2 into 3, and clearing it again changes nothing. Setting it
// turns the 3 into 1.
TEST(NamedCollection, ReverseModeFlagRewritesStoredCurves) {
  CurveSet set;
  auto c = Curve("A");
  c->reversemode = 2;
  set.AddCurve(c);
  set.SetReverseModeSupported(false);
  EXPECT_EQ(set.GetAt(0)->reversemode, 3);
  set.SetReverseModeSupported(false);
  EXPECT_EQ(set.GetAt(0)->reversemode, 3);
  set.SetReverseModeSupported(true);
  EXPECT_EQ(set.GetAt(0)->reversemode, 1);
}

// Found again after the removal, from the deleted entry's position, the neighbour a delete
// chose is the same entry; positions outside the list count as its nearest end.
TEST(NamedCollection, TheDeletesNeighbourIsFoundAgainAfterTheRemoval) {
  // For lists of 2 to 5 entries, and each deleted index, the position looked up in the count-1
  // entries left must match FindDeleteNeighbour's future index. With no entries left (count 0),
  // the result is still 0.
  for (size_t count = 2; count <= 5; ++count) {
    for (size_t deleted = 0; deleted < count; ++deleted) {
      SCOPED_TRACE(testing::Message() << deleted << " of " << count);
      EXPECT_EQ(FindDeleteNeighbourAfter(static_cast<int32_t>(deleted), count - 1),
                FindDeleteNeighbour(deleted, count).future);
    }
  }
  EXPECT_EQ(FindDeleteNeighbourAfter(-4, 3), 0u);
  EXPECT_EQ(FindDeleteNeighbourAfter(1000, 3), 2u);
  EXPECT_EQ(FindDeleteNeighbourAfter(1, 0), 0u);
}

// Adds one activity under the log's outer lock, with an id one above the current highest. The
// numbers are duration, distance and calories.
void Save(ActivityLog& log, const char* note = "") {
  const auto outer = log.LockOuter();
  MakeActivity(log, log.GetHighestId() + 1, 0, 1, 2, 3, "c", "p", note);
}

// A new log's highest id is 0, so the first save gets id 1. Removing that last activity by id
// drops the highest to -1. RemoveAll instead keeps it: after ids 1 to 7, the next save still gets
// 8.
TEST(ActivityLog, IdsFollowTheHighest) {
  ActivityLog log;
  Save(log);
  EXPECT_EQ(log.GetAt(0)->id, 1);
  // Deleting the only (highest) activity empties the list: the next id is 0.
  log.RemoveById(1);
  EXPECT_EQ(log.GetHighestId(), -1);
  Save(log);
  EXPECT_EQ(log.GetAt(0)->id, 0);

  ActivityLog many;
  for (int i = 0; i < 7; ++i) Save(many);
  EXPECT_EQ(many.GetHighestId(), 7);
  many.RemoveAll();
  Save(many);
  EXPECT_EQ(many.GetAt(0)->id, 8);
  // An unknown id changes nothing.
  many.RemoveById(42);
  EXPECT_EQ(many.GetCount(), 1u);
}

// Removing id 2 from ids 1, 2 and 3 moves id 3 to index 1 with position 1, and the highest id
// stays 3.
TEST(ActivityLog, RemoveByIdRenumbersAndFindById) {
  ActivityLog log;
  for (int i = 0; i < 3; ++i) Save(log);
  log.RemoveById(2);
  ASSERT_EQ(log.GetCount(), 2u);
  EXPECT_EQ(log.GetAt(1)->id, 3);
  EXPECT_EQ(log.GetAt(1)->position, 1);
  EXPECT_EQ(log.FindById(3), log.GetAt(1));
  EXPECT_EQ(log.FindById(2), nullptr);
  EXPECT_EQ(log.GetHighestId(), 3);
}

// The all-time totals follow every change of the list (the fitness page reads them each frame).
TEST(ActivityLog, TotalsFollowAddReplaceRemove) {
  // Replacing id 1's 60/100/5 with 10/10/1 takes 90/150/7 down to 40/60/3. Inserting an all-zero
  // record at 1 brings the totals to zero, so it took the place of the one activity left.
  ActivityLog log;
  const auto totals = [&] {
    const ActivityTotals t = log.GetTotals();
    return std::vector<float>{t.durationSeconds, t.distanceMeters, t.calories};
  };
  EXPECT_EQ(totals(), (std::vector<float>{0, 0, 0}));
  MakeActivity(log, 1, 0, 60, 100, 5, "", "", "");
  MakeActivity(log, 2, 0, 30, 50, 2, "", "", "");
  EXPECT_EQ(totals(), (std::vector<float>{90, 150, 7}));
  MakeActivity(log, 1, 0, 10, 10, 1, "", "", "");  // replaces id 1
  EXPECT_EQ(totals(), (std::vector<float>{40, 60, 3}));
  log.RemoveById(2);
  EXPECT_EQ(totals(), (std::vector<float>{10, 10, 1}));
  log.Insert(1, std::make_shared<QV_API::ActivityData>());
  EXPECT_EQ(totals(), (std::vector<float>{0, 0, 0}));
  MakeActivity(log, 3, 0, 1, 2, 3, "", "", "");
  log.RemoveAll();
  EXPECT_EQ(totals(), (std::vector<float>{0, 0, 0}));
}

// Resize(1) after Resize(2) keeps both logs. GetAt and RemoveAt past the end return null and
// false.
TEST(ActivityLogSet, GrowsButNeverShrinksOnResize) {
  ActivityLogSet set;
  set.Resize(2);
  EXPECT_EQ(set.GetCount(), 2u);
  set.Resize(1);
  EXPECT_EQ(set.GetCount(), 2u);
  EXPECT_NE(set.GetAt(1), nullptr);
  EXPECT_EQ(set.GetAt(2), nullptr);
  EXPECT_TRUE(set.RemoveAt(0));
  EXPECT_FALSE(set.RemoveAt(5));
}

}  // namespace
}  // namespace vantrel::data_manager
