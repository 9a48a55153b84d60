// What a change to the sensor's files needs, from the change and what the sensor holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/data_manager/change_runs.h"
#include "vantrel/qv_api/records.h"

namespace vantrel::data_manager {
namespace {

using Action = ChangeDecision::Action;
using Kind = SensorCopy::Kind;

// Builds a change for one fixed sensor with id 1; the cases differ only in undo and in the files.
PendingChange Change(bool undo, std::vector<FileChange> files) {
  PendingChange change;
  change.id = 1;
  change.sensor = "AA:BB:CC:DD:EE:01";
  change.undo = undo;
  change.files = std::move(files);
  return change;
}

// A FileChange holds the file name, the text to write and the text it replaces (absent when
// nothing could be read before). A decision compares what the sensor holds with these two texts;
// an undo aims at the old text.
const FileChange kCurves{"Curves.txt", "new", std::string("old")};
const FileChange kFirstCurves{"Curves.txt", "new", std::nullopt};  // nothing readable before
const FileChange kProfiles{"Profiles.txt", "new profiles", std::string("old profiles")};
const FileChange kLog{"ActivityLog.txt", "new log", std::string("old log")};

// A SensorCopy is what the sensor was found to hold for one file. Only Whole and Damaged carry
// text.
SensorCopy Whole(const std::string& text) { return {Kind::kWhole, text}; }
SensorCopy Damaged(const std::string& text) { return {Kind::kDamaged, text}; }
const SensorCopy kAsBegun{Kind::kAsBegun, {}};
const SensorCopy kMissing{Kind::kMissing, {}};
const SensorCopy kUndecodable{Kind::kUndecodable, {}};
const SensorCopy kUnreadable{Kind::kUnreadable, {}};

// DecideChange takes one held copy per file, in the change's order. A copy equal to the target
// text needs no write, even a Damaged one the reader refuses. The text being replaced, damaged
// text, undecodable or missing copies are written again. Any other whole text drops the change and
// lists that index in changed. An unreadable copy holds the change, and it also outranks another
// file changed elsewhere. An empty held list holds as well.
TEST(ChangeDecision, FinishDropHoldOrRefuse) {
  const PendingChange save = Change(false, {kCurves});
  const PendingChange first_save = Change(false, {kFirstCurves});
  const PendingChange undo = Change(true, {kCurves});
  const PendingChange undo_of_first = Change(true, {kFirstCurves});
  const PendingChange delete_pair = Change(false, {kProfiles, kLog});
  // recorded false is the "not on disk" case, which refuses whatever the sensor holds. write and
  // changed are indices into the change's files.
  const struct {
    const char* name;
    PendingChange change;
    std::vector<SensorCopy> held;
    bool recorded;
    Action action;
    std::vector<size_t> write;
    std::vector<size_t> changed;
  } cases[] = {
      {"not on disk: nothing is sent", save, {kAsBegun}, false, Action::kRefuse, {}, {}},
      {"not on disk, whatever the sensor holds", save, {Whole("other")}, false, Action::kRefuse, {}, {}},
      {"on disk: sent", save, {kAsBegun}, true, Action::kFinish, {0}, {}},
      {"taken whole already", save, {Whole("new")}, true, Action::kFinish, {}, {}},
      {"still as it was", save, {Whole("old")}, true, Action::kFinish, {0}, {}},
      {"damaged (a part of it)", save, {Damaged("[{\"curvena")}, true, Action::kFinish, {0}, {}},
      {"holding the new text the reader refuses", save, {Damaged("new")}, true, Action::kFinish, {}, {}},
      {"undecodable", save, {kUndecodable}, true, Action::kFinish, {0}, {}},
      {"missing", save, {kMissing}, true, Action::kFinish, {0}, {}},
      {"changed elsewhere", save, {Whole("other")}, true, Action::kDrop, {}, {0}},
      {"unreadable", save, {kUnreadable}, true, Action::kHold, {}, {}},
      {"a copy for each file, or none is assumed", save, {}, true, Action::kHold, {}, {}},
      {"first save, the sensor has one now", first_save, {Whole("other")}, true, Action::kDrop, {}, {0}},
      {"first save, still missing", first_save, {kMissing}, true, Action::kFinish, {0}, {}},
      {"undo over the refused text", undo, {Whole("new")}, true, Action::kFinish, {0}, {}},
      {"undo, back as it was", undo, {Whole("old")}, true, Action::kFinish, {}, {}},
      {"undo, changed elsewhere", undo, {Whole("other")}, true, Action::kDrop, {}, {0}},
      {"undo of a first save: nothing to put back", undo_of_first, {Whole("new")}, true, Action::kFinish, {}, {}},
      {"undo of a first save, unreadable", undo_of_first, {kUnreadable}, true, Action::kHold, {}, {}},
      {"pair: profiles taken, log as it was", delete_pair, {Whole("new profiles"), Whole("old log")}, true,
       Action::kFinish, {1}, {}},
      {"pair: both as they were", delete_pair, {Whole("old profiles"), kMissing}, true, Action::kFinish, {0, 1}, {}},
      {"pair: log changed elsewhere, profiles damaged", delete_pair, {Damaged("x"), Whole("other log")}, true,
       Action::kDrop, {}, {1}},
      {"pair: one unreadable, one changed elsewhere", delete_pair, {kUnreadable, Whole("other log")}, true,
       Action::kHold, {}, {}},
  };
  // Example: in the pair case {Whole("new profiles"), Whole("old log")}, the profiles are already
  // taken, so only index 1 is written. In {Damaged("x"), Whole("other log")}, the changed log
  // drops the whole change, even though index 0 alone could be written.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const ChangeDecision d = DecideChange(k.change, k.held, k.recorded);
    EXPECT_EQ(d.action, k.action);
    EXPECT_EQ(d.write, k.write);
    EXPECT_EQ(d.changed, k.changed);
  }
}

// What follows one step of a run, from how the sensor answered it. A lost answer is settled on
// the link while it is up, a bounded number of times, and kept for the next connect otherwise.
TEST(ChangeDecision, WhatFollowsAStep) {
  using Step = RunStep;
  using Next = RunNext;
  // EndOfStep maps a reply code and whether the link is up to how the step ended. Code 0 counts as
  // taken even with the link gone. ERR_SHORT_WRITE on a live link is a refusal. ERR_COMM on a live
  // link and ERR_PARAM with no link both count as lost.
  EXPECT_EQ(EndOfStep(0, true), StepEnd::kTaken);
  EXPECT_EQ(EndOfStep(QV_API::ERR_SHORT_WRITE, true), StepEnd::kRefused);
  EXPECT_EQ(EndOfStep(QV_API::ERR_COMM, true), StepEnd::kLost);
  EXPECT_EQ(EndOfStep(0, false), StepEnd::kTaken) << "an answer read before the link went";
  EXPECT_EQ(EndOfStep(QV_API::ERR_PARAM, false), StepEnd::kLost) << "no link: nothing is known";
  // DecideRunStep rules shown by the table: a refused gate drops the change, a refused chunk
  // starts an undo, and a refused chunk of an undo holds. A refused switch back still goes on. A
  // lost step settles while the link is up and settles is below kMaxSettles (kMaxSettles - 1 still
  // settles), and is kept otherwise.
  const struct {
    const char* name;
    Step step;
    StepEnd end;
    bool undo;
    bool linked;
    int settles;
    Next next;
  } cases[] = {
      {"gate taken", Step::kGate, StepEnd::kTaken, false, true, 0, Next::kGoOn},
      {"gate refused: nothing written", Step::kGate, StepEnd::kRefused, false, true, 0, Next::kDrop},
      {"gate lost on a live link", Step::kGate, StepEnd::kLost, false, true, 0, Next::kSettle},
      {"gate lost with the link", Step::kGate, StepEnd::kLost, false, false, 0, Next::kKeep},
      {"chunk taken", Step::kWrite, StepEnd::kTaken, false, true, 0, Next::kGoOn},
      {"chunk refused", Step::kWrite, StepEnd::kRefused, false, true, 0, Next::kUndo},
      {"undo's chunk refused", Step::kWrite, StepEnd::kRefused, true, true, 0, Next::kHold},
      {"chunk lost on a live link", Step::kWrite, StepEnd::kLost, false, true, 1, Next::kSettle},
      {"undo's chunk lost on a live link", Step::kWrite, StepEnd::kLost, true, true, 0, Next::kSettle},
      {"chunk lost, settled too often", Step::kWrite, StepEnd::kLost, false, true, kMaxSettles, Next::kKeep},
      {"switch back taken", Step::kSwitchBack, StepEnd::kTaken, true, true, 0, Next::kGoOn},
      {"switch back refused: files go back all the same", Step::kSwitchBack, StepEnd::kRefused, true, true, 0,
       Next::kGoOn},
      {"switch back lost", Step::kSwitchBack, StepEnd::kLost, true, true, 0, Next::kSettle},
      {"read back as written", Step::kReadBack, StepEnd::kTaken, false, true, 0, Next::kGoOn},
      {"read back otherwise", Step::kReadBack, StepEnd::kLost, false, true, kMaxSettles - 1, Next::kSettle},
      {"read back otherwise, settled too often", Step::kReadBack, StepEnd::kLost, false, true, kMaxSettles,
       Next::kKeep},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(DecideRunStep(k.step, k.end, k.undo, k.linked, k.settles), k.next);
  }
}

}  // namespace
}  // namespace vantrel::data_manager
