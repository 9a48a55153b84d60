// Writers and readers of the three files kept on the sensor.
#include "vantrel/data_manager/sensor_files.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace vantrel::data_manager {

namespace {

using nlohmann::json;

// With this handler, dump() replaces invalid UTF-8 in strings by U+FFFD instead of throwing.
constexpr auto kReplaceInvalid = json::error_handler_t::replace;

// Compact text (indent -1), with non-ASCII characters left unescaped.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, kReplaceInvalid); }

std::string BoolText(bool value) { return value ? "true" : "false"; }

const json* Find(const json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A finite double beyond float's range throws the same std::out_of_range that std::stof gives for
// text, so a number and a string of the same value fail alike. Non-finite values are cast
// unchanged.
float NarrowToFloat(double value) {
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    throw std::out_of_range("stof argument out of range");
  }
  return static_cast<float>(value);
}

// The walk of a file's root: array elements in order, object member values in key order, none
// for null, the value itself for anything else.
template <class Visit>
void ForEachElement(const json& root, Visit&& visit) {
  for (const auto& element : root) visit(element);
}

// Empty when the key is missing. The library throws its type error when the element is not an
// object or the member is not a string.
std::string NameField(const json& element, const char* key) { return element.value(key, std::string()); }

// The entry's key: its name as written, numbered when an earlier entry holds it already, so
// every entry keeps its position (activity list i belongs to profile i).
template <class Record>
std::string EntryName(const NamedCollection<Record>& parsed, const std::string& name) {
  const std::string written = WrittenName(name);
  std::string key = written;
  // With "Run" and "Run (2)" already parsed, "Run" tries "Run (2)" and then gets "Run (3)". The
  // written name is cut so that it and the suffix fit kMaxNameLength.
  for (size_t n = 2; parsed.FindIndex(key) != parsed.GetCount(); ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    key = WrittenName(written.substr(0, CutLength(written, kMaxNameLength - suffix.size())) + suffix);
  }
  return key;
}

// Counts the elements at depth 1 (the root's) and at depth 2 (their elements) of a JSON text
// without building it, throwing std::length_error over a bound. (The library's parser with a
// callback scans the parent array at the end of every object: quadratic for long lists.)
class ElementCounter final : public nlohmann::json_sax<json> {
 public:
  ElementCounter(size_t max1, const char* what1, size_t max2, const char* what2)
      : max_{max1, max2}, what_{what1, what2} {}

  bool null() override { return Element(); }
  bool boolean(bool) override { return Element(); }
  bool number_integer(number_integer_t) override { return Element(); }
  bool number_unsigned(number_unsigned_t) override { return Element(); }
  bool number_float(number_float_t, const string_t&) override { return Element(); }
  bool string(string_t&) override { return Element(); }
  bool binary(binary_t&) override { return Element(); }
  // The object or array counts as an element of its parent, then depth rises. The root sits at
  // depth 0 and is not counted, and object keys are never counted.
  bool start_object(std::size_t) override { return Element() && ++depth_ > 0; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_ >= 0; }
  bool start_array(std::size_t) override { return Element() && ++depth_ > 0; }
  bool end_array() override { return --depth_ >= 0; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Counts into slot depth_ - 1. With max1 3 and what1 "curves", the fourth root element throws
  // "more than 3 curves"; deeper values are not counted.
  bool Element() {
    if (depth_ == 1 || depth_ == 2) {
      const int level = depth_ - 1;
      if (++count_[level] > max_[level]) {
        throw std::length_error(fmt::format("more than {} {}", max_[level], what_[level]));
      }
    }
    return true;
  }

  int depth_ = 0;
  size_t count_[2] = {0, 0};
  const size_t max_[2];
  const char* const what_[2];
};

// Parses `text` after counting its elements (ElementCounter): over a bound the file counts as
// damaged before anything is built. `what1` and `what2` name the elements in the message.
json ParseBounded(const std::string& text, size_t max1, const char* what1, size_t max2 = SIZE_MAX,
                  const char* what2 = "") {
  // The text is scanned twice: first by the counter, which may throw std::length_error, then by
  // the real parse.
  ElementCounter counter(max1, what1, max2, what2);
  json::sax_parse(text, &counter);  // a syntax error is thrown by the parse below
  return json::parse(text);
}

}  // namespace

// Strings go through std::stoi, which throws on non-numeric or out-of-range text. Integers keep
// their low 32 bits, so 4294967295 reads as -1. Floats, booleans and other types give the
// fallback.
int32_t JsonToInt(const json& object, const std::string& key, int32_t fallback) {
  const json* value = Find(object, key);
  if (value == nullptr) return fallback;
  if (value->is_string()) return std::stoi(value->get_ref<const std::string&>());
  if (value->is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(value->get<uint64_t>()));
  if (value->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(value->get<int64_t>()));
  return fallback;
}

// Unlike JsonToInt, a JSON float is read here, narrowed by NarrowToFloat; std::stof throws on bad
// string text.
float JsonToFloat(const json& object, const std::string& key, float fallback) {
  const json* value = Find(object, key);
  if (value == nullptr) return fallback;
  if (value->is_string()) return std::stof(value->get_ref<const std::string&>());
  if (value->is_number_unsigned()) return static_cast<float>(value->get<uint64_t>());
  if (value->is_number_integer()) return static_cast<float>(value->get<int64_t>());
  if (value->is_number_float()) return NarrowToFloat(value->get<double>());
  return fallback;
}

// A negative integer is cast as it is, so -1 gives 18446744073709551615.
uint64_t JsonToUInt64(const json& object, const std::string& key, uint64_t fallback) {
  const json* value = Find(object, key);
  if (value == nullptr) return fallback;
  if (value->is_string()) return std::stoull(value->get_ref<const std::string&>());
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer()) return static_cast<uint64_t>(value->get<int64_t>());
  return fallback;
}

// Only boolean true or the strings "true" and "1" read as set. The number 1 reads as unset, as
// does a missing key.
bool JsonToFlag(const json& object, const std::string& key) {
  const json* value = Find(object, key);
  if (value == nullptr) return false;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    return text == "true" || text == "1";
  }
  if (value->is_boolean()) return value->get<bool>();
  return false;
}

// The name is cut to kMaxNameLength, then dumped and parsed back, so invalid UTF-8 bytes return as
// U+FFFD. The result is what a dump and read give back, and a replacement can make it longer than
// the cut.
std::string WrittenName(std::string_view name) {
  const std::string cut(name.substr(0, CutLength(name, kMaxNameLength)));
  const std::string quoted = Dump(json(cut));
  // The JSON string's text without its quotes, escapes undone.
  return json::parse(quoted).get<std::string>();
}

// Uses default stream formatting with six significant digits, so 3.14159265f gives "3.14159" and
// 1234567.f gives "1.23457e+06".
std::string FormatStreamFloat(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Every curve gets the reverse-mode rule before the snapshot, which is why the set is taken
// non-const. Numbers are written as strings, which JsonToInt and JsonToFloat read back.
std::string SerializeCurveSet(CurveSet& curves) {
  curves.ApplyRuleToAll();
  json root = json::array();
  for (const auto& c : curves.Snapshot()) {
    root.push_back({{"curvename", NameOf(c)},
                    {"sprintbutton", std::to_string(c.sprintbutton)},
                    {"sprintmode", std::to_string(c.sprintmode)},
                    {"invertyaxis", BoolText(c.invertyaxis)},
                    {"deadzone", std::to_string(c.deadzone)},
                    {"sprintthreshold", std::to_string(c.sprintthreshold)},
                    {"maxpulses", FormatStreamFloat(c.maxpulses)},
                    {"y1", std::to_string(c.y1)},
                    {"y2", std::to_string(c.y2)},
                    {"y3", std::to_string(c.y3)},
                    {"y4", std::to_string(c.y4)},
                    {"y5", std::to_string(c.y5)},
                    {"reversemode", std::to_string(c.reversemode)}});
  }
  return Dump(root);
}

// Floats keep FormatStreamFloat's six significant digits, so a weight of 72.3456789 is stored as
// "72.3457".
std::string SerializeProfileSet(const ProfileSet& profiles) {
  json root = json::array();
  for (const auto& p : profiles.Snapshot()) {
    root.push_back({{"profilename", NameOf(p)},
                    {"weight", FormatStreamFloat(p.weight)},
                    {"incline", FormatStreamFloat(p.incline)},
                    {"shaftdiameter", FormatStreamFloat(p.shaftdiameter)},
                    {"nummagnets", std::to_string(p.nummagnets)},
                    {"metric", BoolText(p.metric)}});
  }
  return Dump(root);
}

namespace {

// Unlike curves and profiles, fields are written as JSON values: float fields become doubles and
// the names stay strings.
json ActivityLogJson(const ActivityLog& log) {
  json list = json::array();
  for (const auto& a : log.Snapshot()) {
    list.push_back({{"id", a.id},
                    {"startedAt", a.startedAt},
                    {"durationSeconds", static_cast<double>(a.durationSeconds)},
                    {"distanceMeters", static_cast<double>(a.distanceMeters)},
                    {"calories", static_cast<double>(a.calories)},
                    {"curve", a.curve},
                    {"profile", a.profile},
                    {"notes", a.notes}});
  }
  return list;
}

}  // namespace

// An empty slot is written as null, so every list keeps its index. Each log's outer lock is held
// while its JSON is built.
std::string SerializeActivityLogSet(const ActivityLogSet& set) {
  json root = json::array();
  for (const auto& slot : set.Slots()) {
    if (!slot) {
      root.push_back(nullptr);
      continue;
    }
    const auto outer = slot->LockOuter();
    root.push_back(ActivityLogJson(*slot));
  }
  return Dump(root);
}

// Entries are built into a new set and assigned only at the end. Any exception from bounds, syntax
// or a field conversion therefore leaves `curves` as it was.
void ParseCurveSet(CurveSet& curves, const std::string& text) {
  const json root = ParseBounded(text, kMaxFileCurves, "curves");
  CurveSet parsed;
  // Copied first so that ApplyReverseModeRule below follows the target set's support.
  parsed.SetReverseModeSupported(curves.GetReverseModeSupported());
  ForEachElement(root, [&](const json& element) {
    auto curve = std::make_shared<QV_API::CurveData>();
    // The key is made before SetName, so the stored name and the set's key are the same string.
    const std::string name = EntryName(parsed, NameField(element, "curvename"));
    SetName(*curve, name);
    curve->sprintbutton = JsonToInt(element, "sprintbutton", 0);
    curve->sprintmode = JsonToInt(element, "sprintmode", 0);
    curve->invertyaxis = JsonToFlag(element, "invertyaxis");
    curve->deadzone = JsonToInt(element, "deadzone", 0);
    curve->sprintthreshold = JsonToInt(element, "sprintthreshold", 0);
    curve->maxpulses = JsonToFloat(element, "maxpulses", 0);
    curve->y1 = JsonToInt(element, "y1", 0);
    curve->y2 = JsonToInt(element, "y2", 0);
    curve->y3 = JsonToInt(element, "y3", 0);
    curve->y4 = JsonToInt(element, "y4", 0);
    curve->y5 = JsonToInt(element, "y5", 0);
    curve->reversemode = JsonToInt(element, "reversemode", 0);
    ApplyReverseModeRule(*curve, parsed.GetReverseModeSupported());
    parsed.Insert(name, std::move(curve));
  });
  curves.Assign(parsed);
}

void ParseProfileSet(ProfileSet& profiles, const std::string& text) {
  // Follows the same pattern as ParseCurveSet: a bounded parse, a fresh set, and one Assign after
  // every element is read.
  const json root = ParseBounded(text, kMaxFileProfiles, "profiles");
  ProfileSet parsed;
  ForEachElement(root, [&](const json& element) {
    auto profile = std::make_shared<QV_API::ProfileData>();
    const std::string name = EntryName(parsed, NameField(element, "profilename"));
    SetName(*profile, name);
    profile->weight = JsonToFloat(element, "weight", 0);
    profile->incline = JsonToFloat(element, "incline", 0);
    profile->shaftdiameter = JsonToFloat(element, "shaftdiameter", 0);
    profile->nummagnets = JsonToInt(element, "nummagnets", 0);
    profile->metric = JsonToFlag(element, "metric");
    parsed.Insert(name, std::move(profile));
  });
  profiles.Assign(parsed);
}

void ParseActivityLog(ActivityLog& log, const json& value) {
  // Read everything first, so a value that does not convert leaves the list as it was.
  std::vector<ActivityPtr> activities;
  ForEachElement(value, [&](const json& element) {
    auto a = std::make_shared<QV_API::ActivityData>();
    a->notes = NameField(element, "notes");
    a->profile = NameField(element, "profile");
    a->curve = NameField(element, "curve");
    a->calories = JsonToFloat(element, "calories", 0);
    a->distanceMeters = JsonToFloat(element, "distanceMeters", 0);
    a->durationSeconds = JsonToFloat(element, "durationSeconds", 0);
    a->startedAt = JsonToUInt64(element, "startedAt", 0);
    a->id = JsonToInt(element, "id", 0);
    activities.push_back(std::move(a));
  });
  // Adding replaces an earlier activity of the same id and moves it to the end: keep only the
  // last of each id, in order, so the list is filled in linear time.
  std::unordered_map<int32_t, size_t> last;
  last.reserve(activities.size());
  // Ids 5, 7, 5 give last = {5: 2, 7: 1}. The loop below then adds index 1 (id 7), then index 2
  // (id 5).
  for (size_t i = 0; i < activities.size(); ++i) last[activities[i]->id] = i;
  const auto outer = log.LockOuter();
  log.RemoveAll();
  for (size_t i = 0; i < activities.size(); ++i) {
    if (last[activities[i]->id] == i) log.Add(std::move(activities[i]));
  }
}

void ParseActivityLogSet(ActivityLogSet& set, const std::string& text) {
  // kMaxFileActivityLists bounds the root's elements. kMaxFileActivities bounds the elements of
  // all lists counted together.
  const json root = ParseBounded(text, kMaxFileActivityLists, "activity lists", kMaxFileActivities, "activities");
  // The slot count is an array's or object's size, 0 for null, and 1 for any other value.
  size_t size = 1;
  if (root.is_array() || root.is_object()) {
    size = root.size();
  } else if (root.is_null()) {
    size = 0;
  }
  std::vector<ActivityLogPtr> slots;
  slots.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    auto list = std::make_shared<ActivityLog>();
    // Anything but an array throws the library's type error here.
    const json& element = root[i];
    // A null element leaves its slot an empty log rather than no log.
    if (!element.is_null()) ParseActivityLog(*list, element);
    slots.push_back(std::move(list));
  }
  // Reached only when every list has parsed, so a failure leaves the set unchanged.
  set.Assign(std::move(slots));
}

}  // namespace vantrel::data_manager
