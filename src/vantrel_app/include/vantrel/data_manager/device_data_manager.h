// DeviceDataManager: the program's cache of what the sensor stores about its user (active curve
// and profile, boot mode, file listing, "Curves.txt", "Profiles.txt", "ActivityLog.txt") with one
// SyncState per resource, and the fitness tracker. The sensor is reached only through the
// driver's queued commands; answers come back on the driver's device thread.
//
// Every operation returns false when refused (logged at error level, nothing changed). Every
// write to the sensor is followed by a read-back of the same resource, whatever the answer.
// Every file write is a change in the journal (change_runs.h), kept on disk before its first
// chunk goes out and until the sensor took it whole and it read back: a change whose record
// cannot be kept is not sent; a write the sensor refuses is undone (the texts last read intact
// written back); one cut by a lost link or the program's end is finished on the next connect to
// that sensor, in this run or a later one, but only over a file that is damaged, missing or still
// as it was when the change began (a file changed elsewhere meanwhile is kept and the change
// dropped). A profile delete's two writes are one change, finished or undone together. A
// finished session that cannot be saved now is kept in the journal for its sensor and profile
// and saved at the next chance. The journal is written by its own thread, never under this
// data manager's lock.
// Only a real file listing is believed; a file it does not name is created from the defaults
// only when the sensor itself answers that it has no such file. The sets belong to the sensor
// (its address) they were read from.
// Lock order: the driver's transport lock, the callback guard, the data manager's lock, then one
// inner lock (a collection's, the activity log set's, the tracker's, the driver's queue lock).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantrel/data_manager/activity_log.h"
#include "vantrel/data_manager/change_runs.h"
#include "vantrel/data_manager/fitness_tracker.h"
#include "vantrel/data_manager/named_collection.h"
#include "vantrel/data_manager/sync_state.h"
#include "vantrel/device_driver/vantrel_driver.h"
#include "vantrel/qv_api/records.h"

namespace vantrel::data_manager {

class DeviceDataManager {
 public:
  // Registers the connect, disconnect and device-information callbacks on the driver and fills
  // the example curves. Callbacks that arrive after destruction are ignored.
  // `journal`: the file of unfinished writes (WriteJournal::DefaultPath; empty: memory only).
  explicit DeviceDataManager(std::shared_ptr<device_driver::VantrelDriver> driver,
                             FitnessClocks clocks = FitnessClocks::Default(),
                             std::filesystem::path journal = WriteJournal::DefaultPath());
  ~DeviceDataManager();
  DeviceDataManager(const DeviceDataManager&) = delete;
  DeviceDataManager& operator=(const DeviceDataManager&) = delete;

  // Driver callbacks (device thread; the disconnect on whichever thread closes the link).
  void OnDeviceConnected();
  void OnDeviceDisconnected();
  void OnDeviceData(QV_API::DeviceData* data);

  // The four reads queued on connect.
  void CommandGetCurve();
  void CommandGetProfile();
  void CommandGetBootMode();
  void CommandGetFilesystem();

  // Reply handlers (device thread).
  void OnFilesystem(const std::string* listing);
  void OnCurve(QV_API::CurveData* curve);
  void OnProfile(QV_API::ProfileData* profile);
  void OnBootMode(QV_API::BootMode* mode);
  void OnCurvesFile(const std::string* text);
  void OnProfilesFile(const std::string* text);
  void OnActivityLogFile(const std::string* text);

  // States and queries.
  bool IsConnected();
  SyncState GetCurveState();
  SyncState GetCurveSetState();
  SyncState GetProfileState();
  SyncState GetProfileSetState();
  SyncState GetBootModeState();
  SyncState GetFileListingState();
  SyncState GetActivityLogState();
  bool IsCurveSynced();
  bool IsCurveEditLocked();
  bool IsCurveSetBusy();
  bool IsProfileBusy();
  bool IsProfileEditLocked();
  bool IsProfileSetBusy();
  bool IsBootModeBusy();
  bool IsActivityLogBusy();
  bool IsAllDataReady();
  // A file on the sensor ("Curves.txt", "Profiles.txt", "ActivityLog.txt") did not read (invalid
  // JSON, a value that does not convert, an empty text from a failed decode). Its set's state is
  // None until the next connect reads it again, so nothing built from a partial read overwrites
  // it; pages show the damage instead of waiting.
  bool IsFileDamaged(const std::string& name);
  bool HasDamagedFile();
  // What keeps a file's set from being shown or saved, for the line its page shows.
  enum class FileProblem {
    kNone,
    kDamaged,     // it does not decode or parse; kept as it is
    kUnreadable,  // the sensor refused or never finished the read; nothing is written
    kSaveFailed,  // the last save was not taken; the sensor keeps its previous copy
    kHeld,        // a change was neither finished nor undone; unloaded until it is
    kChangedElsewhere,  // changed on the sensor while a change of ours was unfinished; ours dropped
    kNotRecorded,  // the last change was not sent: no record of it could be kept on this computer
    kDropped,      // a change was dropped before it was sent
    kUnsettled,    // a change's answer or files could not be read: being checked, or kept
  };
  // `why` (when given) receives the whole sentence of kNotRecorded (with a dropped change's after
  // it), of kDropped and of kUnsettled.
  FileProblem GetFileProblem(const std::string& name, std::string* why = nullptr);
  // Names from the last file listing.
  bool HasFile(const std::string& name);
  // A change to the connected sensor's files is being written or read back, or one kept in the
  // journal for it waits for its files to be read: closing now would cut it.
  bool IsSavingToSensor();
  // Changes in the journal not yet taken by their sensor (any sensor).
  size_t GetPendingChangeCount();

  // Curves.
  QV_API::CurveData GetLocalCurve();
  size_t GetCurveCount();
  std::shared_ptr<const NameList> GetCurveNames();
  size_t GetCurrentCurveIndex();
  // The position of the sensor's active curve in the set (the count when absent).
  size_t GetActiveCurveIndex();
  bool IsNewCurveName(const std::string& name);
  // A new name that the file would hold as another curve's (the same first 14 characters as
  // written): refused, since the two would merge when read again.
  bool IsCurveNameTaken(const std::string& name);
  size_t GetExampleCurveCount();
  std::shared_ptr<const NameList> GetExampleCurveNames();
  size_t GetSelectedExampleCurve();
  void SelectExampleCurve(size_t index);
  bool ApplyExampleCurve();
  bool UpdateLocalCurve(const QV_API::CurveData& curve);
  bool UpdateLocalCurveSelection(size_t position);
  bool UpdateRemoteCurveSelection();
  // Saves and deletes of the three files: false when refused now. A save accepted is sent once
  // its record is on disk; when that fails nothing is sent and GetFileProblem says why.
  bool SaveCurve();
  bool DeleteCurve();
  bool ResetLocalCurve();
  bool SupportsReverseMode();

  // Profiles and boot mode.
  QV_API::ProfileData GetLocalProfile();
  QV_API::ProfileData GetRemoteProfile();
  size_t GetProfileCount();
  std::shared_ptr<const NameList> GetProfileNames();
  // Empty for a position outside the set.
  std::string GetProfileName(size_t position);
  size_t GetCurrentProfileIndex();
  // The position of the sensor's active profile in the set (the count when absent).
  size_t GetActiveProfileIndex();
  size_t FindProfileIndex(const std::string& name);
  bool IsNewProfileName(const std::string& name);
  // As IsCurveNameTaken, for profiles (whose activity lists would shift).
  bool IsProfileNameTaken(const std::string& name);
  int GetMagnetCount();
  bool UpdateLocalProfile(const QV_API::ProfileData& profile);
  bool UpdateLocalProfileSelection(size_t position);
  bool UpdateRemoteProfileSelection();
  bool SaveProfile();
  bool DeleteProfile();
  bool ResetLocalProfile();
  QV_API::BootMode GetBootMode();
  bool UpdateLocalBootMode(const QV_API::BootMode& mode);
  // Sends the boot mode; the link is dropped afterwards, whatever the sensor answered.
  bool UpdateRemoteBootMode();

  // Activity log (slot = the profile's position in the profile set).
  ActivityLogPtr GetActivityLog(size_t slot);
  // Saves the session into the log of the profile at `slot`; when that cannot be done now
  // (sensor away, log busy, a write refused for space) the session is kept in the journal for
  // this sensor and profile and saved at the next chance. False only when it could not be kept.
  bool SaveFitnessSession(size_t slot, const FitnessSessionData& session);
  // Finished sessions kept in the journal for the sensor last connected (on disk: not those on
  // their way there or refused by the disk, nor those leaving it); of these, the ones the sensor
  // refused for want of room (kept until room is made).
  size_t GetKeptSessionCount();
  size_t GetRefusedSessionCount();
  // What the journal holds in memory only and the program's end would lose: finished sessions
  // (of every sensor) and all updates not yet on disk, with the reason the disk refused them
  // (empty while they are only on their way there). Refused ones are tried again (at most
  // WriteJournal::kLastRetry apart); once the disk takes them, what waited for them is sent.
  struct UnsavedWork {
    size_t sessions = 0;
    size_t updates = 0;
    std::string why;
  };
  UnsavedWork GetUnsavedWork();
  // The program is closing and waits for the disk: the journal is tried again at once and often.
  void HurryJournal();
  bool DeleteActivity(size_t slot, int32_t id);
  bool DeleteAllActivities(size_t slot);

  // Fitness tracker (user-interface thread). No session starts while the profile is being
  // changed (IsProfileChanging: the session would belong to a profile about to change).
  void StartFitnessSession();
  void UpdateFitnessSession();
  void EndFitnessSession();
  void ContinueFitnessSession();
  FitnessSessionData FinishFitnessSession();
  FitnessSessionData GetFitnessSessionData();
  void GetFitnessOptions(bool* save_session, bool* auto_pause);
  void SetFitnessOptions(bool save_session, bool auto_pause);
  bool IsFitnessSessionActive();
  bool IsFitnessSessionPaused();
  bool IsFitnessTrackerWaiting();
  // The active profile or the profile set is being written or read back after a write.
  bool IsProfileChanging();
  FitnessTrackerState GetFitnessTrackerState();

 private:
  struct CallbackGuard;

  bool _StoreDeviceCurve();
  bool _StoreDeviceProfile();
  void AddExampleCurves();
  // A driver callback that calls `handler(*this, args...)` only while this data manager exists.
  template <class Handler>
  auto Guard(Handler handler);
  // Queues a read of one of the three files, answered through OnReadEnd.
  void ReadFileBack(const std::string& name);
  // The reply handler of one of the three files (OnCurvesFile, OnProfilesFile, OnActivityLogFile).
  void OnFileText(const std::string& name, const std::string* text);
  // ReadFileBack with the file's set state (FileState) turned Refreshing.
  void RereadFile(const std::string& name);
  void CreateFromDefaults(const std::string& name);
  SyncState DeviceDataManager::*FileState(const std::string& name);
  // Parses a file's text without the lock; a failure is logged and returns false.
  template <class Parse>
  bool ParseFile(const std::string& name, const std::string* text, const char* function, Parse&& parse);
  // Under the lock: a file that could not be read is marked unreadable, one that did not parse
  // damaged; one that parsed is neither, and its text is the last intact one.
  void NoteFileRead(const std::string& name, const std::string* text, bool parsed);
  void GrowActivityLogSet();
  bool CheckActivitySlot(size_t slot, const char* action);
  // The text last read intact of a file from the sets' sensor (none: nothing readable).
  std::optional<std::string> IntactText(const std::string& name) const;
  // Writes one of the three files as a change of its own (StartChange); false when refused.
  bool WriteFileAndReadBack(const std::string& name, std::string text, std::string failure,
                            std::vector<uint64_t> sessions = {}, std::function<void()> first = {},
                            std::function<void()> refused = {},
                            std::optional<ActiveSwitch> switched = std::nullopt);
  // Writes "ActivityLog.txt" and reads it back; `operation` names the change in the error.
  bool WriteActivityLog(const char* operation, std::vector<uint64_t> sessions = {});

  // Changes (pending_changes.cpp). A change is put in the journal, written in order once its
  // record is on disk, then read back; each file's set is Writing, then Refreshing. A refused
  // write logs `failure` (the text of its file, `failures[i]` for file i) then "(code)" and
  // turns the change into its undo. `first` is sent right before the first chunk; `refused`
  // runs when the change is not sent. `gate` (a delete's switch of the active record) is sent
  // once the record is on disk, and its answer lets the chunks go (OnGateAnswered). False when
  // refused now (the files are read again).
  // `switched`: the switch of the active record that `first` sends (an undo switches back).
  bool StartChange(std::vector<FileChange> files, std::string what, std::vector<std::string> failures,
                   std::vector<uint64_t> sessions = {}, std::function<void()> first = {},
                   std::function<void()> refused = {}, std::function<void(uint64_t id)> gate = {},
                   std::optional<ActiveSwitch> switched = std::nullopt);
  // A change kept for the sets' sensor that touches these files and is no run of this link:
  // one waiting for its record (nothing of it sent) gives way to the new change `what`, which
  // rewrites the files, told on its files' pages and in the log. The new change gives way (false,
  // told) to one that may have been sent in part and does not touch only these files; one that
  // does is dropped too.
  bool GiveWay(const std::vector<std::string>& files, const std::string& what);
  // Changes kept in the journal for the sets' sensor that touch one of `files` and are no run of
  // this link.
  std::vector<PendingChange> KeptChangesOf(const std::vector<std::string>& files);
  // Nothing of the change was sent: it waits for its record (WaitingForRecord).
  bool IsWaitingForRecord(uint64_t id);
  // A kept change leaves the journal for `what`; its pages say so (`took`: what took its place,
  // empty for a later change to its file). One that only saves kept sessions leaves them kept.
  void DropKept(const PendingChange& change, const std::string& what, const std::string& took);
  // Another record of the file's kind is made the sensor's active one (`what`): a save waiting for
  // its record loses only its switch of the active record (its file text still goes, said on the
  // page); a waiting delete, whose switch would undo the choice, is dropped, told.
  void DropWaitingSwitches(const std::string& file, const std::string& what);
  // The change is still in the journal and no run of this link touches its files.
  bool IsKeptAlone(const PendingChange& change);
  // What follows each step of a run is DecideRunStep's (change_runs.h).
  // The sensor answered a change's gate: taken, its chunks go; refused, it is dropped unsent
  // (states back, its pages and the log say why); lost, it is settled.
  void OnGateAnswered(uint64_t id, StepEnd end);
  // The sensor answered an undo's switch back to the record active before its save: the undo's
  // files go back either way; lost, it is settled.
  void OnSwitchedBack(uint64_t id, StepEnd end);
  // A run whose answer was lost, as DecideRunStep said: kSettle, settled on this link
  // (SettleOnLink); kKeep, kept for the next connect.
  void SettleOrKeep(uint64_t id, RunNext next);
  // The run ends; its files and active records are read again on this link and the change is
  // finished, undone or dropped as at a connect (TryResolve). Its pages say it is being checked.
  void SettleOnLink(uint64_t id);
  // A run that a lost answer cut: it stays in the journal for the next connect, and while the
  // link lasts its files show as the sensor holds them, with a line that says so.
  void KeepForNextConnect(uint64_t id);
  // A change that reached the sensor leaves the journal (with the sessions it saved); a line of a
  // change it took the place of goes.
  void Finished(const PendingChange& change);
  // The writer's word on a change's record (writer thread); `again`: the disk refused it, and it
  // is tried again (a refused run goes on once it is on disk).
  void OnRecorded(uint64_t id, const std::string& failure, bool again);
  // The reason the journal cannot be read or written changed (writer thread; empty: read and
  // written again).
  void OnJournalFailure(const std::string& failure);
  // Changes for the linked sensor that the journal shows only now (it could not be read before)
  // are read and finished as at a connect.
  void ResolveUnseenChanges();
  // Not sent: the files are read again and their pages told why (`retried`: the journal tries
  // its record again).
  void RefuseChange(const ChangeRun& run, const std::string& why, bool retried);
  // A change whose record could not be kept is logged, and its files' pages told why when it is
  // for the sets' sensor.
  void ReportUnrecorded(const PendingChange& change, const std::string& why, bool retried);
  void WriteStep(uint64_t id);
  void OnChangeWritten(uint64_t id, int code);
  // A file's text read (null: not whole) while a change waits for its read-back: once all its
  // files read as written it leaves the journal; otherwise it is settled (SettleOrKeep), and true
  // says this text is not to be loaded: its files are read again. An undo the sensor refused too
  // stays held when its files do not read as they were.
  bool NoteReadBack(const std::string& name, const std::string* text);
  // On a listing: each file of a change kept for this sensor is read first (ResolveRead), then
  // the change is finished, dropped or held (TryResolve, by DecideChange).
  bool HasChangeFor(const std::string& name);
  void ResolveRead(const std::string& name);
  void OnResolveRead(const std::string& name, const std::string* text, device_driver::VantrelDriver::FileReadEnd end);
  // The files whose reads are handed to OnReadEnd once the lock is released.
  struct ReadToLoad {
    std::string name;
    std::optional<std::string> text;
    device_driver::VantrelDriver::FileReadEnd end;
  };
  std::vector<ReadToLoad> TryResolve();
  // The text reads as the file's kind (it is not damaged).
  bool IsIntactText(const std::string& name, const std::string& text);
  // A file read's outcome handed to the reply handlers: read, damaged, missing or unreadable.
  void OnReadEnd(const std::string& name, const std::string* text, device_driver::VantrelDriver::FileReadEnd end);
  // Kept sessions of the linked sensor saved into the log.
  void SaveKeptSessions();

  // The sensor's active curve and profile (active_records.cpp). A switch makes a record the
  // sensor's active one: its state is Writing until the answer; taken or lost, the active record
  // is read again (Refreshing); refused, its state goes back to what it was when that was ready,
  // else (a read of it was under way when the switch went out) it is read again, the editor
  // keeping what it holds. `answered` then runs under the lock with the sensor's word. `during`
  // names the operation in a refusal's log line.
  using SwitchAnswer = std::function<void(DeviceDataManager&, StepEnd)>;
  template <class Record>  // QV_API::CurveData or QV_API::ProfileData
  void SendSwitch(const Record& record, const char* during, SwitchAnswer answered);
  void OnSwitchAnswered(const std::string& file, int code, SyncState before, const char* during,
                        const SwitchAnswer& answered);
  // Switches the sensor's active record of `change`'s kind back to the one its save replaced
  // (change.switched->from), answered through OnSwitchedBack; false when it cannot be sent.
  bool SwitchBack(const PendingChange& change);
  // Kept sessions of the profile a refused save made active, which the undone list lacks, go to
  // the profile active before it.
  void MoveSessionsBack(const PendingChange& change);
  // The sensor's active record of the file's kind is the one `switched` made active (and not the
  // one before it): an undo must switch it back.
  bool NeedsSwitchBack(const std::string& file, const ActiveSwitch& switched);
  // A save kept in the journal for the sets' sensor that made `active` its record of the file's
  // kind: the name of the record active before it, and whether the save is being undone.
  struct KeptSwitch {
    std::string from;
    bool undo = false;
  };
  std::optional<KeptSwitch> SwitchedBy(const std::string& file, const std::string& active);
  // The next read of the active record of the file's kind updates the sensor's copy only: the
  // editor keeps what the user changed (it is Modified while it differs).
  void KeepLocalRecord(const std::string& file);
  // The active state of a file's kind: the curve's or the profile's (nullptr for the log).
  SyncState DeviceDataManager::*ActiveState(const std::string& file);
  // When `listed` (a text of Curves.txt or Profiles.txt; null: the set as loaded) does not hold
  // the sensor's active record of its kind, and `before` (when given: the text as it was) did,
  // switches to the entry a delete of it would have left active, logged; false when none is sent
  // (not needed, not sendable, or the active record not read).
  bool SwitchUnlistedActive(const std::string& file, const std::string* listed, const std::string* before,
                            SwitchAnswer answered);
  // Once a link, when the active record and its list are first loaded with no change to the file
  // pending: a list that lacks the active record has it switched as above.
  void MendUnlistedActive(const std::string& file);
  bool IsLinkedToSetsSensor() const { return link_mac_ == sensor_mac_; }

  // Recursive, and knows its holder: a completion that the driver calls back at once on the
  // calling thread (a file that fails to encode) runs under the lock its caller already holds,
  // without taking the callback guard after it.
  class OwnedMutex {
   public:
    explicit OwnedMutex(const void* key) : key_(key) {}
    void lock() {
      mutex_.lock();
      if (depth_++ == 0) Held().push_back(key_);
    }
    void unlock() {
      if (--depth_ == 0) std::erase(Held(), key_);
      mutex_.unlock();
    }
    // Compares keys only, so it is safe with a key whose object is gone.
    static bool HeldByThisThread(const void* key) { return std::find(Held().begin(), Held().end(), key) != Held().end(); }

   private:
    static std::vector<const void*>& Held() {
      thread_local std::vector<const void*> held;
      return held;
    }
    const void* const key_;
    std::recursive_mutex mutex_;
    int depth_ = 0;
  };
  OwnedMutex mutex_{this};
  std::shared_ptr<CallbackGuard> guard_;

  bool connected_ = false;
  std::shared_ptr<device_driver::VantrelDriver> driver_;
  bool reverse_supported_ = true;
  QV_API::CurveData local_curve_{};
  QV_API::CurveData sensor_curve_{};
  SyncState curve_state_ = SyncState::None;
  QV_API::ProfileData local_profile_{};
  QV_API::ProfileData sensor_profile_{};
  SyncState profile_state_ = SyncState::None;
  QV_API::BootMode boot_mode_{};
  SyncState boot_mode_state_ = SyncState::None;
  std::unordered_set<std::string> file_names_;
  SyncState file_listing_state_ = SyncState::None;
  CurveSet curve_set_;
  SyncState curve_set_state_ = SyncState::None;
  CurveSet example_curve_set_;
  size_t selected_example_ = 0;
  ProfileSet profile_set_;
  SyncState profile_set_state_ = SyncState::None;
  ActivityLogSet activity_log_set_;
  SyncState activity_log_state_ = SyncState::None;
  std::unordered_set<std::string> damaged_files_;
  std::unordered_set<std::string> unreadable_files_;
  // The sensor whose files the sets hold (its address), and the one on the current link.
  std::string sensor_mac_;
  std::string link_mac_;
  // Per file: the text last read intact from that sensor.
  std::map<std::string, std::string> intact_text_;
  // Files whose active record this link checked against their list (MendUnlistedActive).
  std::unordered_set<std::string> checked_active_;
  // Files whose next active-record read leaves the editor's copy alone (KeepLocalRecord).
  std::unordered_set<std::string> keep_local_;
  // The journal, and the changes being written or read back in this link.
  ChangeRuns changes_;
  bool save_session_ = true;
  FitnessTracker fitness_tracker_;
};

}  // namespace vantrel::data_manager
