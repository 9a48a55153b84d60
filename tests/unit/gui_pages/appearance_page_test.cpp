// The Appearance page through the harness: theme choices applied at once with their title
// image, the Birthday lock by date, Automatic by date, the colour theme, no texture loader.
#include <ctime>

#include "page_fixture.h"
#include "test_support/log_count.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
namespace {

// Hands out a distinct handle per load and remembers the files and the releases.
class RecordingTextureLoader : public TextureLoader {
 public:
  // The handle is the number of loads so far, so the first load returns 1 and the second 2, and no
  // handle is ever null; every image reports 64 by 64.
  void* LoadTexture(const std::filesystem::path& file, int* width, int* height) override {
    loaded.push_back(file.filename().string());
    *width = 64;
    *height = 64;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(loaded.size()));
  }
  void ReleaseTexture(void* handle) override { released.push_back(handle); }
  void DrawImage(void*, ImVec2, ImVec2) override {}

  std::vector<std::string> loaded;
  std::vector<void*> released;
};

// Noon local time keeps the date on the same day when mktime applies the zone, and tm_isdst -1
// lets mktime decide daylight saving.
std::time_t LocalNoon(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class AppearancePageTest : public PageFixture {
 protected:
  // The loader must be installed before Show runs the first frame; the date is fixed to 1 May
  // 2026, when no holiday applies.
  AppearancePageTest() {
    context.textureLoader = loader;
    SetToday(2026, 5, 1);
    Show([this] { context.DrawAppearanceTab(config, state); });
  }
  // Replaces the page's clock with one that always returns that noon.
  void SetToday(int year, int month, int day) {
    const std::time_t now = LocalNoon(year, month, day);
    context.appearancePage.clock = [now] { return now; };
  }

  std::shared_ptr<RecordingTextureLoader> loader = std::make_shared<RecordingTextureLoader>();
};

// Halloween is index 3 and, when chosen, sets both the configured and the seasonal theme, loads
// its title image and restyles at once.
TEST_F(AppearancePageTest, ChoosingAHolidayAppliesItsLookAndTitleAtOnce) {
  Choose("Select Theme", "Halloween");
  EXPECT_EQ(config.theme, 3);
  EXPECT_EQ(context.seasonalTheme, 3);
  EXPECT_EQ(loader->loaded, std::vector<std::string>{"halloween_2025_head.png"});
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Button].x, 0.91f);
  EXPECT_FLOAT_EQ(AccentColor().z, 0.13f);

  Choose("Select Theme", "Default");
  EXPECT_EQ(loader->loaded.back(), "default_head.png");
  EXPECT_FLOAT_EQ(AccentColor().z, 0.85f);
  // The frame that picked it may still draw the Halloween title: released only once rendered.
  EXPECT_TRUE(loader->released.empty());
  // The Halloween image, handle 1 as the first load, is released only here, after the frame that
  // may still draw it.
  context.ReleaseRetiredTextures();
  EXPECT_EQ(loader->released, std::vector<void*>{reinterpret_cast<void*>(1)});
}

// On 3 September the Birthday entry, index 7, is locked: choosing it loads nothing and leaves the
// theme alone, and Automatic then resolves to 1. From 4 September it unlocks, and Automatic
// resolves to 7 with the year in the image name.
TEST_F(AppearancePageTest, BirthdayStaysLockedBeforeItsDate) {
  SetToday(2026, 9, 3);
  config.theme = 7;
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Birthday (locked)"));
  Choose("Select Theme", "Birthday (locked)");
  EXPECT_TRUE(loader->loaded.empty());
  EXPECT_EQ(config.theme, 7);
  ui.Click("Automatic");  // the list stays open after the disabled item
  ui.Frames(1);
  EXPECT_EQ(context.seasonalTheme, 1);  // September 3: no holiday yet

  SetToday(2026, 9, 4);
  Choose("Select Theme", "Birthday");
  EXPECT_EQ(config.theme, 7);
  EXPECT_EQ(context.seasonalTheme, 7);
  Choose("Select Theme", "Automatic");
  EXPECT_EQ(context.seasonalTheme, 7);
  EXPECT_EQ(loader->loaded.back(), "birthday_2026_head.png");
}

// Each case maps a date to the seasonal index Automatic must pick, for example 2 November 2025 to
// 3 and 1 June 2026 to 1. The theme is reset to 1 first so choosing Automatic is a change every
// time.
TEST_F(AppearancePageTest, AutomaticFollowsTheCalendar) {
  const struct {
    int year, month, day, resolved;
  } cases[] = {{2025, 11, 20, 2}, {2025, 11, 2, 3}, {2025, 12, 24, 4}, {2026, 2, 15, 5}, {2026, 3, 17, 6},
               {2026, 6, 1, 1}};
  for (const auto& c : cases) {
    SetToday(c.year, c.month, c.day);
    config.theme = 1;
    ui.Frames(1);
    Choose("Select Theme", "Automatic");
    EXPECT_EQ(config.theme, 0);
    EXPECT_EQ(context.seasonalTheme, c.resolved) << c.year << "-" << c.month << "-" << c.day;
  }
}

// Index 1 is Light with black text, index 0 is Dark.
TEST_F(AppearancePageTest, ColorThemeSwitchesTheStyle) {
  Choose("Color Theme", "Light");
  EXPECT_EQ(config.color_theme, 1);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 0.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.94f);
  Choose("Color Theme", "Dark");
  EXPECT_EQ(config.color_theme, 0);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.06f);
}

// The log is counted before and after because earlier tests write to it; the empty list must log
// at least 8 times and keep theme 1.
TEST_F(AppearancePageTest, WithoutATextureLoaderTheThemeListIsEmpty) {
  context.textureLoader.reset();
  const int before = test_support::CountInLog("No Texture Loader, cannot load assets!");
  ui.Click("Select Theme");
  ui.Frames(1);
  EXPECT_FALSE(ui.Exists("Halloween"));
  EXPECT_GE(test_support::CountInLog("No Texture Loader, cannot load assets!") - before, 8);
  EXPECT_EQ(config.theme, 1);
}

}  // namespace
}  // namespace vantrel::gui
