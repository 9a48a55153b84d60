// GUIContext: the state of the desktop window and its frame routine. A member of the renderer,
// so it lives from the renderer's construction to its destruction; everything but the AppState
// exchange runs on the main thread. The pages are its members, each in a file of its own under
// gui/pages/, each keeping its own state in a page state struct (vantrel/gui/pages/).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "vantrel/app/app_state.h"
#include "vantrel/common/config_data.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/data_manager/activity_log.h"
#include "vantrel/data_manager/device_data_manager.h"
#include "vantrel/device/vantrel_device.h"
#include "vantrel/gui/debug_log_generator.h"
#include "vantrel/gui/pages/advanced_state.h"
#include "vantrel/gui/pages/appearance_state.h"
#include "vantrel/gui/pages/curves_state.h"
#include "vantrel/gui/pages/fitness_state.h"
#include "vantrel/gui/pages/overview_state.h"
#include "vantrel/gui/pages/profiles_state.h"
#include "vantrel/gui/pages/support_state.h"
#include "vantrel/gui/pages/update_screens_state.h"
#include "vantrel/gui/pages/vr_settings_state.h"
#include "vantrel/gui/shell_helpers.h"
#include "vantrel/gui/texture_loader.h"

namespace vantrel::gui {

// A texture the context owns, with its size in pixels.
struct Texture {
  void* handle = nullptr;
  int width = 0;
  int height = 0;
};

// The Overview page's status icons, in this order.
enum StatusIcon : int32_t {
  StatusUnknown = 0,
  StatusOffline = 1,
  StatusStarting = 2,
  StatusReady = 3,
  StatusError = 4,
};
inline constexpr int kStatusIconCount = 5;
inline constexpr std::array<const char*, kStatusIconCount> kStatusIconFiles{
    "status_unknown.png", "status_offline.png", "status_starting.png", "status_ready.png",
    "status_error.png"};

inline constexpr float kBaseFontSize = 20.0f;
inline constexpr float kStyleRounding = 10.0f;
inline constexpr float kMaxPulsesSliderStart = 20.0f;
inline constexpr const char* kMainWindowName = "Vantrel Controls";
inline constexpr const char* kTabBarName = "Vantrel";
inline constexpr float kMinimumSavedDistance = 3.048f;  // metres (10 feet)
inline constexpr size_t kProfileNameLength = 14;
// How long a closing program keeps the sensor's link for writes still under way: a 64 KiB file
// takes about 6 s each way at 115200 baud (written, then read back), with a wide margin. What is
// not done by then stays in the journal and is finished on the next connect.
inline constexpr std::chrono::seconds kExitSaveWait{30};
// How long the closing window says what could not be saved, unless the user closes it first.
inline constexpr std::chrono::seconds kUnsavedNoticeWait{30};

// Of 16, 20, 24 and 32, the help icon size nearest to 20 x scale (the smaller on a tie).
int QuestionIconSize(float dpiScale);

// The other-instance screen's second line: how to end the other copy (its process id where the
// system shows it, else 0) and that this window starts the program once it has gone.
std::string AnotherInstanceAdvice(long holder);

class GUIContext {
 public:
  explicit GUIContext(std::shared_ptr<device::VantrelDevice> device);
  ~GUIContext();
  GUIContext(const GUIContext&) = delete;
  GUIContext& operator=(const GUIContext&) = delete;

  // --- Called by the renderer (main thread) ---
  void SetDpiScale(float scale);
  // Keeps Dear ImGui's IO record and turns keyboard navigation on.
  void ConfigureIO();
  void SetTextureLoader(std::shared_ptr<TextureLoader> loader);
  void ClearTextureLoader();
  // Fonts, colour theme, sizes scaled by dpiScale, roundings.
  void ApplyStyle();
  void LoadFonts(const std::string& fileName);
  // The help icon and the five status icons from <base>/assets/gui.
  void LoadAssets();
  // Fitness options, colour and seasonal theme, title image from the configuration.
  void ApplyConfig(config::ConfigManager& config);
  // On a window close: saves a running fitness session of at least 3.048 m when saving is on
  // (kept in the journal when it cannot be written now), and from then on draws the saving
  // screen in place of the tabs.
  void SaveSessionOnExit(const config::ConfigData& config);
  // While closing: writes to the sensor are still under way, or updates of the journal are not
  // on disk yet (the renderer waits, at most exitSaveWait).
  bool IsSavingOnExit();
  // While closing: updates of the journal (a finished session among them) are not on disk, so
  // ending now loses them.
  bool IsLosingOnExit();
  // One drawn frame, from ImGui::NewFrame to ImGui::Render.
  void DrawFrame(config::ConfigManager& config);
  // Every set texture goes back to the loader, the retired ones too.
  void ReleaseTextures();
  // After a frame is rendered: the textures replaced while drawing it (still named by its draw
  // data until then) go back to their loader.
  void ReleaseRetiredTextures();

  // --- Called by the client thread ---
  // The whole record, the cycle's joystick values and the driver frame copy replace the mirror.
  void PushAppState(const app_state::AppState& state, const data_frame::JoystickFrame& joystick,
                    const data_frame::DataFrame& frame);
  // out = the mirror's record.
  void PullAppState(app_state::AppState& out);
  // Another copy of the program holds the instance lock: its process id where the system shows
  // it, else 0.
  void SetAnotherInstanceRunning(bool running, long holder = 0);
  bool IsAnotherInstanceRunning() const { return anotherInstanceRunning.load(); }
  // The program does not work (a blocking screen) for a reason other than another copy: the
  // screen's heading and what is wrong, how to mend it. An empty heading clears it.
  void SetStartProblem(std::string heading, std::string detail);
  // The start problem's heading and detail; empty when none.
  std::pair<std::string, std::string> StartProblem();

  // The drawn frame's side of the mirror: the whole mirror in, only the AppState back out.
  void ReadMirror(app_state::AppState& state, data_frame::JoystickFrame& joystick,
                  data_frame::DataFrame& frame);
  void WriteBackAppState(const app_state::AppState& state);

  // --- Widgets that need the context ---
  // The help icon (or "(?)") after the last item or at `position` (both > 0), with a tooltip
  // wrapped at wrapFactor x font size x dpiScale.
  void HelpMarker(std::string_view text, ImVec2 position = ImVec2(-1.0f, -1.0f),
                  float wrapFactor = 70.0f, float gapFactor = 10.0f);

  // --- Pages (gui/pages/), drawn by DrawFrame with the frame's own copies ---
  void DrawOverviewTab(config::ConfigData& config, app_state::AppState& state,
                       data_frame::JoystickFrame& joystick, data_frame::DataFrame& frame);
  void DrawVRSettingsTab(config::ConfigData& config, app_state::AppState& state);
  void DrawUpdateBanner(app_state::AppState& state);
  void DrawCurvesSection(bool supportsReverseMode, data_frame::JoystickFrame& joystick);
  void DrawProfilesSection();
  void DrawFitnessSection(config::ConfigData& config, bool showFitnessLog);
  void DrawAdvancedSection(bool supportsReverseMode, config::ConfigData& config);
  void DrawAppearanceTab(config::ConfigData& config, app_state::AppState& state);
  void DrawSupportTab(config::ConfigData& config, app_state::AppState& state);
  void DrawDeviceUpdateScreen(app_state::AppState& state);

  // --- Page helpers the pages share ---
  void DrawStatusRow(ImDrawList* drawList, ImVec2 topLeft, const char* label, int32_t iconIndex,
                     const std::function<std::string(int32_t)>& tooltip, float radiusFactor,
                     float paddingFactor, float gapFactor);
  void DrawJoystickGauge(ImDrawList* drawList, ImVec2 topLeft, bool driverActive, float x, float y,
                         bool sprint, bool touch, float scale, float radiusFactor, float knobRatio,
                         float ringThicknessFactor, float knobRingThicknessFactor,
                         float horizontalPaddingFactor, float verticalPaddingFactor,
                         float textColumnFactor, float lineGapFactor);
  // The Fitness section's parts (the tracker also gets the configuration copy).
  void DrawSessionTracker(bool profilePresent, data_manager::ActivityLogPtr log, size_t profileIndex,
                          bool metric, config::ConfigData& config);
  void DrawAllTimeMetrics(bool profilePresent, data_manager::ActivityLogPtr log, size_t profileIndex,
                          bool metric);
  void DrawActivityLogTable(bool profilePresent, data_manager::ActivityLogPtr log, size_t profileIndex,
                            bool metric);
  // Writes the log as CSV into the Downloads folder; the file's full path, empty on failure.
  std::string ExportActivityLogCsv(data_manager::ActivityLogPtr log);
  // Loads the title image of the resolved seasonal theme into texture (the old one is retired:
  // released by ReleaseRetiredTextures once the frame is rendered); returns the resolved
  // SeasonalTheme.
  int LoadSeasonalTitleImage(std::shared_ptr<TextureLoader> loader, void*& texture, int& width,
                             int& height, int setting);

  // --- State the pages read (main thread unless noted) ---
  std::shared_ptr<device::VantrelDevice> device;
  data_manager::DeviceDataManager dataManager;  // built from the device's driver
  ImGuiIO* io = nullptr;
  float maxPulsesSliderBound = kMaxPulsesSliderStart;  // only ever raised
  DebugLogGenerator debugLogGenerator;
  std::atomic<bool> gatherRequested{false};  // a debug-log bundle is requested and not finished
  std::atomic<bool> logsGathered{false};     // the last requested bundle is finished
  int colorTheme = 0;                        // ColorTheme
  std::atomic<bool> anotherInstanceRunning{false};  // written by the client thread
  std::atomic<long> anotherInstanceHolder{0};       // written by the client thread
  std::shared_ptr<TextureLoader> textureLoader;     // guarded by textureMutex
  Texture questionIcon;
  Texture titleImage;
  float titleClipLeft = 0.0f;  // the clip's left edge, kept from the previous frame
  int seasonalTheme = 1;       // SeasonalTheme as LoadSeasonalTitleImage resolved it
  std::array<Texture, kStatusIconCount> statusIcons;
  float dpiScale = 0.0f;  // the user-interface scale s

  // Opens folders and web pages off the drawing thread.
  ShellWorker shellWorker;
  // Test seam: how the frame opens folders and web pages (OpenPath, OpenUrl on shellWorker:
  // true once queued, the outcome logged).
  std::function<bool(const std::filesystem::path&)> openPath;
  std::function<bool(const std::string&)> openUrl;
  // Set by SaveSessionOnExit: the program is closing.
  std::atomic<bool> closing{false};
  // How long the closing program waits for writes to the sensor still under way (the saving
  // screen says so); what is unfinished then stays in the journal. Set before the loop runs.
  std::chrono::milliseconds exitSaveWait{kExitSaveWait};
  // Set by the renderer when the wait ended with updates still not on disk: the closing window
  // says what is lost (while it is, the journal is still tried) until the user closes it
  // ("Close Now##unsaved" sets unsavedAcknowledged) or unsavedNoticeWait has passed.
  std::atomic<bool> unsavedNotice{false};
  std::atomic<bool> unsavedAcknowledged{false};
  std::chrono::milliseconds unsavedNoticeWait{kUnsavedNoticeWait};
  std::chrono::steady_clock::time_point unsavedNoticeEnd{};  // when the notice closes by itself

  // Each page's own state.
  OverviewPageState overviewPage;
  VRSettingsPageState vrSettingsPage;
  UpdateScreensPageState updateScreens;
  CurvesPageState curvesPage;
  ProfilesPageState profilesPage;
  FitnessPageState fitnessPage;
  AdvancedPageState advancedPage;
  AppearancePageState appearancePage;
  SupportPageState supportPage;

 private:
  // DrawFrame's content below the window: a blocking screen, the update screen or the tabs.
  void DrawContent(config::ConfigData& config, app_state::AppState& state,
                   data_frame::JoystickFrame& joystick, data_frame::DataFrame& frame);
  void DrawTitleImage();
  void DrawTabs(config::ConfigData& config, app_state::AppState& state,
                data_frame::JoystickFrame& joystick, data_frame::DataFrame& frame);
  void DrawGatheringScreen();
  // While closing: the saving screen, or what is lost (unsavedNotice).
  void DrawClosingScreen();
  void DrawUnsavedNotice(const data_manager::DeviceDataManager::UnsavedWork& unsaved);

  std::mutex guiMutex;  // guards appState, joystick, frame, the start problem (held only for a copy)
  std::string startProblemHeading;
  std::string startProblemDetail;
  app_state::AppState appState;
  data_frame::JoystickFrame joystick;
  data_frame::DataFrame frame;  // the last driver frame, reduced to its joystick entries

  std::mutex textureMutex;  // guards textureLoader and the loading of images

  // Textures replaced during the frame being drawn, with the loader that made them (main thread).
  struct RetiredTexture {
    std::shared_ptr<TextureLoader> loader;
    void* handle = nullptr;
  };
  std::vector<RetiredTexture> retiredTextures;
};

}  // namespace vantrel::gui
