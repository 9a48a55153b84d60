// The update banner with its popup, the update screen of each state, and the Support page's
// conditional buttons, through the harness.
#include <cstring>

#include "page_fixture.h"
#include "test_support/wait_until.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/web_addresses.h"

namespace vantrel::gui {
namespace {

using app_state::OTAHandlerState;

class UpdateBannerTest : public PageFixture {
 protected:
  UpdateBannerTest() { Show([this] { context.DrawUpdateBanner(state); }); }
};

// deviceState 2 keeps Update Now disabled, so the click opens no popup.
TEST_F(UpdateBannerTest, UpdateNowIsDisabledUntilTheSensorIsConnected) {
  state.otaState = OTAHandlerState::Available;
  state.deviceState = 2;
  ui.Frames(1);
  ASSERT_TRUE(ui.ShowsText("A device update is available."));
  ui.Click("Update Now");
  ui.Frames(1);
  EXPECT_FALSE(ui.ShowsText("Changelog:"));
}

// With deviceState 4 the popup opens: Cancel closes it and keeps Available, while Update sets
// Requested and closes it.
TEST_F(UpdateBannerTest, PopupShowsTheChangelogAndOnlyUpdateRequestsIt) {
  state.otaState = OTAHandlerState::Available;
  state.deviceState = 4;
  ui.Frames(1);
  ui.Click("Update Now");
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Changelog:"));
  EXPECT_TRUE(ui.ShowsText("No changelog entries available."));
  ui.Click("Cancel##delcrv");
  ui.Frames(1);
  EXPECT_FALSE(ui.ShowsText("Changelog:"));
  EXPECT_EQ(state.otaState, OTAHandlerState::Available);

  ui.Click("Update Now");
  ui.Frames(1);
  ui.Click("Update##delcrv");
  ui.Frames(1);
  EXPECT_EQ(state.otaState, OTAHandlerState::Requested);
  EXPECT_FALSE(ui.ShowsText("Changelog:"));
}

// An outdated build shows a line and a web button in place of Update Now; the click lands in the
// fixture's `opened` list.
TEST_F(UpdateBannerTest, OutdatedBuildOffersTheWebInterfaceInstead) {
  state.firmwareShaCurrent = false;
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("A firmware update is available. Visit the Vantrel Web UI to install."));
  EXPECT_FALSE(ui.Exists("Update Now"));
  ui.Click("Open Web UI");
  EXPECT_EQ(opened, std::vector<std::string>{kSensorWebUiUrl});

  state.firmwareShaCurrent = true;
  ui.Frames(1);
  EXPECT_FALSE(ui.Exists("Open Web UI"));
  EXPECT_FALSE(ui.ShowsText("update is available"));
}

class UpdateScreenTest : public PageFixture {
 protected:
  UpdateScreenTest() { Show([this] { context.DrawDeviceUpdateScreen(state); }); }
};

// otaState is assigned as a plain int: 2 to 6 each have their own text, 0 and 7 share the
// invalid-state text, and only 6 has an OK button.
TEST_F(UpdateScreenTest, EachStateShowsItsText) {
  const std::pair<int, const char*> cases[] = {
      {2, "Device update requested, please wait..."},
      {3, "Downloading Vantrel device update"},
      {4, "Updating Vantrel Device"},
      {5, "Device is restarting, please wait..."},
      {6, "OTA Update Failed. Do you have an active internet connection?"},
      {7, "Vantrel device update in invalid state. Please contact support"},
      {0, "Vantrel device update in invalid state. Please contact support"},
  };
  for (const auto& [ota, text] : cases) {
    state.otaState = ota;
    ui.Frames(1);
    EXPECT_TRUE(ui.ShowsText(text)) << ota << ": " << ui.FrameText();
    EXPECT_EQ(ui.Exists("OK"), ota == 6) << ota;
  }
  // With the download at 1.0, the flashing screen shows both the finished download and the flash
  // percentage, 0.25 as 25%.
  state.otaState = 4;
  state.downloadProgress = 1.0f;
  state.flashProgress = 0.25f;
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Device software download complete"));
  EXPECT_TRUE(ui.ShowsText("25%")) << ui.FrameText();
}

// The chat and contact buttons keep the Failed state 6; Install Manually and OK set it to 0, and
// OK opens nothing.
TEST_F(UpdateScreenTest, FailureScreenHelpButtons) {
  struct Case {
    const char* button;
    const char* url;
    int otaAfter;
  };
  const Case cases[] = {{"Open Vantrel Discord", kCommunityChatUrl, 6},
                        {"Contact Support Team", kContactUrl, 6},
                        {"Install Manually", kSensorWebUiUrl, 0},
                        {"OK", nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    state.otaState = OTAHandlerState::Failed;
    // Cleared each pass so only this button's page is compared.
    opened.clear();
    ui.Frames(1);
    ui.Click(c.button);
    EXPECT_EQ(state.otaState, c.otaAfter);
    EXPECT_EQ(opened, c.url ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

class SupportPageTest : public PageFixture {
 protected:
  SupportPageTest() { Show([this] { context.DrawSupportTab(config, state); }); }
};

// Device Version appears only once firmwareVersion is filled in; Update Device does nothing in
// state None and moves Available to Requested, even without a sensor.
TEST_F(SupportPageTest, VersionsAndTheDirectUpdate) {
  EXPECT_TRUE(ui.ShowsText(std::string("Application Version ") + config::kConfigVersion));
  EXPECT_FALSE(ui.ShowsText("Device Version"));
  std::strcpy(state.firmwareVersion, "3.1.0");
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Device Version 3.1.0"));

  ui.Click("Update Device");
  EXPECT_EQ(state.otaState, OTAHandlerState::None);
  state.otaState = OTAHandlerState::Available;  // no sensor connected: still allowed
  ui.Frames(1);
  ui.Click("Update Device");
  EXPECT_EQ(state.otaState, OTAHandlerState::Requested);
}

TEST_F(SupportPageTest, WebPagesAndTheBugReportFlow) {
  ui.Click("Open Vantrel Discord");
  ui.Click("Contact Support Team");
  EXPECT_EQ(opened, (std::vector<std::string>{kCommunityChatUrl, kContactUrl}));
  // The log folder and form buttons appear only after logs have been gathered.
  EXPECT_FALSE(ui.Exists("Open Debug Log Folder"));
  EXPECT_FALSE(ui.Exists("Open Bug Submission Form"));

  // The click clears the old bundle and raises gatherRequested; the worker is waited for and
  // joined, and the test then sets both flags as a finished frame would.
  context.logsGathered = true;  // an earlier bundle
  ui.Click("Submit a Bug Report");
  EXPECT_TRUE(context.gatherRequested.load());
  EXPECT_FALSE(context.logsGathered.load());
  ASSERT_TRUE(test_support::WaitUntil([&] { return !context.debugLogGenerator.IsRunning(); }));
  context.debugLogGenerator.Join();
  context.gatherRequested = false;  // what the frame does when the worker has finished
  context.logsGathered = true;
  ui.Frames(1);

  opened.clear();
  ui.Click("Open Debug Log Folder");
  ui.Click("Open Bug Submission Form");
  // The log folder is passed as a path string, then the form's address.
  EXPECT_EQ(opened, (std::vector<std::string>{GetSupportFolder().string(), kBugReportUrl}));
}

// Only https addresses reach the opener, and a null opener returns false, so exactly one address
// is recorded.
TEST(SecureWebPage, OnlyHttpsAddressesAreOpened) {
  std::vector<std::string> opened;
  auto open = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  EXPECT_TRUE(OpenSecureWebPage(open, "https://example.org/chat"));
  EXPECT_FALSE(OpenSecureWebPage(open, "http://example.org/chat"));
  EXPECT_FALSE(OpenSecureWebPage(open, "file:///etc/passwd"));
  EXPECT_FALSE(OpenSecureWebPage(nullptr, "https://example.org/"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/chat"});
}

}  // namespace
}  // namespace vantrel::gui
