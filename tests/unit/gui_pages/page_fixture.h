// A GUIContext without a sensor, one page drawn alone in the headless harness with the test's
// own configuration and AppState copies, and the web pages and folders it asked to open.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "test_support/gui/gui_context_fixture.h"
#include "test_support/gui/imgui_harness.h"

namespace vantrel::gui {

class PageFixture : public test_support::GuiContextFixture {
 protected:
  // Draws `page` every frame from now on and runs one frame.
  void Show(std::function<void()> page) { ui.SetWidgets(std::move(page)); }

  // Ctrl+click turns a slider into a text field with its text selected; the typed text replaces
  // it and Enter stores it.
  void TypeIntoSlider(std::string_view query, std::string_view text) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    ui.Click(query);
    io.KeyCtrl = false;
    io.AddInputCharactersUTF8(std::string(text).c_str());
    ui.Frames(1);
    ui.PressKey(ImGuiKey_Enter);
    ui.Frames(1);
  }

  // Opens a combo and picks one of its items.
  void Choose(std::string_view combo, std::string_view item) {
    ui.Click(combo);
    ui.Frames(1);
    ui.Click(item);
    ui.Frames(1);
  }

  config::ConfigData config;
  app_state::AppState state;
  test_support::ImGuiHarness ui{ImVec2(1200.0f, 2400.0f)};  // tall enough for the longest page
};

}  // namespace vantrel::gui
