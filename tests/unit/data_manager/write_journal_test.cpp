// The journal file: what it keeps reads back the same in the next run, and a damaged one is set
// aside and ignored, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/log_count.h"
#include "test_support/temp_app_data.h"
#include "vantrel/data_manager/write_journal.h"

namespace vantrel::data_manager {
namespace {

using test_support::TempAppData;

std::filesystem::path FreshPath(const std::string& name) {
  const auto path = TempAppData::Root() / "journal_test" / name / "pending_writes.json";
  std::filesystem::remove_all(path.parent_path());
  return path;
}

TEST(WriteJournal, WhatItKeepsReadsBackInTheNextRun) {
  const auto path = FreshPath("round_trip");
  {
    WriteJournal journal(path);
    PendingChange change;
    change.id = journal.NextId();
    change.sensor = "AA:BB:CC:DD:EE:01";
    change.what = "deleting profile Bob";
    change.files = {{"Profiles.txt", "[new]", std::string("[old]")}, {"ActivityLog.txt", "[[]]", std::nullopt}};
    ASSERT_TRUE(journal.PutChange(change));
    KeptSession kept{journal.NextId(), "AA:BB:CC:DD:EE:01", "Ann", {}};
    kept.session.start_time = 1700000000000;
    kept.session.duration = 95;
    kept.session.distance = 250.5f;
    kept.session.note = "a \"quoted\", note\n";
    ASSERT_TRUE(journal.PutSession(kept));
    // A later change of the same sensor and file replaces the earlier one.
    change.id = journal.NextId();
    change.undo = true;
    ASSERT_TRUE(journal.PutChange(change));
  }
  WriteJournal next(path);
  ASSERT_EQ(next.Changes().size(), 1u);
  const PendingChange& c = next.Changes()[0];
  EXPECT_TRUE(c.undo);
  EXPECT_EQ(c.what, "deleting profile Bob");
  ASSERT_EQ(c.files.size(), 2u);
  EXPECT_EQ(*c.Target(c.files[0]), "[old]");
  EXPECT_FALSE(c.Target(c.files[1]).has_value());
  ASSERT_EQ(next.Sessions().size(), 1u);
  EXPECT_EQ(next.Sessions()[0].session.note, "a \"quoted\", note\n");
  EXPECT_EQ(next.Sessions()[0].session.start_time, 1700000000000u);
  EXPECT_GT(next.NextId(), c.id);  // ids go on after the ones read
  ASSERT_TRUE(next.RemoveChange(c.id));
  ASSERT_TRUE(next.RemoveSession(next.Sessions()[0].id));
  EXPECT_TRUE(WriteJournal(path).Changes().empty());
}

TEST(WriteJournal, ADamagedJournalIsSetAsideAndIgnored) {
  const std::string change =
      R"({"id":1,"sensor":"S","what":"w","undo":false,"files":[{"file":"Curves.txt","text":"t","intact":null}]})";
  std::string many;
  for (size_t i = 0; i <= kMaxJournalChanges; ++i) many += (i == 0 ? "" : ",") + change;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"format\":1,\"changes\":["},
      {"another format", R"({"format":2,"changes":[],"sessions":[]})"},
      {"a root that is no object", "[1,2]"},
      {"a text that is a number", R"({"format":1,"changes":[{"id":1,"sensor":5,"what":"w","undo":false,"files":[]}],"sessions":[]})"},
      {"a change without files", R"({"format":1,"changes":[{"id":1,"sensor":"S","what":"w","undo":false,"files":[]}],"sessions":[]})"},
      {"a negative id", R"({"format":1,"changes":[],"sessions":[{"id":-1}]})"},
      {"too many changes", R"({"format":1,"changes":[)" + many + R"(],"sessions":[]})"},
      {"over the size bound", std::string(kMaxJournalBytes + 1, ' ')},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto path = FreshPath("damaged");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << k.text;
    const int logged = test_support::CountInLog("is damaged; it is set aside");
    WriteJournal journal(path);
    EXPECT_TRUE(journal.Changes().empty());
    EXPECT_TRUE(journal.Sessions().empty());
    if (k.text.size() <= kMaxJournalBytes) {
      EXPECT_EQ(test_support::CountInLog("is damaged; it is set aside"), logged + 1);
      auto aside = path;
      aside += ".damaged";
      EXPECT_TRUE(std::filesystem::exists(aside));
    }
    // The next change starts a new journal.
    PendingChange next;
    next.id = journal.NextId();
    next.files = {{"Curves.txt", "[]", std::nullopt}};
    ASSERT_TRUE(journal.PutChange(next));
    EXPECT_EQ(WriteJournal(path).Changes().size(), 1u);
  }
}

}  // namespace
}  // namespace vantrel::data_manager
