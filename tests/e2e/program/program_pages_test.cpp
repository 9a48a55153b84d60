// The real program's pages through real pointer input under Xvfb: the pointer is warped onto
// each tab (no raw device motion, as with remote desktops) and clicked with press and release at
// once (a quick tap); each page is saved as a test artifact and must differ from the one before.
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "program_rig.h"

namespace vantrel::e2e {
namespace {

// Rows below the tab bar: what a page draws.
constexpr int kContentTop = 76;
// A page or section switch redraws far more than this many pixels; a live value does not.
constexpr size_t kSwitchedPixels = 3000;

class ProgramPagesTest : public ProgramRig {
 protected:
  // The window once it shows the tabs with the sensor connected. Frames reach the driver's
  // channel before the window may have drawn its first page.
  void OpenWindow() {
    window_ = StartUntilStreaming(x_);
    ASSERT_TRUE(window_);
    const auto drawn = DrawnWindow(x_, *window_);
    ASSERT_TRUE(drawn && drawn->DistinctColours() > kBlankColours);
    scale_ = static_cast<float>(drawn->width) / 970.0f;
    shot_ = Settled();
    ASSERT_TRUE(shot_);
  }

  // Captures until two captures in a row agree (the page has laid out), at most a second; pages
  // with live values never agree and give the last one.
  std::optional<x11_capture::Image> Settled() {
    std::optional<x11_capture::Image> last = x_.Capture(*window_);
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (last && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(30ms);
      auto next = x_.Capture(*window_);
      if (!next) break;
      const bool same = next->DifferingPixels(*last) == 0;
      last = std::move(next);
      if (same) break;
    }
    return last;
  }

  // Clicks at (x, y) of the 970 x 725 layout, waits for the page to change, saves it as `name`.
  void ClickAndSave(const char* name, float x, float y) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(shot_);
    const int px = static_cast<int>(std::lround(x * scale_));
    const int py = static_cast<int>(std::lround(y * scale_));
    ASSERT_TRUE(x_.WarpPointer(*window_, px, py));
    // The hover colour shows first, so it is not mistaken for the click's effect.
    x_.WaitForChange(*window_, *shot_, 0, 0, shot_->height, 500ms);
    const auto hovered = Settled();
    ASSERT_TRUE(hovered);
    ASSERT_TRUE(x_.Click(1));
    const int top = static_cast<int>(kContentTop * scale_);
    auto changed = x_.WaitForChange(*window_, *hovered, kSwitchedPixels, top, hovered->height, 30s);
    ASSERT_TRUE(changed);
    ASSERT_GT(changed->DifferingPixels(*hovered, top, hovered->height), kSwitchedPixels)
        << "the click did not switch the page";
    auto page = Settled();
    ASSERT_TRUE(page);
    const auto file = ArtifactFolder() / (std::string(name) + ".png");
    EXPECT_TRUE(x11_capture::SavePng(*page, file)) << file;
    EXPECT_GT(page->DistinctColours(), kBlankColours) << "a blank window";
    EXPECT_GT(page->DifferingPixels(*shot_, top, page->height), kSwitchedPixels) << "same as the page before";
    shot_ = std::move(page);
  }

  // Clicks at (x, y) of the 970 x 725 layout and waits until the window changed and settled.
  void ClickAt(float x, float y) {
    ASSERT_TRUE(shot_);
    ASSERT_TRUE(x_.WarpPointer(*window_, static_cast<int>(std::lround(x * scale_)),
                               static_cast<int>(std::lround(y * scale_))));
    x_.WaitForChange(*window_, *shot_, 0, 0, shot_->height, 500ms);
    const auto hovered = Settled();
    ASSERT_TRUE(hovered);
    ASSERT_TRUE(x_.Click(1));
    ASSERT_TRUE(x_.WaitForChange(*window_, *hovered, kSwitchedPixels / 10, 0, hovered->height, 30s));
    shot_ = Settled();
    ASSERT_TRUE(shot_);
  }

  // Captures until the title image's square shows the image (20 s at most); shot_ is the last
  // capture.
  bool TitleShows() {
    return test_support::WaitUntil(
        [&] {
          auto shot = x_.Capture(*window_);
          if (!shot) return false;
          shot_ = std::move(shot);
          return TitleColours() > kBlankColours;
        },
        20s, 50ms);
  }

  // Colours in the title image's square at the window's top right (one: the bare background).
  size_t TitleColours() const {
    std::set<uint32_t> colours;
    const int size = static_cast<int>(60 * scale_);
    for (int y = 0; y < size + static_cast<int>(8 * scale_); ++y) {
      for (int x = shot_->width - size - static_cast<int>(12 * scale_); x < shot_->width; ++x) {
        colours.insert(shot_->Rgb(x, y));
      }
    }
    return colours.size();
  }

  x11_capture::X11Session x_{xvfb_.Display()};
  std::optional<unsigned long> window_;
  std::optional<x11_capture::Image> shot_;
  float scale_ = 1.0f;
};

TEST_F(ProgramPagesTest, EveryTabSwitchesOnAClickAndEveryPageIsSaved) {
  OpenWindow();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(x11_capture::SavePng(*shot_, ArtifactFolder() / "page_overview_start.png"));
  constexpr float kTabs = 59.0f;
  struct Step {
    const char* name;
    float x;
    float y;
  };
  const Step steps[] = {
      {"page_vr_settings", 140.0f, kTabs},
      {"page_sensor_settings_curves", 259.0f, kTabs},
      // Sensor Settings' headers: Curves, Profiles and Fitness closed one by one, Advanced opened.
      {"page_sensor_settings_profiles", 300.0f, 89.0f},
      {"page_sensor_settings_fitness", 300.0f, 119.0f},
      {"page_sensor_settings_headers", 300.0f, 149.0f},
      {"page_sensor_settings_advanced", 300.0f, 179.0f},
      {"page_appearance", 378.0f, kTabs},
      {"page_support", 467.0f, kTabs},
      {"page_overview", 47.0f, kTabs},
      // Back to a page seen before: the tab bar keeps switching.
      {"page_vr_settings_again", 140.0f, kTabs},
  };
  for (const Step& step : steps) {
    ClickAndSave(step.name, step.x, step.y);
    if (HasFatalFailure()) return;
  }
}

TEST_F(ProgramPagesTest, TheTitleImageStaysThroughEveryThemeChange) {
  OpenWindow();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(TitleShows()) << "no title image at the start";
  ClickAt(378.0f, 59.0f);  // Appearance
  ASSERT_FALSE(HasFatalFailure());
  // The theme list's rows below the "Select Theme" combo.
  constexpr float kCombo[] = {130.0f, 93.0f};
  struct Pick {
    const char* name;
    float y;
  };
  const Pick picks[] = {{"Halloween", 196.0f},   {"Default", 148.0f},   {"Christmas", 220.0f},
                        {"Thanksgiving", 172.0f}, {"Valentine", 244.0f}, {"Default", 148.0f},
                        {"St. Patrick's Day", 268.0f}, {"Default", 148.0f}};
  int pickNumber = 0;
  for (const Pick& pick : picks) {
    SCOPED_TRACE(std::to_string(++pickNumber) + ": " + pick.name);
    ClickAt(kCombo[0], kCombo[1]);
    ClickAt(60.0f, pick.y);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(TitleShows()) << "the title image vanished";
    EXPECT_EQ(ProgramLog().find("Failed to load asset"), std::string::npos) << ProgramLog();
    if (HasFailure()) {
      x11_capture::SavePng(*shot_, ArtifactFolder() / "theme_change_failed.png");
      return;
    }
  }
  EXPECT_TRUE(x11_capture::SavePng(*shot_, ArtifactFolder() / "page_appearance_after_themes.png"));
}

}  // namespace
}  // namespace vantrel::e2e
