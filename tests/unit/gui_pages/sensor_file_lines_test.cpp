// The Curves, Profiles and Fitness sections each name their sensor file when it cannot be
// loaded, with what the user can do.
#include <string>

#include "page_fixture.h"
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

}  // namespace
}  // namespace vantrel::gui
