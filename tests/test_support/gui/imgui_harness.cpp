/*
 * Records what Dear ImGui does during each frame and drives those frames for tests. Link-time
 * wrappers around ItemAdd, the two label-to-ID functions and four text-drawing functions feed one
 * process-wide Recorder. Context hooks clear the per-frame part when a frame starts and copy the
 * drawn texts into the harness when it ends. ImGuiHarness runs the frame callback and feeds mouse
 * and key state through ImGuiIO across whole frames. Find matches a query against the last frame's
 * items, walking the recorded ID scopes for queries that contain '/'.
 */
#include "test_support/gui/imgui_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

// The real functions, reached through the linker's --wrap.
extern "C" {
// Each __real_ symbol is resolved by the linker's --wrap to the unwrapped function, so the
// wrappers below can record and then pass the call on unchanged.
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBb, ImGuiItemFlags flags);
ImGuiID __real__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* str, const char* strEnd);
ImGuiID __real__ZN5ImGui5GetIDEPKc(const char* str);
void __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* textEnd, bool hideAfterHash);
void __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(
    const ImVec2& min, const ImVec2& max, const char* text, const char* textEnd, const ImVec2* size,
    const ImVec2& align, const ImRect* clip);
void __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* textEnd, float wrap);
void __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(
    ImDrawList* drawList, const ImVec2& min, const ImVec2& max, float clipMaxX, float ellipsisMaxX,
    const char* text, const char* textEnd, const ImVec2* size);
}

namespace vantrel::test_support {
namespace {

struct IdLabel {
  std::string label;
  // Top of the window's ID stack when the ID was hashed; that scope's own ID leads to its label,
  // so ScopesMatch can climb outward through the chain.
  ImGuiID seed = 0;  // the ID scope it was made in
};

// What the wrapped functions saw. Frames run on the test's thread only.
struct Recorder {
  // Cleared only by ~ImGuiHarness. A later label for the same ID overwrites the earlier one.
  std::unordered_map<ImGuiID, IdLabel> labels;  // kept across frames: IDs are stable
  std::vector<HarnessItem> items;               // the current frame's items
  std::string text;                             // the current frame's drawn texts, one a line
  std::vector<DrawnText> coloured;              // the same texts with their Text colour
  // True only between a frame's NewFrame and EndFrame hooks, so draws made outside that span are
  // not recorded.
  bool recording = false;
};

// Function-local static, so every harness in the process shares this one recorder.
Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

void RecordLabel(ImGuiID id, const char* str, const char* strEnd, ImGuiID seed) {
  if (str == nullptr) return;
  // A null strEnd means the string is NUL-terminated.
  const size_t length = strEnd != nullptr ? static_cast<size_t>(strEnd - str) : std::strlen(str);
  // An empty label hashes to its scope's own ID (a stepped number input's text field under
  // PushID(label)): keep the label already known for that ID.
  if (length == 0 && id == seed) return;
  TheRecorder().labels[id] = IdLabel{std::string(str, length), seed};
}

// For "Save##curve", the parts "Save##curve", "Save" and "##curve" all match. For "Ok###btn", "Ok"
// and "btn" match. With no "##" in the label, npos makes the visible part the whole label.
bool LabelMatches(const std::string& label, std::string_view part) {
  if (label == part) return true;
  const size_t hashes = label.find("##");
  if (part.substr(0, 2) == "##") {
    return hashes != std::string::npos && std::string_view(label).substr(hashes) == part;
  }
  const std::string_view visible = std::string_view(label).substr(0, hashes);
  if (visible == part) return true;
  // "###id" labels: the ID part alone.
  const size_t triple = label.find("###");
  return triple != std::string::npos && std::string_view(label).substr(triple + 3) == part;
}

// Always yields at least one part, so parts.back() in Find is valid. "a/b" gives "a" and "b"; a
// trailing '/' gives an empty last part.
std::vector<std::string_view> SplitPath(std::string_view query) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = query.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(query.substr(start));
      return parts;
    }
    parts.push_back(query.substr(start, slash - start));
    start = slash + 1;
  }
}

// True when the scopes above `seed` contain the parts (outermost first) in order.
bool ScopesMatch(ImGuiID seed, const std::vector<std::string_view>& parts, size_t count) {
  const auto& labels = TheRecorder().labels;
  size_t remaining = count;
  // Stops at the root seed 0, at a seed whose label was never recorded (no match), or after 64
  // steps. Parts are consumed innermost first and unmatched scopes between them are skipped, so
  // "Vantrel/Save" matches even with a tab between the two.
  for (int depth = 0; remaining > 0 && seed != 0 && depth < 64; ++depth) {
    const auto found = labels.find(seed);
    if (found == labels.end()) return false;
    if (LabelMatches(found->second.label, parts[remaining - 1])) --remaining;
    seed = found->second.seed;
  }
  return remaining == 0;
}

// `wrap` is the wrapping width, not above 0 for a text drawn unwrapped.
void RecordText(const char* text, const char* textEnd, ImVec2 pos, float wrap = 0.0f) {
  // Nothing is recorded outside a frame. Null or empty texts are ignored.
  if (!TheRecorder().recording || text == nullptr) return;
  if (textEnd == nullptr) textEnd = text + std::strlen(text);
  if (textEnd == text) return;
  TheRecorder().text.append(text, textEnd);
  TheRecorder().text += '\n';
  // A width of -1 measures the text unwrapped; a positive wrap gives a rectangle that covers every
  // wrapped line.
  const ImVec2 size = ImGui::CalcTextSize(text, textEnd, false, wrap > 0.0f ? wrap : -1.0f);
  // The colour is the style's Text colour at draw time, so it reflects any PushStyleColor active
  // around the widget.
  TheRecorder().coloured.push_back(DrawnText{std::string(text, textEnd), ImGui::GetStyleColorVec4(ImGuiCol_Text),
                                             ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y))});
}

// Per-frame data only; labels stay because IDs are stable across frames.
void OnNewFramePre(ImGuiContext*, ImGuiContextHook*) {
  TheRecorder().items.clear();
  TheRecorder().text.clear();
  TheRecorder().coloured.clear();
  TheRecorder().recording = true;
}

void OnEndFramePreColours(ImGuiContext*, ImGuiContextHook* hook) {
  *static_cast<std::vector<DrawnText>*>(hook->UserData) = TheRecorder().coloured;
}

// Recording stops here, so texts emitted after EndFrame in the same frame are not added.
void OnEndFramePre(ImGuiContext*, ImGuiContextHook* hook) {
  *static_cast<std::string*>(hook->UserData) = TheRecorder().text;
  TheRecorder().recording = false;
}

}  // namespace
}  // namespace vantrel::test_support

using vantrel::test_support::HarnessItem;
using vantrel::test_support::RecordLabel;
using vantrel::test_support::RecordText;
using vantrel::test_support::TheRecorder;

extern "C" {

// Items with ID 0 are skipped. An ID made from no recorded string gets an empty label, which
// ItemsText shows as the number.
bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBb, ImGuiItemFlags flags) {
  if (id != 0 && TheRecorder().recording) {
    const auto found = TheRecorder().labels.find(id);
    TheRecorder().items.push_back(HarnessItem{id, bb, found != TheRecorder().labels.end() ? found->second.label : ""});
  }
  return __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, navBb, flags);
}

ImGuiID __wrap__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* str, const char* strEnd) {
  // The seed is read before the real call, because it is the scope the new ID is hashed under.
  const ImGuiID seed = window->IDStack.empty() ? 0 : window->IDStack.back();
  const ImGuiID id = __real__ZN11ImGuiWindow5GetIDEPKcS1_(window, str, strEnd);
  RecordLabel(id, str, strEnd, seed);
  return id;
}

ImGuiID __wrap__ZN5ImGui5GetIDEPKc(const char* str) {
  ImGuiWindow* window = GImGui->CurrentWindow;
  const ImGuiID seed = window->IDStack.empty() ? 0 : window->IDStack.back();
  const ImGuiID id = __real__ZN5ImGui5GetIDEPKc(str);
  RecordLabel(id, str, nullptr, seed);
  return id;
}

void __wrap__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* textEnd, bool hideAfterHash) {
  // With hideAfterHash, only the text before "##" is recorded. The real call still receives the
  // full text and flag.
  RecordText(text, hideAfterHash ? ImGui::FindRenderedTextEnd(text, textEnd) : textEnd, pos);
  __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(pos, text, textEnd, hideAfterHash);
}

void __wrap__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(
    const ImVec2& min, const ImVec2& max, const char* text, const char* textEnd, const ImVec2* size,
    const ImVec2& align, const ImRect* clip) {
  // Clipped texts are always recorded without their "##" part.
  RecordText(text, ImGui::FindRenderedTextEnd(text, textEnd), min);
  __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(min, max, text, textEnd, size, align, clip);
}

void __wrap__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* textEnd, float wrap) {
  // The wrap width is forwarded so the recorded rectangle spans every line.
  RecordText(text, textEnd, pos, wrap);
  __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(pos, text, textEnd, wrap);
}

void __wrap__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(
    ImDrawList* drawList, const ImVec2& min, const ImVec2& max, float clipMaxX, float ellipsisMaxX,
    const char* text, const char* textEnd, const ImVec2* size) {
  RecordText(text, textEnd, min);
  __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(drawList, min, max, clipMaxX,
                                                                           ellipsisMaxX, text, textEnd, size);
}

}  // extern "C"

namespace vantrel::test_support {

ImGuiHarness::ImGuiHarness(ImVec2 displaySize) {
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Null file names keep ImGui from writing settings or log files during tests.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = displaySize;
  io.DeltaTime = 1.0f / 60.0f;
  // An identity key map lets PressKey index KeysDown directly by ImGuiKey.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  io.Fonts->AddFontDefault();

  // One hook struct is filled three times. The two EndFramePre hooks point UserData at this
  // harness's members, so the harness must stay in place; copying is deleted.
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_NewFramePre;
  hook.Callback = OnNewFramePre;
  ImGui::AddContextHook(context_, &hook);
  hook.Type = ImGuiContextHookType_EndFramePre;
  hook.Callback = OnEndFramePreColours;
  hook.UserData = &frameTexts_;
  ImGui::AddContextHook(context_, &hook);
  hook.Callback = OnEndFramePre;
  hook.UserData = &frameText_;
  ImGui::AddContextHook(context_, &hook);
}

ImGuiHarness::~ImGuiHarness() {
  // Labels are cleared so that IDs from this context cannot match items of a later harness.
  ImGui::DestroyContext(context_);
  TheRecorder().items.clear();
  TheRecorder().labels.clear();
}

// Substring match over the drawn texts; returns the first one in drawing order.
const ImVec4* ImGuiHarness::TextColour(std::string_view text) const {
  for (const DrawnText& drawn : frameTexts_) {
    if (drawn.text.find(text) != std::string::npos) return &drawn.colour;
  }
  return nullptr;
}

void ImGuiHarness::SetFrame(std::function<void()> frame) {
  frame_ = std::move(frame);
  // Two frames: some layouts (tab bars, auto-sized windows) settle in the second.
  RunFrame();
  RunFrame();
}

void ImGuiHarness::SetWidgets(std::function<void()> widgets) {
  // The window fills the viewport and has no decoration, so no title bar adds an item of its own.
  SetFrame([widgets = std::move(widgets)] {
    ImGui::NewFrame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin("Harness", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    widgets();
    ImGui::End();
    ImGui::Render();
  });
}

void ImGuiHarness::Frames(int n) {
  for (int i = 0; i < n; ++i) RunFrame();
}

void ImGuiHarness::SetDeltaTime(float seconds) { ImGui::GetIO().DeltaTime = seconds; }

void ImGuiHarness::RunFrame() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Fonts added since the last frame (GUIContext::LoadFonts) are built here, as a renderer's
  // back end would.
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  // With no frame set, nothing runs and queued input waits until a frame is set.
  if (frame_) frame_();
}

const HarnessItem* ImGuiHarness::Find(std::string_view query) const {
  // A label that itself holds '/' ("Forward / Back Directional Scale") is found by its whole text.
  for (const HarnessItem& item : TheRecorder().items) {
    if (item.label == query) return &item;
  }
  const std::vector<std::string_view> parts = SplitPath(query);
  const HarnessItem* fallback = nullptr;
  // A match whose label equals the last part exactly wins at once. Otherwise the first partial
  // match in frame order is kept: with items "Save##curve" then "Save", the query "Save" returns
  // the second.
  for (const HarnessItem& item : TheRecorder().items) {
    if (!LabelMatches(item.label, parts.back())) continue;
    if (parts.size() > 1) {
      const auto found = TheRecorder().labels.find(item.id);
      // Scopes are checked from the ID's recorded seed, with the last part already matched by the
      // item itself.
      if (found == TheRecorder().labels.end() || !ScopesMatch(found->second.seed, parts, parts.size() - 1)) continue;
    }
    if (item.label == parts.back()) return &item;
    if (fallback == nullptr) fallback = &item;
  }
  return fallback;
}

std::string ImGuiHarness::ItemsText() const {
  std::string text;
  for (const HarnessItem& item : TheRecorder().items) {
    if (!text.empty()) text += ", ";
    text += item.label.empty() ? std::to_string(item.id) : item.label;
  }
  return text;
}

// Adds a non-fatal failure that lists the frame's items and returns null, so the caller simply
// skips the input.
const HarnessItem* ImGuiHarness::Require(std::string_view query) {
  const HarnessItem* item = Find(query);
  if (item == nullptr) ADD_FAILURE() << "no item \"" << query << "\" in the last frame; items: " << ItemsText();
  return item;
}

void ImGuiHarness::MoveTo(ImVec2 position) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MousePos = position;
  // One frame at the new position lets hovering register before any press.
  RunFrame();
}

// Three frames: hover, press, release. ImGui sees the press and the release on separate frames, as
// a click needs.
void ImGuiHarness::ClickAt(ImVec2 position) {
  MoveTo(position);
  ImGui::GetIO().MouseDown[0] = true;
  RunFrame();
  ImGui::GetIO().MouseDown[0] = false;
  RunFrame();
}

void ImGuiHarness::Click(std::string_view query) {
  if (const HarnessItem* item = Require(query)) ClickAt(item->Center());
}

void ImGuiHarness::Drag(std::string_view query, ImVec2 delta) {
  const HarnessItem* item = Require(query);
  if (item == nullptr) return;
  const ImVec2 from = item->Center();
  MoveTo(from);
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDown[0] = true;
  RunFrame();
  // Four equal steps after the press; a delta of (100, 0) moves the mouse to x+25, x+50, x+75 and
  // x+100, one frame each, before the release.
  constexpr int kSteps = 4;
  for (int step = 1; step <= kSteps; ++step) {
    const float f = static_cast<float>(step) / kSteps;
    io.MousePos = ImVec2(from.x + delta.x * f, from.y + delta.y * f);
    RunFrame();
  }
  io.MouseDown[0] = false;
  RunFrame();
}

void ImGuiHarness::Type(std::string_view query, std::string_view text, bool pressEnter) {
  Click(query);
  ImGuiIO& io = ImGui::GetIO();
  // Ctrl+A first, so the typed text replaces what the field held.
  io.KeyCtrl = true;
  PressKey(ImGuiKey_A);
  io.KeyCtrl = false;
  // The string copy supplies the NUL terminator that a string_view may lack. The queued characters
  // are consumed by the next frame.
  io.AddInputCharactersUTF8(std::string(text).c_str());
  RunFrame();
  if (pressEnter) PressKey(ImGuiKey_Enter);
}

void ImGuiHarness::PressKey(ImGuiKey key) {
  ImGuiIO& io = ImGui::GetIO();
  // Held down for one frame and released on the next, so ImGui reports a single press.
  io.KeysDown[key] = true;
  RunFrame();
  io.KeysDown[key] = false;
  RunFrame();
}

}  // namespace vantrel::test_support
