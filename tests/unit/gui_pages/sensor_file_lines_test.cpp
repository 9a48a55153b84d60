// The Curves, Profiles and Fitness sections each name their sensor file when it cannot be
// loaded, with what the user can do.
#include <string>
#include <string_view>
#include <utility>

#include "page_fixture.h"
#include "test_support/gui/gui_context_fixture.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/data_frame.h"

namespace vantrel::gui {
namespace {

class SensorFileLinesTest : public PageFixture {};

TEST_F(SensorFileLinesTest, EachSectionNamesItsFileAndWhatToDo) {
  const std::string damaged = "[{";
  context.dataManager.OnCurvesFile(&damaged);
  context.dataManager.OnProfilesFile(nullptr);  // a read that failed
  context.dataManager.OnActivityLogFile(&damaged);
  data_frame::JoystickFrame joystick{};

  Show([&] { context.DrawCurvesSection(true, joystick); });
  EXPECT_TRUE(ui.ShowsText("Curves.txt on the sensor is damaged"));
  EXPECT_TRUE(ui.ShowsText("Reconnect the sensor to read it again."));
  EXPECT_FALSE(ui.ShowsText("Profiles.txt"));

  Show([&] { context.DrawProfilesSection(); });
  EXPECT_TRUE(ui.ShowsText("Profiles.txt could not be read from the sensor"));
  EXPECT_FALSE(ui.ShowsText("Curves.txt"));

  Show([&] { context.DrawFitnessSection(config, true); });
  EXPECT_TRUE(ui.ShowsText("ActivityLog.txt on the sensor is damaged"));

  const std::string good = R"([{"curvename":"Walk"}])";
  context.dataManager.OnCurvesFile(&good);
  Show([&] { context.DrawCurvesSection(true, joystick); });
  EXPECT_FALSE(ui.ShowsText("Curves.txt"));
}

// In the whole window at its default size, each line wraps within the window instead of running
// past its right edge.
class SensorFileLinesInTheWindowTest : public test_support::DrawnFrameFixture {
 protected:
  const test_support::DrawnText* Drawn(std::string_view text) const {
    for (const auto& drawn : ui.FrameTexts()) {
      if (drawn.text.find(text) != std::string::npos) return &drawn;
    }
    return nullptr;
  }
};

TEST_F(SensorFileLinesInTheWindowTest, EachLineWrapsWithinTheDefaultWindow) {
  const std::string damaged = "[{";
  context.dataManager.OnCurvesFile(&damaged);
  context.dataManager.OnProfilesFile(&damaged);
  context.dataManager.OnActivityLogFile(&damaged);
  context.LoadFonts(FONT_FILE);  // the program's font size (the default face here: no fonts folder)
  ui.Frames(1);
  ui.Click("Vantrel/Sensor Settings");
  ui.Frames(2);
  const float right = ImGui::GetIO().DisplaySize.x;
  // Each section's line is at its top: the sections above it are closed to bring it into view.
  for (const auto& [file, header] : {std::pair{"Curves.txt", "Curves"}, std::pair{"Profiles.txt", "Profiles"},
                                     std::pair{"ActivityLog.txt", "Fitness"}}) {
    const auto* line = Drawn(std::string(file) + " on the sensor is damaged");
    ASSERT_NE(line, nullptr) << file << " in\n" << ui.FrameText();
    EXPECT_LE(line->rect.Max.x, right) << file;
    EXPECT_GT(line->rect.GetHeight(), 1.5f * ImGui::GetTextLineHeight()) << file << ": wrapped onto more lines";
    ui.Click(header);
    ui.Frames(2);
  }
}

}  // namespace
}  // namespace vantrel::gui
