// The journal file: what it keeps reads back the same in the next run and beside another copy of
// the program; a damaged one is set aside and ignored, a bad record costs only itself, nothing it
// refuses to read is ever written, and what a cut save left is cleared at start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/file_text.h"
#include "test_support/journal_disk/journal_disk.h"
#include "test_support/log_count.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/data_manager/write_journal.h"
#include "vantrel/platform/file_lock.h"

namespace vantrel::data_manager {
namespace {

namespace fs = std::filesystem;
using test_support::TempAppData;
using test_support::WriteFileText;

fs::path FreshPath(const std::string& name) {
  const auto path = TempAppData::Root() / "journal_test" / name / "pending_writes.json";
  fs::remove_all(path.parent_path());
  return path;
}

JournalContent Content(const WriteJournal& journal) {
  JournalContent out;
  journal.Read([&](const JournalContent& content) { out = content; });
  return out;
}

// The journal as the next program reads it.
JournalContent OnDisk(const fs::path& path) {
  const WriteJournal journal(path);
  EXPECT_TRUE(journal.Flush(std::chrono::seconds(30)));
  return Content(journal);
}

PendingChange CurveChange(uint64_t id, const std::string& sensor, const std::string& text) {
  PendingChange change;
  change.id = id;
  change.sensor = sensor;
  change.what = "saving Curves.txt";
  change.files = {{"Curves.txt", text, std::nullopt}};
  return change;
}

KeptSession Session(uint64_t id, const std::string& note) {
  KeptSession kept{id, "AA:BB:CC:DD:EE:01", "Ann", {}};
  kept.session.duration = 60;
  kept.session.note = note;
  return kept;
}

std::vector<std::string> SetAsideNames(const fs::path& journal) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(journal.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pending_writes.json.damaged", 0) == 0) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

constexpr const char* kGoodChange =
    R"({"id":1,"sensor":"S","what":"w","undo":false,"files":[{"file":"Curves.txt","text":"t","intact":null}]})";

TEST(WriteJournal, WhatItKeepsReadsBackInTheNextRun) {
  const auto path = FreshPath("round_trip");
  uint64_t session_id = 0;
  {
    WriteJournal journal(path);
    PendingChange change;
    change.id = journal.NewId();
    change.sensor = "AA:BB:CC:DD:EE:01";
    change.what = "deleting profile Bob";
    change.files = {{"Profiles.txt", "[new]", std::string("[old]")}, {"ActivityLog.txt", "[[]]", std::nullopt}};
    ASSERT_TRUE(journal.PutChange(change, false));
    KeptSession kept = Session(journal.NewId(), "a \"quoted\", note\n");
    kept.session.start_time = 1700000000000;
    kept.session.distance = 250.5f;
    session_id = kept.id;
    ASSERT_TRUE(journal.PutSession(kept));
    // A later change of the same sensor and file replaces the earlier one.
    change.id = journal.NewId();
    change.undo = true;
    change.sessions = {session_id};
    change.switched = ActiveSwitch{"1,Bob,80.00,0.00,4.00,2,true", "3,Fresh,70.00,0.00,4.00,2,true"};
    ASSERT_TRUE(journal.PutChange(change, false));
  }  // written before it goes
  WriteJournal next(path);
  ASSERT_TRUE(next.Flush(std::chrono::seconds(30)));
  JournalContent content = Content(next);
  ASSERT_EQ(content.changes.size(), 1u);
  const PendingChange& c = content.changes[0];
  EXPECT_TRUE(c.undo);
  EXPECT_EQ(c.what, "deleting profile Bob");
  ASSERT_EQ(c.files.size(), 2u);
  EXPECT_EQ(*c.Target(c.files[0]), "[old]");
  EXPECT_FALSE(c.Target(c.files[1]).has_value());
  EXPECT_EQ(c.sessions, std::vector<uint64_t>{session_id});
  ASSERT_TRUE(c.switched.has_value());
  EXPECT_EQ(c.switched->from, "1,Bob,80.00,0.00,4.00,2,true");
  EXPECT_EQ(c.switched->to, "3,Fresh,70.00,0.00,4.00,2,true");
  EXPECT_TRUE(content.Carries(session_id));
  ASSERT_EQ(content.sessions.size(), 1u);
  EXPECT_EQ(content.sessions[0].session.note, "a \"quoted\", note\n");
  EXPECT_EQ(content.sessions[0].session.start_time, 1700000000000u);
  EXPECT_FALSE(content.UsesId(next.NewId()));
  // A change taken whole leaves with the sessions it saved.
  next.RemoveChange(c.id, c.sessions);
  ASSERT_TRUE(next.Flush(std::chrono::seconds(10)));
  content = OnDisk(path);
  EXPECT_TRUE(content.changes.empty());
  EXPECT_TRUE(content.sessions.empty());
}

TEST(WriteJournal, ADamagedJournalIsSetAsideAndIgnored) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"format\":1,\"changes\":["},
      {"another format", R"({"format":2,"changes":[],"sessions":[]})"},
      {"a root that is no object", "[1,2]"},
      {"changes that are no list", R"({"format":1,"changes":{},"sessions":[]})"},
      {"over the size bound", std::string(kMaxJournalBytes + 1, ' ')},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto path = FreshPath("damaged");
    WriteFileText(path, k.text);
    const int logged = test_support::CountInLog("it is set aside as");
    WriteJournal journal(path);
    ASSERT_TRUE(journal.Flush(std::chrono::seconds(30)));
    EXPECT_TRUE(Content(journal).changes.empty());
    EXPECT_EQ(test_support::CountInLog("it is set aside as"), logged + 1);
    // Set aside whole, never overwritten.
    ASSERT_EQ(SetAsideNames(path), std::vector<std::string>{"pending_writes.json.damaged.1"});
    EXPECT_EQ(fs::file_size(path.parent_path() / "pending_writes.json.damaged.1"), k.text.size());
    // The next change starts a new journal.
    ASSERT_TRUE(journal.PutChange(CurveChange(journal.NewId(), "S", "[]"), false));
    ASSERT_TRUE(journal.Flush(std::chrono::seconds(10)));
    EXPECT_EQ(OnDisk(path).changes.size(), 1u);
  }
}

// A record that does not read is dropped alone (a copy of the journal as it was is set aside);
// records sharing an id are all kept.
TEST(WriteJournal, ABadRecordCostsOnlyItself) {
  const std::string good_session =
      R"({"id":7,"sensor":"S","profile":"Ann","startedAt":1,"duration":60,"distance":250.0,"calories":12.5,)"
      R"("curve":"Default","profileName":"Ann","notes":"kept"})";
  const struct {
    const char* name;
    std::string record;  // a change or a session
    bool is_change;
  } cases[] = {
      {"a distance written as null", R"({"id":3,"sensor":"S","profile":"Ann","startedAt":1,"duration":60,)"
                                     R"("distance":null,"calories":1,"curve":"","profileName":"","notes":""})",
       false},
      {"a negative id", R"({"id":-1,"sensor":"S","profile":"Ann","startedAt":1,"duration":60,"distance":1,)"
                        R"("calories":1,"curve":"","profileName":"","notes":""})",
       false},
      {"a text that is a number", R"({"id":4,"sensor":5,"what":"w","undo":false,"files":[{"file":"Profiles.txt",)"
                                  R"("text":"t","intact":null}]})",
       true},
      {"a change without files", R"({"id":5,"sensor":"S","what":"w","undo":false,"files":[]})", true},
      {"sessions that are no list", R"({"id":6,"sensor":"S","what":"w","undo":false,"files":[{"file":"Profiles.txt",)"
                                    R"("text":"t","intact":null}],"sessions":"7"})",
       true},
      {"a switch that is no pair of texts",
       R"({"id":6,"sensor":"S","what":"w","undo":true,"files":[{"file":"Profiles.txt","text":"t","intact":null}],)"
       R"("switched":{"from":"1,Bob,80.00,0.00,4.00,2,true"}})",
       true},
      {"a lone surrogate escape", R"({"id":3,"sensor":"S","profile":"Ann","startedAt":1,"duration":60,)"
                                 R"("distance":1,"calories":1,"curve":"","profileName":"","notes":"\ud800"})",
       false},
      {"a byte that is no UTF-8", "{\"id\":4,\"sensor\":\"S\",\"what\":\"w\",\"undo\":false,\"files\":[{\"file\":"
                                  "\"Profiles.txt\",\"text\":\"t\xff\",\"intact\":null}]}",
       true},
      {"a negative distance", R"({"id":3,"sensor":"S","profile":"Ann","startedAt":1,"duration":60,)"
                              R"("distance":-1,"calories":1,"curve":"","profileName":"","notes":""})",
       false},
      {"negative calories", R"({"id":3,"sensor":"S","profile":"Ann","startedAt":1,"duration":60,)"
                            R"("distance":1,"calories":-0.5,"curve":"","profileName":"","notes":""})",
       false},
      {"a start time of 2^64-1", R"({"id":3,"sensor":"S","profile":"Ann","startedAt":18446744073709551615,)"
                                 R"("duration":60,"distance":1,"calories":1,"curve":"","profileName":"","notes":""})",
       false},
      {"a duration of 2^64-1", R"({"id":3,"sensor":"S","profile":"Ann","startedAt":1,)"
                               R"("duration":18446744073709551615,"distance":1,"calories":1,"curve":"",)"
                               R"("profileName":"","notes":""})",
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto path = FreshPath("bad_record");
    const std::string text = std::string(R"({"format":1,"changes":[)") + kGoodChange + (k.is_change ? "," + k.record : "") +
                             R"(],"sessions":[)" + good_session + "," + good_session +
                             (k.is_change ? "" : "," + k.record) + "]}";
    WriteFileText(path, text);
    WriteJournal journal(path);
    ASSERT_TRUE(journal.Flush(std::chrono::seconds(30)));
    const JournalContent content = Content(journal);
    ASSERT_EQ(content.changes.size(), 1u);
    EXPECT_EQ(content.changes[0].files[0].text, "t");
    ASSERT_EQ(content.sessions.size(), 2u) << "two sessions of one id are both kept";
    EXPECT_NE(content.sessions[0].id, content.sessions[1].id);
    ASSERT_EQ(SetAsideNames(path), std::vector<std::string>{"pending_writes.json.damaged.1"});
    EXPECT_EQ(test_support::ReadFileText(path.parent_path() / "pending_writes.json.damaged.1"), text);
    // The file itself is rewritten without the bad record.
    ASSERT_TRUE(journal.Flush(std::chrono::seconds(10)));
    size_t dropped = 1;
    ASSERT_TRUE(JournalContent::FromText(test_support::ReadFileText(path), &dropped));
    EXPECT_EQ(dropped, 0u);
  }
}

// Records past a bound are dropped, the first ones kept (a copy of the journal as it was is set
// aside), never the whole journal.
TEST(WriteJournal, RecordsPastABoundAreDroppedAlone) {
  const auto path = FreshPath("past_bounds");
  std::string changes;
  for (size_t i = 0; i <= kMaxJournalChanges; ++i) {
    changes += (i == 0 ? "" : ",") + nlohmann::json({{"id", i + 1},
                                                     {"sensor", "S" + std::to_string(i)},
                                                     {"what", "w"},
                                                     {"undo", false},
                                                     {"files", {{{"file", "Curves.txt"}, {"text", "t"}, {"intact", nullptr}}}}})
                                         .dump();
  }
  std::string sessions;
  for (size_t i = 0; i <= kMaxJournalSessions; ++i) {
    sessions += (i == 0 ? "" : ",") + nlohmann::json({{"id", 1000 + i},
                                                     {"sensor", "S"},
                                                     {"profile", "Ann"},
                                                     {"startedAt", i},
                                                     {"duration", 60},
                                                     {"distance", 1.0},
                                                     {"calories", 1.0},
                                                     {"curve", ""},
                                                     {"profileName", ""},
                                                     {"notes", ""}})
                                          .dump();
  }
  const std::string text = R"({"format":1,"changes":[)" + changes + R"(],"sessions":[)" + sessions + "]}";
  WriteFileText(path, text);
  WriteJournal journal(path);
  ASSERT_TRUE(journal.Flush(std::chrono::seconds(30)));
  const JournalContent content = Content(journal);
  ASSERT_EQ(content.changes.size(), kMaxJournalChanges);
  EXPECT_EQ(content.changes.back().sensor, "S" + std::to_string(kMaxJournalChanges - 1));
  ASSERT_EQ(content.sessions.size(), kMaxJournalSessions);
  EXPECT_EQ(content.sessions.back().session.start_time, kMaxJournalSessions - 1);
  ASSERT_EQ(SetAsideNames(path), std::vector<std::string>{"pending_writes.json.damaged.1"});
  EXPECT_EQ(test_support::ReadFileText(path.parent_path() / "pending_writes.json.damaged.1"), text);
}

// The writer refuses what the reader would drop, and the bounds.
TEST(WriteJournal, NothingTheReaderDropsIsWritten) {
  const auto path = FreshPath("refused");
  WriteJournal journal(path);
  std::string why;
  KeptSession endless = Session(journal.NewId(), "");
  endless.session.distance = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(journal.PutSession(endless, &why));
  EXPECT_NE(why.find("not finite"), std::string::npos) << why;
  endless.session.distance = 0;
  endless.session.calories = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(journal.PutSession(endless, &why));
  // What the sensor's log would take as no real session.
  KeptSession odd = Session(journal.NewId(), "");
  odd.session.distance = -1;
  EXPECT_FALSE(journal.PutSession(odd, &why));
  odd.session.distance = 0;
  odd.session.calories = -1;
  EXPECT_FALSE(journal.PutSession(odd, &why));
  odd.session.calories = 0;
  odd.session.start_time = std::numeric_limits<uint64_t>::max();
  EXPECT_FALSE(journal.PutSession(odd, &why));
  odd.session.start_time = 1700000000000;
  odd.session.duration = std::numeric_limits<uint64_t>::max();
  EXPECT_FALSE(journal.PutSession(odd, &why));
  EXPECT_NE(why.find("out of range"), std::string::npos) << why;
  PendingChange three = CurveChange(journal.NewId(), "S", "[]");
  three.files = {{"Curves.txt", "a", {}}, {"Profiles.txt", "b", {}}, {"ActivityLog.txt", "c", {}}};
  EXPECT_FALSE(journal.PutChange(three, true, &why));
  for (size_t i = 0; i < kMaxJournalChanges; ++i) {
    // One sensor each: a change replaces an earlier one of its sensor and file.
    ASSERT_TRUE(journal.PutChange(CurveChange(journal.NewId(), "S" + std::to_string(i), "[]"), false));
  }
  EXPECT_FALSE(journal.PutChange(CurveChange(journal.NewId(), "another", "[]"), true, &why));
  EXPECT_NE(why.find("full (64 changes)"), std::string::npos) << why;
  ASSERT_TRUE(journal.Flush(std::chrono::seconds(10)));
  EXPECT_EQ(OnDisk(path).changes.size(), kMaxJournalChanges);
  EXPECT_TRUE(Content(journal).sessions.empty());
}

// The size bound counts texts without writing them, each as the journal writes it: invalid
// UTF-8 as the writer replaces it (each maximal ill-formed part by one U+FFFD, three bytes).
TEST(WriteJournal, TextsAreCountedAsWritten) {
  const auto repeat = [](const std::string& part, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"plain", "plain text longer than eight bytes"},
      {"escaped", "a \"quoted\" \\ path\n\ttab\r\b\f"},
      {"control characters", std::string("\x01\x1f\x7f control", 11)},
      {"valid multibyte", "na\xc3\xafve \xe2\x82\xac \xf0\x9f\x8f\x83 runner"},
      {"valid edges", "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
      {"after a long plain run", std::string(1000, 'x') + "\"" + std::string(7, 'y') + "\xc3\xa9"},
      {"overlong two bytes", "a\xc0\x80z\xc1\xbf"},
      {"overlong three bytes", "\xe0\x80\x80 \xe0\x9f\xbf"},
      {"overlong four bytes", "\xf0\x80\x80\x80 \xf0\x8f\xbf\xbf"},
      {"surrogates", "\xed\xa0\x80 \xed\xbf\xbf \xed\xa0\xbd\xed\xb8\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"lead bytes F5 to FF", "\xf5\x80\x80\x80 \xf8\x88\x80\x80\x80 \xfc \xfe \xff"},
      {"lone continuation bytes", "\x80 \xbf\x80\xbf"},
      {"cut at the end", "ends \xf0\x9f\x8f"},
      {"cut before plain text", "\xe2\x82z \xf0\x9f\x8fz \xc3z"},
      {"cut before another sequence", "\xe2\x82\xe2\x82\xac \xf0\x9f\xf0\x9f\x8f\x83"},
      {"many across the writer's buffer", repeat("\xc0\x80\xe2\x82", 700) + repeat("\xed\xa0\x80\xc3\xa9", 300)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string written = nlohmann::json(k.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(WrittenTextSize(k.text), written.size());
    // As the journal writes it.
    JournalContent content;
    content.changes.push_back(CurveChange(1, "S", k.text));
    EXPECT_NE(content.ToText().find(written), std::string::npos);
  }
}

// A change whose text the writer makes larger than the bound (each byte of it replaced) is
// refused; the journal on disk reads back whole.
TEST(WriteJournal, AChangeWrittenOverTheBoundIsRefused) {
  const auto path = FreshPath("over_bound");
  WriteJournal journal(path);
  std::string text;
  for (size_t i = 0; i < kMaxJournalBytes / 6 + 1024; ++i) text += "\xc0\x80";  // 6 bytes once written
  std::string why;
  EXPECT_FALSE(journal.PutChange(CurveChange(journal.NewId(), "S", text), false, &why));
  EXPECT_NE(why.find("would grow over"), std::string::npos) << why;
  ASSERT_TRUE(journal.PutSession(Session(journal.NewId(), "kept")));
  ASSERT_TRUE(journal.Flush(std::chrono::seconds(30)));
  const JournalContent on_disk = OnDisk(path);
  EXPECT_TRUE(on_disk.changes.empty());
  EXPECT_EQ(on_disk.sessions.size(), 1u);
  EXPECT_TRUE(SetAsideNames(path).empty());
}

// Set-aside journals are numbered; the newest five are kept (an earlier program's ".damaged"
// counts as the oldest).
TEST(WriteJournal, SetAsideJournalsAreNumberedAndBounded) {
  const auto path = FreshPath("numbered");
  WriteFileText(path.parent_path() / "pending_writes.json.damaged", "earliest");
  for (int i = 1; i <= 7; ++i) {
    WriteFileText(path, "damaged " + std::to_string(i));
    WriteJournal journal(path);
  }
  EXPECT_EQ(SetAsideNames(path),
            (std::vector<std::string>{"pending_writes.json.damaged.3", "pending_writes.json.damaged.4",
                                      "pending_writes.json.damaged.5", "pending_writes.json.damaged.6",
                                      "pending_writes.json.damaged.7"}));
  EXPECT_EQ(test_support::ReadFileText(path.parent_path() / "pending_writes.json.damaged.7"), "damaged 7");
}

TEST(WriteJournal, TemporariesOfCutSavesAreRemovedAtStart) {
  const auto path = FreshPath("temporaries");
  WriteFileText(path, R"({"format":1,"changes":[)" + std::string(kGoodChange) + R"(],"sessions":[]})");
  for (const char* name : {".pending_writes.json.a1B2c3", ".pending_writes.json.damaged.2.Xy9zQ1"}) {
    WriteFileText(path.parent_path() / name, "{\"format\":1,\"chan");
  }
  WriteFileText(path.parent_path() / "unrelated.txt", "stays");
  WriteJournal journal(path);
  ASSERT_TRUE(journal.Flush(std::chrono::seconds(30)));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"pending_writes.json", "pending_writes.lock", "unrelated.txt"}));
  EXPECT_EQ(Content(journal).changes.size(), 1u);
}

// The file is read by the writer, never on the caller's thread: a lock another copy holds at
// start delays the read, and the journal on disk is read once it is released.
TEST(WriteJournal, TheFileIsReadOnceAnotherCopyReleasesItsLock) {
  const auto path = FreshPath("locked_at_start");
  WriteFileText(path, R"({"format":1,"changes":[)" + std::string(kGoodChange) + R"(],"sessions":[]})");
  platform::HeldLock held = platform::LockFile(path.parent_path() / "pending_writes.lock", std::chrono::seconds(1));
  ASSERT_TRUE(held.lock) << held.error;
  WriteJournal journal(path);  // returns while the lock is held
  held.lock.reset();
  ASSERT_TRUE(journal.Flush(std::chrono::seconds(30)));
  EXPECT_EQ(Content(journal).changes.size(), 1u);
  EXPECT_TRUE(journal.IsRecorded(1));
}

// Two copies of the program on one journal: each update is made to the file as the other left
// it, so neither drops the other's changes or sessions.
TEST(WriteJournal, TwoCopiesKeepEachOthersRecords) {
  const auto path = FreshPath("two_copies");
  WriteJournal first(path);
  WriteJournal second(path);  // read before the first wrote anything
  ASSERT_TRUE(second.Flush(std::chrono::seconds(30)));
  const uint64_t first_change = first.NewId();
  ASSERT_TRUE(first.PutChange(CurveChange(first_change, "AA:BB:CC:DD:EE:01", "[1]"), false));
  ASSERT_TRUE(first.PutSession(Session(first.NewId(), "first")));
  ASSERT_TRUE(first.Flush(std::chrono::seconds(10)));
  ASSERT_TRUE(second.PutChange(CurveChange(second.NewId(), "AA:BB:CC:DD:EE:02", "[2]"), false));
  ASSERT_TRUE(second.PutSession(Session(second.NewId(), "second")));
  ASSERT_TRUE(second.Flush(std::chrono::seconds(10)));
  // The first finishes its change after the second wrote.
  first.RemoveChange(first_change);
  ASSERT_TRUE(first.Flush(std::chrono::seconds(10)));

  const JournalContent on_disk = OnDisk(path);
  ASSERT_EQ(on_disk.changes.size(), 1u);
  EXPECT_EQ(on_disk.changes[0].sensor, "AA:BB:CC:DD:EE:02");
  ASSERT_EQ(on_disk.sessions.size(), 2u);
  EXPECT_EQ(on_disk.sessions[0].session.note, "first");
  EXPECT_EQ(on_disk.sessions[1].session.note, "second");
  // Each sees the other's records from its next pass (or a reload) on.
  EXPECT_EQ(Content(first).sessions.size(), 2u);
  second.Reload();
  EXPECT_EQ(Content(second).changes.size(), 1u);
}

// A journal that cannot be written (its folder is a file): a change waiting for its record is
// told so once, and tried again as a session is; once the folder is back both are written and
// the change is told again, on disk.
TEST(WriteJournal, AChangeWaitingForItsRecordIsTriedAgainUntilTheDiskTakesIt) {
  const auto folder = FreshPath("unwritable").parent_path();
  WriteFileText(folder, "a file where the folder should be");
  const auto path = folder / "pending_writes.json";
  WriteJournal journal(path);
  struct Told {
    uint64_t id;
    std::string failure;
    bool again;
  };
  std::mutex mutex;
  std::vector<Told> told;
  journal.SetOnRecorded([&](uint64_t id, const std::string& failure, bool again) {
    std::lock_guard lock(mutex);
    told.push_back({id, failure, again});
  });
  const uint64_t change = journal.NewId();
  ASSERT_TRUE(journal.PutChange(CurveChange(change, "S", "[]"), true));
  ASSERT_TRUE(journal.PutSession(Session(journal.NewId(), "kept")));
  ASSERT_TRUE(test_support::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !told.empty();
  }));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a few tries more, none told
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].id, change);
    EXPECT_FALSE(told[0].failure.empty());
    EXPECT_TRUE(told[0].again);
  }
  EXPECT_FALSE(journal.LastFailure().empty());
  EXPECT_FALSE(journal.IsRecorded(change));
  EXPECT_EQ(journal.UnwrittenCount(), 2u);

  fs::remove(folder);
  fs::create_directories(folder);
  ASSERT_TRUE(journal.Flush(std::chrono::seconds(60)));
  EXPECT_TRUE(journal.LastFailure().empty());
  EXPECT_TRUE(journal.IsRecorded(change));
  ASSERT_TRUE(test_support::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return told.size() >= 2;
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].id, change);
    EXPECT_TRUE(told[1].failure.empty()) << told[1].failure;
    EXPECT_FALSE(told[1].again);
  }
  const JournalContent on_disk = OnDisk(path);
  ASSERT_EQ(on_disk.changes.size(), 1u);
  EXPECT_EQ(on_disk.changes[0].id, change);
  ASSERT_EQ(on_disk.sessions.size(), 1u);
  EXPECT_EQ(on_disk.sessions[0].session.note, "kept");
}

// While a new failure is told, the refused update is counted once: the closing window lays out
// its notice from these counts.
TEST(WriteJournal, ARefusedUpdateIsCountedOnceWhileTheFailureIsTold) {
  const auto folder = FreshPath("counted").parent_path();
  WriteFileText(folder, "a file where the folder should be");
  WriteJournal journal(folder / "pending_writes.json");
  std::atomic<int> told{0};
  std::atomic<size_t> updates{0};
  journal.SetOnFailure([&](const std::string& failure) {
    if (failure.empty()) return;
    updates = journal.UnwrittenCount();
    ++told;
  });
  ASSERT_TRUE(journal.PutSession(Session(journal.NewId(), "kept")));
  ASSERT_TRUE(test_support::WaitUntil([&] { return told.load() == 1; }));
  EXPECT_EQ(updates.load(), 1u);
  EXPECT_EQ(journal.UnwrittenCount(), 1u);
  fs::remove(folder);
}

// A folder, a link (to a file, or dangling) or a pipe where the journal or its lock should be is
// set aside like a damaged journal, never followed or written through, and a new file made.
TEST(WriteJournal, ANonFileAtTheJournalsOrTheLocksPathIsSetAside) {
  enum class Kind { kFolder, kLink, kDanglingLink, kPipe };
  const struct {
    const char* name;
    const char* entry;  // under the journal's folder
    Kind kind;
  } cases[] = {
      {"a folder at the journal's path", "pending_writes.json", Kind::kFolder},
      {"a link at the journal's path", "pending_writes.json", Kind::kLink},
      {"a dangling link at the journal's path", "pending_writes.json", Kind::kDanglingLink},
      {"a pipe at the journal's path", "pending_writes.json", Kind::kPipe},
      {"a folder at the lock's path", "pending_writes.lock", Kind::kFolder},
      {"a link at the lock's path", "pending_writes.lock", Kind::kLink},
      {"a dangling link at the lock's path", "pending_writes.lock", Kind::kDanglingLink},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto path = FreshPath("non_file");
    const fs::path entry = path.parent_path() / k.entry;
    const fs::path target = path.parent_path() / "elsewhere.txt";
    fs::create_directories(path.parent_path());
    switch (k.kind) {
      case Kind::kFolder:
        fs::create_directories(entry / "inside");
        break;
      case Kind::kLink:
        WriteFileText(target, "not the journal's");
        fs::create_symlink(target, entry);
        break;
      case Kind::kDanglingLink: fs::create_symlink(path.parent_path() / "nowhere", entry); break;
      case Kind::kPipe: ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); break;
    }
    {
      WriteJournal journal(path);
      ASSERT_TRUE(journal.PutSession(Session(journal.NewId(), "kept")));
      ASSERT_TRUE(journal.Flush(std::chrono::seconds(30))) << journal.LastFailure();
      EXPECT_TRUE(journal.LastFailure().empty()) << journal.LastFailure();
    }
    // The entry itself moved aside, as it was; a new regular file in its place.
    const fs::path aside = path.parent_path() / (std::string(k.entry) + ".damaged.1");
    const fs::file_type kept_as = fs::symlink_status(aside).type();
    EXPECT_EQ(kept_as, k.kind == Kind::kFolder  ? fs::file_type::directory
                       : k.kind == Kind::kPipe ? fs::file_type::fifo
                                               : fs::file_type::symlink);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    if (k.kind == Kind::kLink) {
      EXPECT_EQ(test_support::ReadFileText(target), "not the journal's") << "never written through";
    }
    EXPECT_FALSE(fs::exists(path.parent_path() / "nowhere"));
    const JournalContent on_disk = OnDisk(path);
    ASSERT_EQ(on_disk.sessions.size(), 1u);
    EXPECT_EQ(on_disk.sessions[0].session.note, "kept");
  }
}

// At the end the writer tries for longer than one lock wait: another copy holding the lock a
// little over one wait does not cost the queued session. A disk that stays full does, and the
// updates given up are handed back.
TEST(WriteJournal, AtTheEndTheWriterTriesLongerThanOneLockWait) {
  const auto path = FreshPath("end");
  fs::create_directories(path.parent_path());
  {
    WriteJournal journal(path);
    ASSERT_TRUE(journal.Flush(std::chrono::seconds(30)));  // read before the other copy takes the lock
    platform::HeldLock held = platform::LockFile(path.parent_path() / "pending_writes.lock", std::chrono::seconds(1));
    ASSERT_TRUE(held.lock);
    ASSERT_TRUE(journal.PutSession(Session(journal.NewId(), "waited for")));
    std::thread other([&] {
      std::this_thread::sleep_for(WriteJournal::kLockWait + std::chrono::seconds(2));
      held.lock.reset();
    });
    const std::vector<JournalOp> lost = journal.Close(WriteJournal::kStopWait);
    other.join();
    EXPECT_TRUE(lost.empty());
  }
  ASSERT_EQ(OnDisk(path).sessions.size(), 1u);

  test_support::FullJournalDisk full;
  WriteJournal journal(path);
  ASSERT_TRUE(journal.PutSession(Session(journal.NewId(), "refused")));
  ASSERT_TRUE(test_support::WaitUntil([&] { return !journal.LastFailure().empty(); }));
  EXPECT_NE(journal.LastFailure().find(std::strerror(ENOSPC)), std::string::npos) << journal.LastFailure();
  ASSERT_EQ(journal.UnwrittenSessions().size(), 1u);
  const std::vector<JournalOp> lost = journal.Close(std::chrono::milliseconds(300));
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].session.session.note, "refused");
  full.Free();
  EXPECT_EQ(OnDisk(path).sessions.size(), 1u) << "only the first session is on disk";
}

// A writer stuck in the disk past the end's wait is left to end alone: it never logs (nor calls
// back) once its owner has gone, even when the disk answers later.
TEST(WriteJournal, AWriterLeftStuckInTheDiskNeverLogsAfterwards) {
  const auto path = FreshPath("stuck");
  std::atomic<int> told{0};
  {
    test_support::FullJournalDisk full;
    WriteJournal journal(path);
    journal.SetOnFailure([&](const std::string&) { ++told; });
    ASSERT_TRUE(journal.PutSession(Session(journal.NewId(), "late")));
    ASSERT_TRUE(test_support::WaitUntil([&] { return !journal.LastFailure().empty(); }));
    test_support::HoldJournalSync(true);  // the next try hangs in the disk
    full.Free();
    ASSERT_TRUE(test_support::WaitUntil([&] { return journal.UnwrittenCount() > 0 && told.load() == 1; }));
    const std::vector<JournalOp> lost = journal.Close(std::chrono::milliseconds(300));
    EXPECT_EQ(lost.size(), 1u);
  }
  const int logged = test_support::CountInLog("written again");
  test_support::HoldJournalSync(false);  // the disk answers: the left writer writes and ends
  ASSERT_TRUE(test_support::WaitUntil([&] {
    return test_support::ReadFileText(path).find("late") != std::string::npos;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(test_support::CountInLog("written again"), logged);
  EXPECT_EQ(told.load(), 1);
}

}  // namespace
}  // namespace vantrel::data_manager
