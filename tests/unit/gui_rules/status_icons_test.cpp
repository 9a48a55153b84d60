// The status icons drawn at build time carry the same colour as the circle the Overview falls
// back to without them, so a row that shows trouble looks the same either way.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/overview_status.h"

namespace vantrel::gui {
namespace {

TEST(StatusIcons, EachIconsDiscHasItsFallbackColour) {
  const std::filesystem::path folder = VANTREL_GUI_ASSET_FOLDER;
  for (int i = 0; i < kStatusIconCount; ++i) {
    const auto file = folder / kStatusIconFiles[static_cast<size_t>(i)];
    SCOPED_TRACE(file.string());
    int width = 0;
    int height = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(file.c_str(), &width, &height, nullptr, 4),
                                                           stbi_image_free);
    ASSERT_TRUE(pixels);
    // Near the top of the disc, clear of the mark in its middle.
    const int x = width / 2;
    const int y = height / 8;
    const unsigned char* px = pixels.get() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    const ImVec4 expected = StatusFallbackColor(i);
    EXPECT_NEAR(px[0], std::lround(expected.x * 255.0f), 2);
    EXPECT_NEAR(px[1], std::lround(expected.y * 255.0f), 2);
    EXPECT_NEAR(px[2], std::lround(expected.z * 255.0f), 2);
    EXPECT_EQ(px[3], 255);
  }
}

}  // namespace
}  // namespace vantrel::gui
