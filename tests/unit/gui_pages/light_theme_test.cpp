// Texts drawn in a fixed white stay white on dark themes and take the theme's text colour on the
// Light theme, where white would vanish into the background.
#include "page_fixture.h"
#include "vantrel/common/enums.h"
#include "vantrel/gui/page_widgets.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
namespace {

constexpr int kDark = 0;
constexpr int kLight = 1;
constexpr int kDefaultSeason = static_cast<int>(SeasonalTheme::Default);

bool SameColour(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);

class FixedWhiteTest : public PageFixture, public testing::WithParamInterface<int> {
 protected:
  // The colour `text` was drawn in, after one frame.
  ImVec4 ColourOf(const char* text) {
    ui.Frames(1);
    const ImVec4* colour = ui.TextColour(text);
    EXPECT_NE(colour, nullptr) << text << " not drawn: " << ui.FrameText();
    return colour != nullptr ? *colour : ImVec4();
  }
  ImVec4 Expected() const { return GetParam() == kLight ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : kWhite; }
};

TEST_P(FixedWhiteTest, UpdateScreenLinesAreReadableAndItsBarsStayWhite) {
  ApplyColorTheme(GetParam(), kDefaultSeason);
  Show([this] { context.DrawDeviceUpdateScreen(state); });
  state.otaState = app_state::OTAHandlerState::Flashing;
  state.flashProgress = 0.25f;
  EXPECT_TRUE(SameColour(ColourOf("Updating Vantrel Device"), Expected()));
  EXPECT_TRUE(SameColour(ColourOf("25%"), kWhite)) << "drawn on the bar's fixed dark frame";
}

TEST_P(FixedWhiteTest, DeletePopupNamesTheEntryReadably) {
  ApplyColorTheme(GetParam(), kDefaultSeason);
  Show([] {
    ImGui::OpenPopup("Delete Curve?");
    if (widgets::BeginFixedModal("Delete Curve?", 600.0f)) {
      widgets::DeletePopupBody("curve", "crv", "Morning Jog", true, 1.0f);
      ImGui::EndPopup();
    }
  });
  EXPECT_TRUE(SameColour(ColourOf("Morning Jog"), Expected()));
}

INSTANTIATE_TEST_SUITE_P(Themes, FixedWhiteTest, testing::Values(kDark, kLight),
                         [](const testing::TestParamInfo<int>& param_info) { return param_info.param == kLight ? "Light" : "Dark"; });

}  // namespace
}  // namespace vantrel::gui
