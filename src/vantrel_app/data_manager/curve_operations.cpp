// DeviceDataManager: the curve set, the local and sensor curves, the example curves.
#include <fmt/format.h>

#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/data_manager/sensor_files.h"

namespace vantrel::data_manager {

using QV_API::CurveData;

namespace {

// The name and five y points of a built-in curve; AddExampleCurves fills in the remaining fields.
struct ExampleCurve {
  const char* name;
  int32_t y[5];
};

// Each entry becomes one curve in example_curve_set_, in this order.
constexpr ExampleCurve kExampleCurves[] = {
    {"Default", {14500, 17000, 18200, 23000, 26000}},
    {"Linear", {5461, 10922, 16384, 21845, 27306}},
    {"Quadratic", {910, 3644, 8192, 14564, 22755}},
    {"Logarithmic", {11672, 18499, 23344, 27101, 30171}},
};

// Returns true, and logs, when the curve must not be sent, so callers write "if
// (RefuseUnsendable(c)) return false;".
bool RefuseUnsendable(const CurveData& curve) {
  if (IsCurveSendable(curve)) return false;
  GetLogger()->error("Curve {} cannot be sent: its name holds a ',' or a line break, or max pulses is not finite",
                     EscapeForLog(NameOf(curve)));
  return true;
}

// A new name the file would hold as another curve's: the two would merge when read again.
bool RefuseTakenName(const CurveSet& set, const CurveData& curve) {
  if (!IsWrittenNameTaken(set, NameOf(curve))) return false;
  GetLogger()->error("Curve name {} is taken by another curve as it is written", NameOf(curve));
  return true;
}

}  // namespace

// Called from the constructor. The shared fields are the same for every example, and
// ApplyExampleCurve later swaps most of them for the editor's own.
void DeviceDataManager::AddExampleCurves() {
  for (const auto& example : kExampleCurves) {
    auto curve = std::make_shared<CurveData>();
    SetName(*curve, example.name);
    curve->sprintmode = 1;
    curve->sprintbutton = 8192;
    curve->invertyaxis = false;
    curve->deadzone = 10000;
    curve->sprintthreshold = 25000;
    curve->maxpulses = 6.0f;
    curve->y1 = example.y[0];
    curve->y2 = example.y[1];
    curve->y3 = example.y[2];
    curve->y4 = example.y[3];
    curve->y5 = example.y[4];
    curve->reversemode = 0;
    example_curve_set_.AddCurve(std::move(curve));
  }
}

CurveData DeviceDataManager::GetLocalCurve() {
  std::lock_guard lock(mutex_);
  return local_curve_;
}

size_t DeviceDataManager::GetCurveCount() {
  std::lock_guard lock(mutex_);
  return curve_set_.GetCount();
}

std::shared_ptr<const NameList> DeviceDataManager::GetCurveNames() {
  std::lock_guard lock(mutex_);
  return curve_set_.GetNames();
}

// FindIndex gives GetCount() for a name that is not in the set (IsNewCurveName relies on this), so
// an editor curve missing from the set yields one past the end.
size_t DeviceDataManager::GetCurrentCurveIndex() {
  std::lock_guard lock(mutex_);
  return curve_set_.FindIndex(NameOf(local_curve_));
}

// The sensor's active curve, as against the editor's curve in GetCurrentCurveIndex; the two
// indices differ while a different entry is chosen in the editor.
size_t DeviceDataManager::GetActiveCurveIndex() {
  std::lock_guard lock(mutex_);
  return curve_set_.FindIndex(NameOf(sensor_curve_));
}

bool DeviceDataManager::IsNewCurveName(const std::string& name) {
  std::lock_guard lock(mutex_);
  return curve_set_.FindIndex(name) == curve_set_.GetCount();
}

bool DeviceDataManager::IsCurveNameTaken(const std::string& name) {
  std::lock_guard lock(mutex_);
  return IsWrittenNameTaken(curve_set_, name);
}

size_t DeviceDataManager::GetExampleCurveCount() {
  std::lock_guard lock(mutex_);
  return example_curve_set_.GetCount();
}

std::shared_ptr<const NameList> DeviceDataManager::GetExampleCurveNames() {
  std::lock_guard lock(mutex_);
  return example_curve_set_.GetNames();
}

size_t DeviceDataManager::GetSelectedExampleCurve() {
  std::lock_guard lock(mutex_);
  return selected_example_;
}

// The index is not checked here; ApplyExampleCurve logs and refuses one that has no curve.
void DeviceDataManager::SelectExampleCurve(size_t index) {
  std::lock_guard lock(mutex_);
  selected_example_ = index;
}

// The example supplies its y points and whatever else these lines do not overwrite; the editor
// keeps its sprint, dead zone, max pulses and invert settings and its name, so an example reshapes
// the curve without renaming it.
bool DeviceDataManager::ApplyExampleCurve() {
  std::lock_guard lock(mutex_);
  const auto example = example_curve_set_.GetAt(selected_example_);
  if (!example) {
    GetLogger()->error("No example curve at index {}", selected_example_);
    return false;
  }
  CurveData copy = *example;
  copy.sprintmode = local_curve_.sprintmode;
  copy.sprintbutton = local_curve_.sprintbutton;
  copy.invertyaxis = local_curve_.invertyaxis;
  copy.deadzone = local_curve_.deadzone;
  copy.sprintthreshold = local_curve_.sprintthreshold;
  copy.maxpulses = local_curve_.maxpulses;
  SetName(copy, NameOf(local_curve_));
  // The lock is checked after the copy is built; a refusal leaves local_curve_ untouched.
  if (IsCurveEditLocked()) {
    GetLogger()->error("Cannot update local curve while in state {}, {}", Name(curve_set_state_), Name(curve_state_));
    return false;
  }
  curve_state_ = SyncState::Modified;
  local_curve_ = copy;
  // Applied after every assignment to local_curve_, so reverse mode follows what the connected
  // hardware supports.
  ApplyReverseModeRule(local_curve_, reverse_supported_);
  return true;
}

// The checks run in order (edit lock, then sendability, then name clash); the first failure logs
// and refuses, and nothing is changed.
bool DeviceDataManager::UpdateLocalCurve(const CurveData& curve) {
  std::lock_guard lock(mutex_);
  if (IsCurveEditLocked()) {
    GetLogger()->error("Cannot update local curve while in state {}, {}", Name(curve_set_state_), Name(curve_state_));
    return false;
  }
  if (RefuseUnsendable(curve)) return false;
  if (RefuseTakenName(curve_set_, curve)) return false;
  local_curve_ = curve;
  ApplyReverseModeRule(local_curve_, reverse_supported_);
  curve_state_ = SyncState::Modified;
  return true;
}

bool DeviceDataManager::UpdateLocalCurveSelection(size_t position) {
  std::lock_guard lock(mutex_);
  if (!IsReady(curve_set_state_)) {
    GetLogger()->error("Cannot update local curve selection while in state {}", Name(curve_set_state_));
    return false;
  }
  const auto entry = curve_set_.GetAt(position);
  if (!entry) {
    GetLogger()->error("Cannot select curve at index {}: the set holds {}", position, curve_set_.GetCount());
    return false;
  }
  local_curve_ = *entry;
  ApplyReverseModeRule(local_curve_, reverse_supported_);
  // Choosing an entry makes the set Synced when that entry is the sensor's active curve, and
  // Modified otherwise; for example, picking index 2 while the sensor's curve is at 0 gives
  // Modified.
  curve_set_state_ = curve_set_.FindIndex(NameOf(local_curve_)) == curve_set_.FindIndex(NameOf(sensor_curve_))
                         ? SyncState::Synced
                         : SyncState::Modified;
  return true;
}

bool DeviceDataManager::UpdateRemoteCurveSelection() {
  std::lock_guard lock(mutex_);
  if (!IsReady(curve_set_state_) || !IsReady(curve_state_)) {
    GetLogger()->error("Cannot update remote curve selection while in state {}, {}", Name(curve_set_state_),
                       Name(curve_state_));
    return false;
  }
  if (RefuseUnsendable(local_curve_)) return false;
  // A change waiting for its record would switch the sensor's curve again once it goes on.
  DropWaitingSwitches(CURVES_FILE, fmt::format("making {} the sensor's curve", EscapeForLog(NameOf(local_curve_))));
  // Both states stay Writing until the driver answers. The reply marks the set Synced even when
  // the code is an error, then reads the sensor's curve again so the editor shows what the sensor
  // really holds.
  curve_state_ = curve_set_state_ = SyncState::Writing;
  driver_->CommandSetCurve(&local_curve_, Guard([](DeviceDataManager& d, int code) {
    std::lock_guard held(d.mutex_);
    if (code != 0) GetLogger()->error("Failed to update device curve ({})", code);
    d.curve_set_state_ = SyncState::Synced;
    d.CommandGetCurve();
    // This comes after CommandGetCurve, which sets Reading; the state then stays Refreshing until
    // OnCurve marks it Synced.
    d.curve_state_ = SyncState::Refreshing;
  }));
  return true;
}

bool DeviceDataManager::SaveCurve() {
  std::lock_guard lock(mutex_);
  return _StoreDeviceCurve();
}

// Saves the editor's curve into the set and writes the whole file. SaveCurve uses it, and so does
// CreateFromDefaults when the curves file is missing.
bool DeviceDataManager::_StoreDeviceCurve() {
  std::lock_guard lock(mutex_);
  if (IsCurveEditLocked()) {
    GetLogger()->error("Cannot update remote curve while in state {}, {}", Name(curve_set_state_), Name(curve_state_));
    return false;
  }
  if (RefuseUnsendable(local_curve_)) return false;
  if (RefuseTakenName(curve_set_, local_curve_)) return false;
  // Kept so the undo can restore the editor's state if the sensor refuses the write.
  const SyncState before = curve_state_;
  curve_state_ = curve_set_state_ = SyncState::Writing;
  // Once the curve is added, its index is looked up by name, so the editor's copy records where
  // the set placed it.
  curve_set_.AddCurve(std::make_shared<CurveData>(local_curve_));
  SetIndex(local_curve_, curve_set_.FindIndex(NameOf(local_curve_)));
  // The active curve goes with the file's first chunk, once the change is recorded: a save
  // not sent leaves the sensor all it had, and the user's edit in place. A save that goes on
  // later leaves what the user edited since in the editor.
  const auto send_curve = [this, curve = local_curve_]() mutable {
    // The lambda holds the curve as it was saved. The file is marked with KeepLocalRecord only
    // when the editor's fields have moved on since then.
    if (RecordFields(local_curve_) != RecordFields(curve)) KeepLocalRecord(CURVES_FILE);
    driver_->CommandSetCurve(&curve, Guard([](DeviceDataManager& d, int code) {
      std::lock_guard held(d.mutex_);
      if (code != 0) GetLogger()->error("Failed to update device curve ({})", code);
      d.CommandGetCurve();
      d.curve_state_ = SyncState::Refreshing;
    }));
  };
  // Refused by the sensor, the save's undo makes the curve active before it the active one again.
  return WriteFileAndReadBack(CURVES_FILE, SerializeCurveSet(curve_set_), "Failed to update curves file ", {},
                              send_curve, [this, before] { curve_state_ = before; },
                              SwitchOf(sensor_curve_, local_curve_));
}

bool DeviceDataManager::DeleteCurve() {
  std::lock_guard lock(mutex_);
  if (!IsReady(curve_set_state_) || !IsReady(curve_state_)) {
    GetLogger()->error("Cannot delete curve while in state {}, {}", Name(curve_set_state_), Name(curve_state_));
    return false;
  }
  const size_t n = curve_set_.GetCount();
  // At least two curves are needed, so that a neighbour can take the deleted curve's place.
  if (n < 2) {
    GetLogger()->error("Attempted to delete the only remaining curve!");
    return false;
  }
  const std::string name = NameOf(local_curve_);
  // c equals n when the editor's curve is not in the set; the neighbour is then null and the
  // delete is refused below.
  const size_t c = curve_set_.FindIndex(name);
  // Yields the entry that takes over and the position it will hold once c is removed; that
  // position is stored on the neighbour before it is copied into the editor.
  const auto [neighbour_index, future_position] = FindDeleteNeighbour(c, n);
  const auto neighbour = c < n ? curve_set_.GetAt(neighbour_index) : nullptr;
  if (!neighbour) {
    // Refused before anything changes, so the curve does not stay Writing.
    GetLogger()->error("Failed to get curve at index {}, delete failed", neighbour_index);
    return false;
  }
  if (RefuseUnsendable(*neighbour)) return false;
  // The curve and the editor state as they were, kept for put_back.
  const QV_API::CurveData deleted = local_curve_;
  const SyncState before = curve_state_;
  curve_state_ = curve_set_state_ = SyncState::Writing;
  SetIndex(*neighbour, future_position);
  local_curve_ = *neighbour;
  ApplyReverseModeRule(local_curve_, reverse_supported_);
  // The set is changed in memory first, so SerializeCurveSet below writes it without the deleted
  // curve.
  curve_set_.RemoveAt(c);
  // Nothing goes out before the delete's record is on disk; then the neighbour becomes the
  // sensor's curve, and the file is written only once the sensor took it.
  const auto switch_curve = [this, curve = local_curve_](uint64_t id) {
    // The gate's answer reaches OnGateAnswered under the change's id.
    SendSwitch(curve, "delete", [id](DeviceDataManager& d, StepEnd end) { d.OnGateAnswered(id, end); });
  };
  // Not sent: the user's curve and the set (read again) stay as they were.
  const auto put_back = [this, deleted, before] {
    local_curve_ = deleted;
    curve_state_ = before;
  };
  // The change carries the new file text along with the last intact text read for the file.
  // put_back is its undo and switch_curve its gate, run with the change's id.
  return StartChange({FileChange{CURVES_FILE, SerializeCurveSet(curve_set_), IntactText(CURVES_FILE)}},
                     fmt::format("deleting curve {}", EscapeForLog(name)),
                     {fmt::format("Failed to remove curve {} from file ", name)}, {}, {}, put_back, switch_curve);
}

// Throws away edits: the editor takes the sensor's curve and is marked Synced, while
// curve_set_state_ is left as it is.
bool DeviceDataManager::ResetLocalCurve() {
  std::lock_guard lock(mutex_);
  local_curve_ = sensor_curve_;
  ApplyReverseModeRule(local_curve_, reverse_supported_);
  curve_state_ = SyncState::Synced;
  return true;
}

bool DeviceDataManager::SupportsReverseMode() {
  std::lock_guard lock(mutex_);
  return reverse_supported_;
}

}  // namespace vantrel::data_manager
