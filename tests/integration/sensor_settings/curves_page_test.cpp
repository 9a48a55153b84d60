// The Curves section against the data manager and the stand-in sensor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sensor_settings_rig.h"
#include "test_support/case_name.h"
#include "vantrel/common/enums.h"
#include "vantrel/data_manager/record_fields.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
namespace {

using data_manager::SyncState;

// Fixture that draws only the Curves section with the rig's joystick_. Max Pulses is named in the
// extra list given to Show.
class CurvesPage : public SensorSettingsRig {
 protected:
  void Open(sensor_sim::EngineOptions options = {}) {
    ASSERT_NO_FATAL_FAILURE(Start(std::move(options)));
    Show([this] { context_->DrawCurvesSection(Dm().SupportsReverseMode(), joystick_); }, {"Max Pulses"});
    ui_.Frames(2);
  }
  // Returns the data manager's local (edited) curve, which is what the widgets change before
  // anything is saved.
  QV_API::CurveData Local() { return Dm().GetLocalCurve(); }
};

// With reverse mode supported, the plot keeps room for a negative side. That puts the first inner
// point at 7/12 of the sprint line's width; without reverse mode it sits at 1/6.
TEST_F(CurvesPage, ShowsTheSensorsCurveWithTheNegativeSideForReverseMode) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const test_support::HarnessItem* line = ui_.Find("##sprintline");
  const test_support::HarnessItem* point = ui_.Find("##point3");
  ASSERT_TRUE(line != nullptr && point != nullptr) << ui_.ItemsText();
  // The point's horizontal place is measured from the sprint line's left edge and divided by its
  // width, within 0.02.
  EXPECT_NEAR((point->Center().x - line->rect.Min.x) / line->rect.GetWidth(), 7.0 / 12.0, 0.02);
  EXPECT_TRUE(ui_.Exists("Overwrite")) << ui_.ItemsText();
  EXPECT_TRUE(ui_.Exists("##switchcurve"));
  EXPECT_TRUE(ui_.Exists("##point3"));
  EXPECT_TRUE(ui_.ShowsText("LS/L3")) << ui_.FrameText();
  EXPECT_TRUE(ui_.ShowsText("Full Speed"));
}

// A named Max Pulses input. `typed` is the text entered, `stored` is the expected maxpulses, and
// `bound` is the expected upper end of the slider afterwards.
struct MaxPulsesCase {
  const char* name;
  const char* typed;
  float stored;
  float bound;
};

class MaxPulsesCases : public CurvesPage, public testing::WithParamInterface<MaxPulsesCase> {};

// Each typed value is clamped on entry, and the slider end rises to a stored value above it. For
// example, "150" is cut to 100 and the end moves to 100. "0" becomes 0.1 and the end stays at 20.
// "12.5" is kept and the end stays at 20. "35" is kept and the end moves to 35.
TEST_P(MaxPulsesCases, TypedValuesAreClampedAndRaiseTheSliderEnd) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Type("Max Pulses", GetParam().typed);
  ui_.Frames(2);
  EXPECT_FLOAT_EQ(Local().maxpulses, GetParam().stored);
  EXPECT_FLOAT_EQ(context_->maxPulsesSliderBound, GetParam().bound);
  EXPECT_EQ(Dm().GetCurveState(), SyncState::Modified);
}

INSTANTIATE_TEST_SUITE_P(Curves, MaxPulsesCases,
                         testing::Values(MaxPulsesCase{"above_the_limit", "150", 100.0f, 100.0f},
                                         MaxPulsesCase{"zero", "0", 0.1f, 20.0f},
                                         MaxPulsesCase{"within_the_slider", "12.5", 12.5f, 20.0f},
                                         MaxPulsesCase{"above_the_slider", "35", 35.0f, 35.0f}),
                         test_support::CaseName{});

// A drag 2000 px below the plot clamps y1 at 0. A drag 2000 px above clamps the sprint threshold
// at 32767. The other points are left unchanged.
TEST_F(CurvesPage, DragsClampPointsAndLinesToTheJoystickRange) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Drag("##point3", ImVec2(0.0f, 2000.0f));  // the first inner point, far below the plot
  EXPECT_EQ(Local().y1, 0);
  ui_.Drag("##sprintline", ImVec2(0.0f, -2000.0f));
  EXPECT_EQ(Local().sprintthreshold, 32767);
  EXPECT_EQ(Local().y2, 17000) << "the other points stay";
  EXPECT_EQ(Dm().GetCurveState(), SyncState::Modified);
}

// A name not yet on the list turns Overwrite into Save New and disables Delete and Reset. A point
// is then raised and the curve saved as new. The set grows to 2, and both the sensor's active
// curve and Curves.txt carry the name and the new y2.
TEST_F(CurvesPage, ANewNameOffersSaveNewAndAnEditSaveReadBackRoundStoresIt) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Type("Curve Name", "Brisk");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.Exists("Save New")) << ui_.ItemsText();
  // Neither click is followed by a frame that opens a popup; the two asserts below check that
  // neither one did.
  ui_.Click("Delete##curve");
  ui_.Click("Reset##curve");
  EXPECT_FALSE(ui_.ShowsText("You are about to DELETE")) << "Delete is disabled for a new name";
  EXPECT_FALSE(ui_.ShowsText("has unsaved changes")) << "Reset is disabled for a new name";

  ui_.Drag("##point4", ImVec2(0.0f, -40.0f));
  const int32_t y2 = Local().y2;
  EXPECT_GT(y2, 17000);
  ui_.Click("Save New");
  ASSERT_TRUE(FramesUntil([&] { return Dm().IsAllDataReady() && Dm().GetCurveState() == SyncState::Synced; }));
  EXPECT_EQ(Dm().GetCurveCount(), 2u);
  EXPECT_TRUE(ui_.Exists("Overwrite"));
  const std::string active = sim_->Engine().ActiveCurveText();
  EXPECT_NE(active.find("Brisk"), std::string::npos) << active;
  EXPECT_NE(active.find(std::to_string(y2)), std::string::npos) << active;
  EXPECT_NE(SensorFile("Curves.txt").find("\"curvename\":\"Brisk\""), std::string::npos) << SensorFile("Curves.txt");
}

// A save whose record this computer cannot keep (here the data folder is a file) is not sent;
// the section's line says why and the edit stays to be saved again.
TEST_F(CurvesPage, ASaveThatCannotBeRecordedIsNotSentAndTheLineSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The journal's folder is deleted and a plain file is written at its path, so no record can be
  // created under it.
  const std::filesystem::path data = data_manager::WriteJournal::DefaultPath().parent_path();
  std::filesystem::remove_all(data);
  std::ofstream(data) << "not a folder";
  ui_.Type("Curve Name", "Brisk");
  ui_.Frames(1);
  ui_.Click("Save New");
  EXPECT_TRUE(FramesUntil([&] {
    return Dm().IsAllDataReady() && ui_.ShowsText("Saving Curves.txt was not sent: this computer could not keep a "
                                                  "record of it first (Not a directory). The sensor keeps its "
                                                  "previous copy until this computer can keep the record; then it "
                                                  "is sent.");
  })) << ui_.FrameText();
  ui_.Frames(1);  // drawn from the set as read again
  EXPECT_TRUE(ui_.Exists("Save New")) << ui_.ItemsText();
  EXPECT_EQ(data_manager::NameOf(Local()), "Brisk");
  // Nothing reached the sensor: no request starts with WRITE or with SET curve.
  for (const std::string& request : sim_->Engine().Requests()) {
    EXPECT_TRUE(request.rfind("WRITE", 0) != 0 && request.rfind("SET curve", 0) != 0) << request;
  }
  // Removes the file put in place of the folder.
  std::filesystem::remove(data);
}

// A comma is refused as it is typed. The hint is shown, the local name stays Default, and the
// curve stays Synced.
TEST_F(CurvesPage, ANameWithACommaIsRefusedAtTheFieldWithAHint) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Type("Curve Name", "Slow,Fast");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("Names cannot contain commas or line breaks.")) << ui_.FrameText();
  EXPECT_EQ(data_manager::NameOf(Local()), "Default");
  EXPECT_EQ(Dm().GetCurveState(), SyncState::Synced);
}

// With a single curve, Delete offers only OK, and OK closes the popup.
TEST_F(CurvesPage, TheOnlyCurveCannotBeDeleted) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Click("Delete##curve");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("You cannot delete the only curve!")) << ui_.FrameText();
  EXPECT_TRUE(ui_.Exists("OK##delcrv"));
  EXPECT_FALSE(ui_.Exists("Yes##delcrv"));
  ui_.Click("OK##delcrv");
  ui_.Frames(1);
  EXPECT_FALSE(ui_.ShowsText("You cannot delete the only curve!"));
}

// Choosing Off in the reverse-mode combo stores the value 4.
TEST_F(CurvesPage, ReverseModeOffIsShownAndStoredAsFour) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Click("##reversemode");
  ui_.Frames(1);
  ui_.Click("Off");
  ui_.Frames(1);
  EXPECT_EQ(Local().reversemode, 4);
  EXPECT_TRUE(ui_.ShowsText("Off"));
}

// With HW1, reverse mode reads Not Supported and the plot has no negative side. Linear Ramp is
// absent from the combo, and the stored value stays 3.
TEST_F(CurvesPage, TheFirstHardwareRevisionShowsNoReverseMode) {
  sensor_sim::EngineOptions options;
  options.identity.hardware_version = "HW1";
  ASSERT_NO_FATAL_FAILURE(Open(options));
  EXPECT_TRUE(ui_.ShowsText("Not Supported")) << ui_.FrameText();
  // No negative side: the first inner point stands at a sixth of the plot's width.
  const test_support::HarnessItem* line = ui_.Find("##sprintline");
  const test_support::HarnessItem* point = ui_.Find("##point3");
  ASSERT_TRUE(line != nullptr && point != nullptr) << ui_.ItemsText();
  EXPECT_NEAR((point->Center().x - line->rect.Min.x) / line->rect.GetWidth(), 1.0 / 6.0, 0.02);
  ui_.Click("##reversemode");
  ui_.Frames(1);
  EXPECT_FALSE(ui_.Exists("Linear Ramp"));
  EXPECT_EQ(Local().reversemode, 3);
}

TEST_F(CurvesPage, ImportTakesOnlyACheckedTextUnderANewName) {
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Attempt {
    const char* name;
    const char* text;
    const char* error;
  };
  // The refusals are checked in this order: an empty name, the name already taken (Default), text
  // that does not parse, and parseable text with one field set to 99999.
  const Attempt refused[] = {
      {"", "10000;false;3;8192;1;25000;1;2;3;4;5;0", "Name cannot be empty."},
      {"Default", "10000;false;3;8192;1;25000;1;2;3;4;5;0", "Curve name already in use."},
      {"Hill", "not a curve", "Invalid import string."},
      {"Hill", "10000;false;3;8192;1;25000;1;2;3;4;99999;0", "Invalid import string."},
  };
  ui_.Click("Import##curve");
  for (const Attempt& a : refused) {
    SCOPED_TRACE(a.error);
    ui_.Type("##importname", a.name, false);
    ui_.Type("##importstring", a.text, false);
    ui_.Click("Import##impcrv");
    ui_.Frames(1);
    EXPECT_TRUE(ui_.ShowsText(a.error)) << ui_.FrameText();
    // A refused import adds no curve and leaves the set Synced.
    EXPECT_EQ(Dm().GetCurveCount(), 1u);
    EXPECT_EQ(Dm().GetCurveState(), SyncState::Synced);
  }
  ui_.Type("##importname", "Hill", false);
  // The asserts below read the fourth field (64) as sprintbutton and the eleventh (5000) as y5.
  ui_.Type("##importstring", "9000;true;3;64;2;24000;1000;2000;3000;4000;5000;1", false);
  ui_.Click("Import##impcrv");
  ASSERT_TRUE(FramesUntil([&] { return Dm().IsAllDataReady() && Dm().GetCurveCount() == 2; }));
  const QV_API::CurveData hill = Local();
  EXPECT_EQ(data_manager::NameOf(hill), "Hill");
  EXPECT_FLOAT_EQ(hill.maxpulses, 6.0f) << "3 pulses a magnet, 2 magnets";
  EXPECT_EQ(hill.y5, 5000);
  EXPECT_EQ(hill.sprintbutton, 64);
  EXPECT_NE(sim_->Engine().ActiveCurveText().find("Hill"), std::string::npos);
}

// Share puts the active curve's text on the clipboard and shows Copied!. Five frames of 0.5 s each
// (2.5 s in all) hide it again.
TEST_F(CurvesPage, ShareCopiesTheCurvesTextToTheClipboard) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Click("Share##curve");
  ui_.Frames(1);
  ui_.Click("Copy##shrcrv");
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("Copied!"));
  // Twelve semicolon-separated fields in the same layout the Import test accepts.
  EXPECT_STREQ(ImGui::GetClipboardText(), "10000;false;3;8192;1;25000;14500;17000;18200;23000;26000;0");
  ui_.SetDeltaTime(0.5f);
  ui_.Frames(5);
  EXPECT_FALSE(ui_.ShowsText("Copied!")) << "shown for 2 s";
}

TEST_F(CurvesPage, CalibrationStoresTheSessionMaximumAsMaxPulses) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ui_.Click("Calibrate");
  ui_.Frames(1);
  ui_.Click("Update Curve");
  EXPECT_TRUE(ui_.ShowsText("How to calibrate:")) << "disabled while the maximum is 0";
  // On the Light theme's white popup the heading takes the theme's text colour, not white.
  ApplyColorTheme(1, static_cast<int>(SeasonalTheme::Default));
  ui_.Frames(1);
  const ImVec4* heading = ui_.TextColour("How to calibrate:");
  ASSERT_NE(heading, nullptr);
  // The heading's red channel matches the theme's text colour and is below 0.5, which means the
  // heading is dark.
  EXPECT_EQ(heading->x, ImGui::GetStyleColorVec4(ImGuiCol_Text).x);
  EXPECT_LT(heading->x, 0.5f);
  joystick_.value = 9.5f;
  ui_.Frames(1);
  joystick_.value = 4.0f;
  ui_.Frames(1);
  EXPECT_TRUE(ui_.ShowsText("9.5 Pulses")) << ui_.FrameText();
  ui_.Click("Update Curve");
  ui_.Frames(1);
  EXPECT_FLOAT_EQ(Local().maxpulses, 9.5f);
  EXPECT_FALSE(ui_.ShowsText("How to calibrate:"));
}

}  // namespace
}  // namespace vantrel::gui
