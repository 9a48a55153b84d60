// The renderer's rules that need no window: the display scale and the accepted video drivers.
#include <gtest/gtest.h>

#include "vantrel/gui/vantrel_gui_renderer.h"

namespace vantrel::gui {
namespace {

// The scale is dpi / 96 and any dpi of zero or below gives 1; for example 144 / 96 = 1.5, and the
// window size times 1.5, truncated to int, must come to 1455 by 1087.
TEST(DisplayScale, DpiOverNinetySixWithNothingBelowZeroOrZero) {
  const std::pair<float, float> cases[] = {{96.0f, 1.0f}, {144.0f, 1.5f}, {0.0f, 1.0f}, {-10.0f, 1.0f}};
  for (const auto& [dpi, scale] : cases) EXPECT_FLOAT_EQ(DisplayScaleFromDpi(dpi), scale) << dpi;
  EXPECT_EQ(static_cast<int>(kWindowWidth * DisplayScaleFromDpi(144.0f)), 1455);
  EXPECT_EQ(static_cast<int>(kWindowHeight * DisplayScaleFromDpi(144.0f)), 1087);
}

// x11 and wayland are accepted whether the second argument is null or empty; any other driver, or
// none, is refused unless the second argument names that same driver.
TEST(VideoDriver, OnlyDesktopDriversUnlessOneIsAskedFor) {
  EXPECT_TRUE(IsDesktopVideoDriver("x11", nullptr));
  EXPECT_TRUE(IsDesktopVideoDriver("wayland", ""));
  EXPECT_FALSE(IsDesktopVideoDriver("offscreen", nullptr));
  EXPECT_FALSE(IsDesktopVideoDriver("KMSDRM", nullptr));
  EXPECT_FALSE(IsDesktopVideoDriver(nullptr, nullptr));
  EXPECT_TRUE(IsDesktopVideoDriver("offscreen", "offscreen"));
}

}  // namespace
}  // namespace vantrel::gui
