// A GUIContext without a sensor at scale 1 that records the web pages and folders it asks to
// open instead of opening them, and the whole window drawn by the headless harness.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support/gui/imgui_harness.h"
#include "test_support/temp_app_data.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/gui/gui_context.h"

namespace vantrel::test_support {

class GuiContextFixture : public ::testing::Test {
 protected:
  GuiContextFixture() {
    context.dpiScale = 1.0f;
    context.openPath = [this](const std::filesystem::path& path) {
      opened.push_back(path.string());
      return true;
    };
    context.openUrl = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
  }

  TempAppData appData;
  gui::GUIContext context{nullptr};
  std::vector<std::string> opened;
};

// GUIContext::DrawFrame with a settings manager of its own, drawn in every harness frame.
class DrawnFrameFixture : public GuiContextFixture {
 protected:
  DrawnFrameFixture() { ui.SetFrame([this] { context.DrawFrame(*config); }); }

  std::unique_ptr<config::ClientConfigManager> config = std::make_unique<config::ClientConfigManager>();
  ImGuiHarness ui;
};

}  // namespace vantrel::test_support
