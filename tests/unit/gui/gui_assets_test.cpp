// GUIContext's style at a display scale, its image assets through a texture loader, the help
// marker, and what is logged when fonts, images or the loader are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support/gui/imgui_harness.h"
#include "test_support/temp_app_data.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
namespace {

using test_support::ImGuiHarness;
using test_support::TempAppData;

// Hands out numbered handles for the files it is told exist; records releases.
class FakeTextureLoader : public TextureLoader {
 public:
  // Keyed by bare file name, since LoadTexture looks up only the path's last component; a name not
  // listed makes the load return nullptr.
  std::map<std::string, std::pair<int, int>> files;  // file name -> size
  // Every request in order, found or not; the first entry shows which question icon size was
  // chosen.
  std::vector<std::string> asked;
  std::vector<void*> released;
  void* LoadTexture(const std::filesystem::path& file, int* width, int* height) override {
    asked.push_back(file.filename().string());
    const auto found = files.find(file.filename().string());
    if (found == files.end()) return nullptr;
    *width = found->second.first;
    *height = found->second.second;
    // The handle is the number of requests so far, so each loaded texture gets a distinct non-null
    // value; the third request, if found, gets handle 3.
    return reinterpret_cast<void*>(asked.size());
  }
  // Kept so a test can count how many textures were handed back.
  void ReleaseTexture(void* handle) override { released.push_back(handle); }
  // Records each image's rectangle for size and position checks.
  void DrawImage(void*, ImVec2 min, ImVec2 max) override { drawn.emplace_back(min, max); }
  std::vector<std::pair<ImVec2, ImVec2>> drawn;
};

class GuiAssetsTest : public ::testing::Test {
 protected:
  // Returns only what was logged after offset start, so entries from earlier tests sharing the log
  // file don't match.
  std::string LogSince(size_t start) const { return TempAppData::ReadAppLog().substr(start); }

  TempAppData appData;
  GUIContext context{nullptr};
  std::shared_ptr<FakeTextureLoader> loader = std::make_shared<FakeTextureLoader>();
};

// Base values times 1.5: rounding 10 becomes 15, font size 20 becomes 30, and the old-firmware
// button, 300 wide at scale 1, becomes 450.
TEST_F(GuiAssetsTest, ScaleOneAndAHalfScalesStyleFontIconAndButtons) {
  ImGuiHarness ui;
  context.SetDpiScale(1.5f);
  // Read before ApplyStyle so the expectation compares against the unscaled padding.
  const float padding = ImGui::GetStyle().WindowPadding.x;
  context.ApplyStyle();
  const ImGuiStyle& style = ImGui::GetStyle();
  for (float rounding : {style.WindowRounding, style.FrameRounding, style.TabRounding, style.GrabRounding,
                         style.PopupRounding}) {
    EXPECT_FLOAT_EQ(rounding, 15.0f);
  }
  EXPECT_FLOAT_EQ(style.WindowPadding.x, padding * 1.5f);

  context.SetTextureLoader(loader);
  context.LoadAssets();
  // QuestionIconSize(1.5) is 32, so the 32-pixel icon is the first file asked for.
  EXPECT_EQ(loader->asked.front(), "question_32.png");

  config::ClientConfigManager config;
  app_state::AppState state;
  // Old firmware brings up the screen that holds the Open Web UI button.
  state.firmwareTooOld = true;
  context.PushAppState(state, {}, {});
  ui.SetFrame([&] { context.DrawFrame(config); });
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 30.0f) << "base size 20 at scale 1.5";
  ASSERT_TRUE(ui.Exists("Open Web UI")) << ui.ItemsText();
  EXPECT_FLOAT_EQ(ui.Find("Open Web UI")->rect.GetWidth(), 450.0f);
}

// Only the ready and error icons exist: each missing file is logged by name, loaded ones are not,
// and the missing ones keep null handles.
TEST_F(GuiAssetsTest, MissingFontAndImagesAreLoggedAndTheOthersStillLoad) {
  ImGuiHarness ui;
  context.SetDpiScale(1.0f);
  loader->files = {{"status_ready.png", {64, 64}}, {"status_error.png", {64, 64}}};
  const size_t start = TempAppData::ReadAppLog().size();
  context.LoadFonts("Roboto-Medium.ttf");  // no fonts folder beside the test program
  context.SetTextureLoader(loader);
  context.LoadAssets();
  const std::string log = LogSince(start);
  EXPECT_NE(log.find("Font not found: "), std::string::npos) << log;
  EXPECT_NE(log.find("using default"), std::string::npos);
  EXPECT_NE(log.find("Failed to load asset "), std::string::npos);
  // At scale 1 the question icon is the 20-pixel file, which is not in the loader's list.
  EXPECT_NE(log.find("question_20.png"), std::string::npos);
  for (const char* missing : {"status_unknown.png", "status_offline.png", "status_starting.png"}) {
    EXPECT_NE(log.find(std::string("Failed to load status icon ") ), std::string::npos);
    EXPECT_NE(log.find(missing), std::string::npos) << missing;
  }
  EXPECT_EQ(log.find("status_ready.png"), std::string::npos);
  EXPECT_EQ(context.questionIcon.handle, nullptr);
  EXPECT_NE(context.statusIcons[StatusReady].handle, nullptr);
  EXPECT_EQ(context.statusIcons[StatusReady].width, 64);
  EXPECT_NE(context.statusIcons[StatusError].handle, nullptr);
  EXPECT_EQ(context.statusIcons[StatusUnknown].handle, nullptr);

  // The help marker without its icon draws "(?)".
  ui.SetWidgets([&] {
    ImGui::TextUnformatted("Setting");
    context.HelpMarker("Help text");
  });
  // Without the icon's handle the marker falls back to the text "(?)".
  EXPECT_TRUE(ui.ShowsText("(?)"));

  context.ReleaseTextures();
  // Null handles are not released, so the two loaded icons give two releases.
  EXPECT_EQ(loader->released.size(), 2u) << "only the textures that were set";
  EXPECT_EQ(context.statusIcons[StatusReady].handle, nullptr);
}

// LoadAssets and ApplyConfig each log their own message; the two differ only in case, and both
// exact texts are expected.
TEST_F(GuiAssetsTest, WithoutATextureLoaderNothingLoadsAndBothTextsAreLogged) {
  ImGuiHarness ui;
  const size_t start = TempAppData::ReadAppLog().size();
  context.LoadAssets();
  config::ClientConfigManager config;
  context.ApplyConfig(config);
  const std::string log = LogSince(start);
  EXPECT_NE(log.find("No Texture Loader, cannot load assets!"), std::string::npos) << log;
  EXPECT_NE(log.find("No texture loader, cannot load assets!"), std::string::npos) << log;
}

// At scale 1 the marker sits 10 px after the last item, spans the 20-px icon plus a 10-px gap, and
// its tooltip wraps at 70 font sizes.
TEST_F(GuiAssetsTest, HelpMarkerTooltipWrapsAtSeventyFontSizes) {
  ImGuiHarness ui;
  context.SetDpiScale(1.0f);
  loader->files = {{"question_20.png", {20, 20}}};
  context.SetTextureLoader(loader);
  context.LoadAssets();
  std::string longHelp;
  // 600 words run far past one line, so the tooltip's content should come close to the wrap width;
  // 100 px allows for where the last line breaks.
  for (int i = 0; i < 600; ++i) longHelp += "word ";
  ImVec2 markerMin;
  ImVec2 markerMax;
  ImVec2 settingMax;
  ui.SetWidgets([&] {
    ImGui::TextUnformatted("Setting");
    settingMax = ImGui::GetItemRectMax();
    context.HelpMarker(longHelp);
    markerMin = ImGui::GetItemRectMin();
    markerMax = ImGui::GetItemRectMax();
  });
  EXPECT_FLOAT_EQ(markerMin.x, std::floor(settingMax.x + 10.0f)) << "10 x s after the last item";
  EXPECT_FLOAT_EQ(markerMax.x - markerMin.x, 20.0f + 10.0f) << "icon plus the gap";
  // Hovers 5 px inside the marker at its vertical middle; one frame lets the tooltip open.
  ui.MoveTo(ImVec2(markerMin.x + 5.0f, (markerMin.y + markerMax.y) * 0.5f));
  ui.Frames(1);
  ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  const float wrap = 70.0f * ImGui::GetFontSize();
  EXPECT_LE(tooltip->ContentSize.x, wrap);
  EXPECT_GT(tooltip->ContentSize.x, wrap - 100.0f) << "a long text fills the wrap width";
}

// The window is kept short so the page shows a vertical scrollbar; the title image must end inside
// InnerRect, left of it, and is drawn 60 px wide.
TEST_F(GuiAssetsTest, TitleImageStaysLeftOfTheScrollbar) {
  ImGuiHarness ui(ImVec2(970.0f, 300.0f));  // short enough for VR Settings to scroll
  context.SetDpiScale(1.0f);
  // Every theme's title image exists, so the test holds whichever theme the config picks.
  for (int theme = 0; theme < 16; ++theme) loader->files[SeasonalTitleImageFile(theme)] = {128, 128};
  context.SetTextureLoader(loader);
  config::ClientConfigManager config;
  context.ApplyConfig(config);  // loads the title image
  ui.SetFrame([&] { context.DrawFrame(config); });
  ui.Click("Vantrel/VR Settings");
  ui.Frames(2);
  ImGuiWindow* window = ImGui::FindWindowByName(kMainWindowName);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->ScrollbarY);
  ASSERT_FALSE(loader->drawn.empty());
  const auto [min, max] = loader->drawn.back();
  EXPECT_LE(max.x, window->InnerRect.Max.x);
  EXPECT_FLOAT_EQ(max.x - min.x, 60.0f);
}

}  // namespace
}  // namespace vantrel::gui
