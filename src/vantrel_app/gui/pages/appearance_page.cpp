// The "Appearance" tab: the seasonal and colour theme choices, applied at once, and the loading
// of the seasonal title image.
#include <string>

#include "vantrel/common/enums.h"
#include "vantrel/common/logger.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
namespace {

constexpr int kBirthday = static_cast<int>(SeasonalTheme::Birthday);
constexpr const char* kBirthdayLocked = "Birthday (locked)";

}  // namespace

// The setting is resolved against today's date and the birthday unlock, and the image is chosen
// from the resolved theme. Without a loader, the resolved theme is still returned and the current
// texture is left alone. A failed load leaves the handle null, so DrawTabs skips the title image.
int GUIContext::LoadSeasonalTitleImage(std::shared_ptr<TextureLoader> loader, void*& texture, int& width,
                                       int& height, int setting) {
  const std::time_t now = appearancePage.Now();
  const int resolved = SelectSeasonalTheme(setting, LocalDay(now), IsBirthdayUnlocked(now));
  const std::filesystem::path path = GetAppBaseDirectory() / "assets" / "gui" / SeasonalTitleImageFile(resolved);
  if (!loader) return resolved;
  // The frame being drawn may already have queued the old texture: it is released only after
  // the frame is rendered.
  if (texture != nullptr) {
    // The old handle is queued together with the loader that owns it. ReleaseRetiredTextures frees
    // it later.
    retiredTextures.push_back({loader, texture});
    texture = nullptr;
  }
  texture = loader->LoadTexture(path, &width, &height);
  if (texture == nullptr) GetLogger()->error("Failed to load asset {}", path.string());
  return resolved;
}

void GUIContext::DrawAppearanceTab(config::ConfigData& config, app_state::AppState& state) {
  const float s = dpiScale;
  DrawUpdateBanner(state);
  ImGui::Spacing();

  // A locked birthday setting shows the locked label in the preview, even when the configuration
  // holds that theme.
  const bool unlocked = IsBirthdayUnlocked(appearancePage.Now());
  const std::string preview =
      config.theme == kBirthday && !unlocked ? std::string(kBirthdayLocked) : SeasonalThemeToString(config.theme);
  ImGui::SetNextItemWidth(250.0f * s);
  if (ImGui::BeginCombo("Select Theme", preview.c_str())) {
    // The texture lock is held while the list is open, because choosing an entry reloads the title
    // image through textureLoader.
    std::lock_guard lock(textureMutex);
    for (int theme = 0; theme < static_cast<int>(kSeasonalThemeNames.size()); ++theme) {
      // Without a loader, every entry is skipped and an error is logged once per entry on every
      // frame the list is open, so the list stays empty.
      if (!textureLoader) {
        GetLogger()->error("No Texture Loader, cannot load assets!");
        continue;
      }
      if (theme == kBirthday && !unlocked) {
        ImGui::Selectable(kBirthdayLocked, false, ImGuiSelectableFlags_Disabled);
        continue;
      }
      const bool selected = config.theme == theme;
      if (ImGui::Selectable(kSeasonalThemeNames[static_cast<size_t>(theme)].data(), selected)) {
        // Writing the theme into the frame's config copy is what makes DrawFrame notice a change
        // and save it.
        config.theme = theme;
        seasonalTheme = LoadSeasonalTitleImage(textureLoader, titleImage.handle, titleImage.width, titleImage.height,
                                               theme);
        ApplyColorTheme(config.color_theme, seasonalTheme);
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }

  ImGui::Spacing();
  ImGui::SetNextItemWidth(250.0f * s);
  if (ImGui::BeginCombo("Color Theme", ColorThemeToString(config.color_theme).c_str())) {
    for (int color = 0; color < static_cast<int>(kColorThemeNames.size()); ++color) {
      const bool selected = config.color_theme == color;
      if (ImGui::Selectable(kColorThemeNames[static_cast<size_t>(color)].data(), selected)) {
        config.color_theme = color;
        // The member is kept in step with the configuration, so that ApplyStyle reuses the chosen
        // colour theme.
        colorTheme = color;
        ApplyColorTheme(color, seasonalTheme);
      }
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
}

}  // namespace vantrel::gui
