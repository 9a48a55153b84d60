// The journal's disk under a test's control: fsync is wrapped at link time in the programs that
// link this (vantrel_test_journal_disk), so syncing a file of the journal (".pending_writes.json."
// temporaries) can fail as on a full disk, or wait as on a disk that does not answer. Other
// files are synced as ever.
#pragma once

#include <cerrno>

namespace vantrel::test_support {

// The error a journal file's sync fails with from now on; 0 lets it through.
void SetJournalSyncError(int error);

// While set, a journal file's sync waits (until cleared) before it is done or fails.
void HoldJournalSync(bool hold);

// The journal's disk is full while this lives.
class FullJournalDisk {
 public:
  FullJournalDisk() { SetJournalSyncError(ENOSPC); }
  ~FullJournalDisk() { Free(); }
  FullJournalDisk(const FullJournalDisk&) = delete;
  FullJournalDisk& operator=(const FullJournalDisk&) = delete;
  void Free() { SetJournalSyncError(0); }
};

}  // namespace vantrel::test_support
