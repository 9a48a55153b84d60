// GUIContext::DrawFrame through the headless harness: the blocking screens in their order, the
// tab bar and its pages' places, the AppState mirror's round trip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/gui/gui_context_fixture.h"
#include "test_support/gui/imgui_harness.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {
namespace {

using test_support::ImGuiHarness;

// Uses DrawnFrameFixture's ui, context and opened, the list of what the context asked the system
// to open.
class GuiFrameTest : public test_support::DrawnFrameFixture {};

// Two frames run after the click so the selected page has been drawn before its headers are looked
// for.
TEST_F(GuiFrameTest, DrawsTheFiveTabsWithTheSensorSettingsHeaders) {
  for (const char* tab : {"Vantrel/Overview", "Vantrel/VR Settings", "Vantrel/Sensor Settings",
                          "Vantrel/Appearance", "Vantrel/Support"}) {
    EXPECT_TRUE(ui.Exists(tab)) << tab << " in " << ui.ItemsText();
  }
  ui.Click("Vantrel/Sensor Settings");
  ui.Frames(2);
  for (const char* header : {"Curves", "Profiles", "Fitness", "Advanced"}) {
    EXPECT_TRUE(ui.Exists(header)) << header << " in " << ui.ItemsText();
  }
}

// Each case also turns on every condition below it, so a passing case shows it wins over them:
// another instance over old firmware, old firmware over otaState 3, otaState 2 over the tabs.
TEST_F(GuiFrameTest, BlockingScreensTakeTheFirstMatchingCase) {
  struct Case {
    const char* name;
    bool anotherInstance;
    bool firmwareTooOld;
    int otaState;
    const char* shown;
    const char* hidden;
  };
  const Case cases[] = {
      {"another instance over everything", true, true, 3,
       "Another instance of the Vantrel application is running.", "Open Web UI"},
      {"old firmware over the update screen", false, true, 3,
       "Your Vantrel sensor is not on the correct firmware version for this software update.", "Overview"},
      {"update screen instead of the tabs", false, false, 2, nullptr, "Overview"},
      {"tabs", false, false, 1, "Overview", "Another instance"},
  };
  // All cases run on the same context, each push replacing the last state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.SetAnotherInstanceRunning(c.anotherInstance);
    app_state::AppState state;
    state.firmwareTooOld = c.firmwareTooOld;
    state.otaState = c.otaState;
    context.PushAppState(state, {}, {});
    ui.Frames(1);
    // The update-screen case has no text to look for and checks only that the tabs are gone.
    if (c.shown != nullptr) {
      EXPECT_TRUE(ui.ShowsText(c.shown)) << ui.FrameText();
    }
    EXPECT_FALSE(ui.ShowsText(c.hidden)) << ui.FrameText();
  }
}

// The other-copy screen tells how to end that copy on this system, by its process id where the
// system shows it; the screen of a lock that cannot be used names the path and the mend.
TEST_F(GuiFrameTest, TheWaitingScreensSayHowToGoOn) {
  // holder is the other copy's process id; 0 is the case where the system shows none.
  struct Case {
    const char* name;
    long holder;
    std::vector<const char*> shown;
  };
  const Case cases[] = {
      {"holder shown", 4242,
       {"Another instance of the Vantrel application is running.", "system monitor", "ID 4242", "kill 4242",
        "This window starts Vantrel as soon as the other copy has closed."}},
      {"holder not shown", 0,
       {"Another instance of the Vantrel application is running.", "process \"Vantrel\" in your desktop's system monitor",
        "This window starts Vantrel as soon as the other copy has closed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.SetAnotherInstanceRunning(true, c.holder);
    ui.Frames(1);
    for (const char* text : c.shown) EXPECT_TRUE(ui.ShowsText(text)) << text << " in " << ui.FrameText();
    // Texts for other systems never appear, and a holder of 0 never turns into "kill 0".
    for (const char* text : {"Vantrel.exe", "Task Manager", "Ctrl-Alt-Delete", "kill 0"}) {
      EXPECT_FALSE(ui.ShowsText(text)) << ui.FrameText();
    }
  }
  // Clearing the other-copy flag first lets the start-problem screen be the one drawn.
  context.SetAnotherInstanceRunning(false);
  context.SetStartProblem("Vantrel cannot make sure that no other copy of it is running, so it does not start.",
                          "/x/app_instance.lock: Permission denied. Once no copy of Vantrel runs, remove it.");
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("/x/app_instance.lock: Permission denied.")) << ui.FrameText();
  // The start-problem screen hides the tabs; passing empty texts clears it and the tabs return.
  EXPECT_FALSE(ui.Exists("Vantrel/Overview"));
  context.SetStartProblem({}, {});
  ui.Frames(1);
  EXPECT_TRUE(ui.Exists("Vantrel/Overview"));
}

TEST_F(GuiFrameTest, OldFirmwareButtonOpensTheSensorsWebPage) {
  app_state::AppState state;
  state.firmwareTooOld = true;
  context.PushAppState(state, {}, {});
  ui.Frames(1);
  const auto* button = ui.Find("Open Web UI");
  ASSERT_NE(button, nullptr) << ui.ItemsText();
  // 300 px at this fixture's scale; the assets test sees 450 at scale 1.5.
  EXPECT_FLOAT_EQ(button->rect.GetWidth(), 300.0f);
  ui.Click("Open Web UI");
  ASSERT_EQ(opened.size(), 1u);
  // rfind from position 0 checks only that the opened address begins with http.
  EXPECT_EQ(opened[0].rfind("http", 0), 0u);
}

// Drawing must not alter the pushed state: pulling after a frame gives back exactly what was
// pushed.
TEST_F(GuiFrameTest, FrameWritesItsAppStateBackAndKeepsTheClientThreadsPush) {
  app_state::AppState pushed;
  pushed.deviceState = 4;
  // strncpy bounded by the field's size keeps the copy inside it; "3.1.0" is short enough to stay
  // terminated.
  std::strncpy(pushed.firmwareVersion, "3.1.0", sizeof pushed.firmwareVersion);
  context.PushAppState(pushed, {}, {});
  ui.Frames(1);
  app_state::AppState pulled;
  context.PullAppState(pulled);
  EXPECT_TRUE(pulled == pushed);
}

TEST_F(GuiFrameTest, GatheringScreenHidesTheTabsUntilTheWorkerHasFinished) {
  // Requested but not yet gathered is what selects the gathering screen.
  context.gatherRequested = true;
  context.logsGathered = false;
  ui.Frames(1);
  // No worker runs: the first frame joins, opens the support folder and the bug-report page.
  EXPECT_TRUE(ui.ShowsText("Gathering debug logs, please wait..."));
  EXPECT_FALSE(ui.Exists("Vantrel/Overview"));
  EXPECT_FALSE(context.gatherRequested);
  EXPECT_TRUE(context.logsGathered);
  // Two things are opened, the support folder first.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], GetSupportFolder().string());
  // On the next frame the tabs are back.
  ui.Frames(1);
  EXPECT_TRUE(ui.Exists("Vantrel/Overview"));
}

// Closing with a finished session this computer could not write (here its data folder is a
// file): the saving screen says the disk refuses it; then the notice says what is lost, and
// "Close Now" lets the window go.
TEST_F(GuiFrameTest, TheClosingWindowSaysWhatTheDiskRefused) {
  // The journal's folder is replaced by a file of the same name, so writing under it fails with
  // "Not a directory".
  const std::filesystem::path data = data_manager::WriteJournal::DefaultPath().parent_path();
  std::filesystem::remove_all(data);
  { std::ofstream(data) << "not a folder"; }
  data_manager::FitnessSessionData session;
  session.duration = 60;
  // The save call still succeeds; the disk error appears later, so the test waits until
  // GetUnsavedWork gives a reason.
  ASSERT_TRUE(context.dataManager.SaveFitnessSession(0, session));
  ASSERT_TRUE(test_support::WaitUntil([&] { return !context.dataManager.GetUnsavedWork().why.empty(); }));
  // Closing draws the saving screen with the disk's reason and without saying the data is kept.
  context.closing = true;
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Saving before closing, please wait...")) << ui.FrameText();
  EXPECT_TRUE(ui.ShowsText("could not write to its disk what is not yet saved on the sensor (Not a directory)"))
      << ui.FrameText();
  EXPECT_FALSE(ui.ShowsText("is kept on this computer")) << ui.FrameText();

  context.unsavedNotice = true;
  // The end lies 30 s ahead so the countdown still has time left during the frame.
  context.unsavedNoticeEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  ui.Frames(1);
  for (const char* part : {"Not everything could be saved before closing.",
                           "1 finished session could not be written to this computer's disk (Not a directory). It is "
                           "lost when the program closes.",
                           "Otherwise it closes in"}) {
    EXPECT_TRUE(ui.ShowsText(part)) << part << " in\n" << ui.FrameText();
  }
  EXPECT_FALSE(context.unsavedAcknowledged);
  // The click sets the acknowledgement, which was false just before.
  ui.Click("Close Now##unsaved");
  EXPECT_TRUE(context.unsavedAcknowledged);
  // Removes the file so later tests can create the data folder again.
  std::filesystem::remove(data);
}

// The size is the nearest of 16, 20, 24 and 32 to 20 × scale: 1.25 gives 25, nearest 24; 1.5 gives
// 30, nearest 32; 0.9 gives 18 and 1.1 gives 22, ties that go to 16 and 20.
TEST(QuestionIconSize, NearestOfTheFourSizesSmallerOnATie) {
  const std::pair<float, int> cases[] = {{1.0f, 20}, {1.25f, 24}, {1.5f, 32}, {0.9f, 16}, {1.1f, 20}};
  for (const auto& [scale, size] : cases) EXPECT_EQ(QuestionIconSize(scale), size) << scale;
  EXPECT_EQ(QuestionIconSize(1.4f), 24) << "28: between 24 and 32, a tie goes to the smaller";
}

}  // namespace
}  // namespace vantrel::gui

namespace vantrel::gui {
namespace {

// Frames whose pages edit nothing leave the settings file alone (it is not rewritten per frame).
TEST(GuiFrameConfig, UnchangedFramesDoNotRewriteTheSettingsFile) {
  test_support::TempAppData appData;
  config::ClientConfigManager config;
  GUIContext context{nullptr};
  context.dpiScale = 1.0f;
  // Removed first, so any write by the frames would make the file exist again.
  const auto file = test_support::TempAppData::VantrelFolder() / "config" / "app_config.json";
  std::filesystem::remove(file);
  ImGuiHarness ui;
  ui.SetFrame([&] { context.DrawFrame(config); });
  // Three frames with no edits must leave the file absent.
  ui.Frames(3);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace vantrel::gui
