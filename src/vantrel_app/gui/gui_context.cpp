// GUIContext set-up: scale, IO, texture loader, style, fonts, image assets, the configuration's
// look, the session saved on close, and the textures' release.
#include "vantrel/gui/gui_context.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "vantrel/common/constants.h"
#include "vantrel/common/logger.h"
#include "vantrel/gui/app_folders.h"
#include "vantrel/gui/shell_helpers.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {

// Picks the shipped icon size (16, 20, 24 or 32) nearest to 20 px times the scale. The comparison
// is strict and the list ascends, so a tie keeps the smaller size. At scale 1.1 the target is 22,
// and 20 and 24 are both 2 away, so 20 stays. At scale 1.5 the target is 30, and the best size
// moves 16 → 20 → 24 → 32.
int QuestionIconSize(float dpiScale) {
  const float want = 20.0f * dpiScale;
  int best = 16;
  for (int size : {16, 20, 24, 32}) {
    if (std::fabs(static_cast<float>(size) - want) < std::fabs(static_cast<float>(best) - want)) best = size;
  }
  return best;
}

// A null device leaves the data manager with no driver. The two openers capture this and forward
// to shellWorker, so they can only be called while this context exists.
GUIContext::GUIContext(std::shared_ptr<device::VantrelDevice> deviceIn)
    : device(std::move(deviceIn)),
      dataManager(device ? device->GetDriver() : nullptr),
      openPath([this](const std::filesystem::path& path) { return shellWorker.OpenPath(path); }),
      openUrl([this](const std::string& url) { return shellWorker.OpenUrl(url); }) {}

// The debug-log generator's destructor waits for a gathering still under way (it only copies a
// few files), so the window closed during a gathering still leaves no thread behind.
GUIContext::~GUIContext() { textureLoader.reset(); }

void GUIContext::SetDpiScale(float scale) { dpiScale = scale; }

void GUIContext::ConfigureIO() {
  // Needs a current Dear ImGui context. The pointer is kept for later frames, and keyboard
  // navigation is switched on for every window.
  io = &ImGui::GetIO();
  io->ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

void GUIContext::SetTextureLoader(std::shared_ptr<TextureLoader> loader) {
  // textureMutex is the lock that LoadAssets, ApplyConfig and the theme list on the Appearance tab
  // hold while they use the loader, so the loader cannot be swapped out under them.
  std::lock_guard lock(textureMutex);
  textureLoader = std::move(loader);
}

void GUIContext::ClearTextureLoader() {
  std::lock_guard lock(textureMutex);
  textureLoader.reset();
}

// Fonts come first and then the theme colours. ScaleAllSizes then multiplies the sizes already in
// the style. The roundings are set afterwards as absolute values, so they end up as kStyleRounding
// times the scale, whatever the theme or the scaling left there.
void GUIContext::ApplyStyle() {
  LoadFonts(FONT_FILE);
  ApplyColorTheme(colorTheme, seasonalTheme);
  ImGuiStyle& style = ImGui::GetStyle();
  style.ScaleAllSizes(dpiScale);
  const float rounding = kStyleRounding * dpiScale;
  style.WindowRounding = rounding;
  style.FrameRounding = rounding;
  style.TabRounding = rounding;
  style.GrabRounding = rounding;
  style.PopupRounding = rounding;
}

void GUIContext::LoadFonts(const std::string& fileName) {
  ImGuiIO& imguiIo = ImGui::GetIO();
  const std::filesystem::path path = GetAppBaseDirectory() / FONTS_FOLDER / fileName;
  // Dear ImGui 1.86 has no font scale of its own: the font is built at its scaled size.
  const float size = kBaseFontSize * (dpiScale > 0.0f ? dpiScale : 1.0f);
  // exists() is called with an error code. A missing file only counts as absent, while any other
  // filesystem error (such as a folder that cannot be read) is thrown rather than falling back.
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw std::filesystem::filesystem_error("exists", path, error);
  }
  if (exists) {
    // If the file exists but AddFontFromFileTTF returns null, control falls through to the
    // built-in font at the same pixel size, and the same "not found" line is logged.
    if (ImFont* font = imguiIo.Fonts->AddFontFromFileTTF(path.c_str(), size)) {
      imguiIo.FontDefault = font;
      return;
    }
  }
  GetLogger()->error("Font not found: {}, using default", path.string());
  ImFontConfig config;
  config.SizePixels = size;
  imguiIo.FontDefault = imguiIo.Fonts->AddFontDefault(&config);
}

void GUIContext::LoadAssets() {
  // The lock is held for the whole load, so the loader cannot be cleared or replaced between
  // icons.
  std::lock_guard lock(textureMutex);
  if (!textureLoader) {
    GetLogger()->error("No Texture Loader, cannot load assets!");
    return;
  }
  const std::filesystem::path folder = GetAppBaseDirectory() / "assets" / "gui";
  // At scale 1.0 this names question_20.png, and at 1.5 it names question_32.png.
  const auto question = folder / ("question_" + std::to_string(QuestionIconSize(dpiScale)) + ".png");
  questionIcon.handle = textureLoader->LoadTexture(question, &questionIcon.width, &questionIcon.height);
  // A failed load leaves the handle null. Drawing code checks for null before it uses a texture.
  if (questionIcon.handle == nullptr) GetLogger()->error("Failed to load asset {}", question.string());
  for (int i = 0; i < kStatusIconCount; ++i) {
    Texture& icon = statusIcons[static_cast<size_t>(i)];
    const auto path = folder / kStatusIconFiles[static_cast<size_t>(i)];
    icon.handle = textureLoader->LoadTexture(path, &icon.width, &icon.height);
    if (icon.handle == nullptr) GetLogger()->error("Failed to load status icon {}", path.string());
  }
}

void GUIContext::ApplyConfig(config::ConfigManager& config) {
  std::lock_guard lock(textureMutex);
  // One copy of the configuration is taken, so every field applied below comes from the same
  // state.
  const config::ConfigData copy = config.GetConfig();
  dataManager.SetFitnessOptions(copy.should_save, copy.auto_pause);
  colorTheme = copy.color_theme;
  // The title image is reloaded for the configured theme, and the theme it resolves to is stored.
  // Without a loader, seasonalTheme keeps its earlier value, but the colours are still reapplied
  // with the new colorTheme.
  if (textureLoader) {
    seasonalTheme = LoadSeasonalTitleImage(textureLoader, titleImage.handle, titleImage.width,
                                           titleImage.height, copy.theme);
  } else {
    GetLogger()->error("No texture loader, cannot load assets!");
  }
  ApplyColorTheme(colorTheme, seasonalTheme);
}

void GUIContext::SaveSessionOnExit(const config::ConfigData& config) {
  // Set first. From the next frame on, DrawContent shows the closing screen, and IsSavingOnExit
  // and IsLosingOnExit start to report.
  closing.store(true);
  // The journal is hurried before any early return, so this happens even when no session is saved.
  dataManager.HurryJournal();
  if (!config.should_save || !dataManager.IsFitnessSessionActive()) return;
  // A session shorter than kMinimumSavedDistance is left unfinished and is not saved.
  if (dataManager.GetFitnessSessionData().distance < kMinimumSavedDistance) return;
  const QV_API::ProfileData profile = dataManager.GetRemoteProfile();
  // The profile name is a fixed char array that may lack a terminator. strnlen caps it at
  // kProfileNameLength, and an empty name means nothing is saved.
  const std::string name(profile.name, strnlen(profile.name, kProfileNameLength));
  if (name.empty()) return;
  // The slot is looked up by name before the session is finished, and the finished session is then
  // stored in that slot.
  const size_t slot = dataManager.FindProfileIndex(name);
  const data_manager::FitnessSessionData session = dataManager.FinishFitnessSession();
  dataManager.SaveFitnessSession(slot, session);
}

// The journal first: once it has nothing left to write, what went on from it is the data
// manager's already (the journal tells it before it counts a pass done).
bool GUIContext::IsSavingOnExit() { return closing.load() && (IsLosingOnExit() || dataManager.IsSavingToSensor()); }

// True only after the closing flag is set, and only while the data manager still reports unsaved
// updates.
bool GUIContext::IsLosingOnExit() { return closing.load() && dataManager.GetUnsavedWork().updates > 0; }

void GUIContext::ReleaseTextures() {
  // Null handles are skipped, so releasing twice does nothing. The Texture record is reset whether
  // or not a loader is present.
  auto release = [this](Texture& texture) {
    if (texture.handle == nullptr) return;
    if (textureLoader) textureLoader->ReleaseTexture(texture.handle);
    texture = Texture{};
  };
  release(questionIcon);
  release(titleImage);
  for (Texture& icon : statusIcons) release(icon);
  ReleaseRetiredTextures();
}

void GUIContext::ReleaseRetiredTextures() {
  // Each retired texture goes back through the loader stored with it, not the current one, so
  // textures survive a loader swap until this point. The list is emptied afterwards.
  for (RetiredTexture& retired : retiredTextures) retired.loader->ReleaseTexture(retired.handle);
  retiredTextures.clear();
}

}  // namespace vantrel::gui
