// The built SteamVR driver folder and its library as the host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "test_support/temp_app_data.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/vr_host/idle_provider.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// VANTREL_DRIVER_FOLDER is a macro naming the built driver folder; the library is expected at the
// 64-bit Linux path inside it.
const fs::path kFolder = VANTREL_DRIVER_FOLDER;
const fs::path kLibrary = kFolder / "bin/linux64/driver_00vantrel.so";

// Reads the whole file as bytes; a missing file yields an empty string, which json::parse then
// rejects.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A global, so the temporary app data exists before any test in this binary loads the driver and
// lasts until all of them end.
vantrel::test_support::TempAppData g_app_data;

TEST(DriverLibrary, FolderHoldsManifestProfileVersionAndLibrary) {
  EXPECT_TRUE(fs::is_regular_file(kLibrary));
  const auto manifest = nlohmann::json::parse(ReadFile(kFolder / "driver.vrdrivermanifest"));
  EXPECT_EQ(manifest.at("name"), "00vantrel");
  const auto profile = nlohmann::json::parse(ReadFile(kFolder / "resources/input/vantrel_profile.json"));
  EXPECT_EQ(profile.at("jsonid"), "input_profile");
  // The version file must hold the version followed by exactly one newline.
  EXPECT_EQ(ReadFile(kFolder / "version.txt"), std::string(VANTREL_VERSION) + "\n");
}

TEST(DriverLibrary, ExportsOnlyHmdDriverFactory) {
  // nm prints one dynamic symbol per line as address, type and name.
  FILE* pipe = popen(("nm -D --defined-only '" + kLibrary.string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string address, type, name;
    // Absolute (type A) entries are left out; lines that do not split into three words are
    // skipped.
    if (words >> address >> type >> name && type != "A") names.insert(name);
  }
  // A nonzero status means nm failed, and the empty set would prove nothing.
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, std::set<std::string>{"HmdDriverFactory"});

  void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(dlsym(library, "HmdDriverFactory"), nullptr);
  // The mangled name of a function in the vantrel namespace must not resolve, since the library
  // exports nothing but the factory.
  EXPECT_EQ(dlsym(library, "_ZN7vantrel9GetLoggerEv"), nullptr);
}

TEST(DriverLibrary, FactoryHandsOutTheProviderForTheExactNameOnly) {
  void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto factory = reinterpret_cast<vr::HmdDriverFactoryFn>(dlsym(library, "HmdDriverFactory"));
  ASSERT_NE(factory, nullptr);
  // 7 is a marker: a successful lookup must leave the error code as it was.
  int code = 7;
  void* first = factory("IServerTrackedDeviceProvider_004", &code);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(factory("IServerTrackedDeviceProvider_004", &code), first);
  EXPECT_EQ(code, 7) << "left untouched";
  // Near misses: an older version, other case, a trailing space, no version suffix and an empty
  // name; each gets a null and the error code 105.
  for (const char* name : {"IServerTrackedDeviceProvider_003", "iservertrackeddeviceprovider_004",
                           "IServerTrackedDeviceProvider_004 ", "IServerTrackedDeviceProvider", ""}) {
    code = 0;
    EXPECT_EQ(factory(name, &code), nullptr) << name;
    EXPECT_EQ(code, 105) << name;
  }
  // A null error pointer and a null name are both handled without a crash.
  EXPECT_EQ(factory("IVRDriverInput_004", nullptr), nullptr);
  EXPECT_EQ(factory(nullptr, &code), nullptr);

  // RunFrame before Init does nothing and does not fail.
  auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(first);
  provider->RunFrame();
  EXPECT_FALSE(provider->ShouldBlockStandbyMode());
  EXPECT_STREQ(provider->GetInterfaceVersions()[0], "IVRSettings_003");
}

// Reads properties through a context of its own, as any driver would.
class PropertyReader final : public vantrel::vr_host::IdleProvider {
 public:
  // Reads one string property in a single batch into a 256-byte buffer; any error, or a value not
  // tagged as a string, gives an empty string.
  std::string String(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop) {
    char text[256] = {};
    vr::PropertyRead_t read{};
    read.prop = prop;
    read.pvBuffer = text;
    read.unBufferSize = sizeof text;
    Fetch<vr::IVRProperties>(vr::IVRProperties_Version)->ReadPropertyBatch(container, &read, 1);
    return read.eError == vr::TrackedProp_Success && read.unTag == vr::k_unStringPropertyTag ? text : "";
  }
};

TEST(DriverLibrary, InTheHostItRegistersItsTrackerAndWalksTheLeftHand) {
  vantrel::vr_host::VrHost host;
  host.LoadDriver(kLibrary);
  auto index = host.DeviceIndex("Vantrel_Controller");
  ASSERT_TRUE(index);
  PropertyReader reader;
  host.AddProvider(&reader);
  const auto container =
      reader.Fetch<vr::IVRProperties>(vr::IVRProperties_Version)->TrackedDeviceToPropertyContainer(*index);
  EXPECT_EQ(reader.String(container, vr::Prop_ModelNumber_String), "Vantrel_Version_1");
  EXPECT_EQ(reader.String(container, vr::Prop_InputProfilePath_String), "{00vantrel}/input/vantrel_profile.json");

  const std::string log = ReadFile(g_app_data.VantrelFolder() / "logs" / "steamvr_driver.log");
  const auto rule = log.find("--------------------------------------------");
  ASSERT_NE(rule, std::string::npos);
  // The line right after the first rule must carry the initialization message.
  const auto next_line = log.find('\n', rule) + 1;
  EXPECT_NE(log.substr(next_line, log.find('\n', next_line) - next_line).find("Vantrel SteamVR Driver Initialized."),
            std::string::npos);

  // The program's side: configuration answers and frames every 10 ms.
  auto& left = host.AddController(StockProfile(vantrel::vr_host::Hand::Left, vantrel::vr_host::InputKind::Joystick));
  host.AddController(StockProfile(vantrel::vr_host::Hand::Right, vantrel::vr_host::InputKind::Joystick));
  fs::create_directories(g_app_data.VantrelFolder());
  vantrel::config::ConfigManagerOptions options;
  options.file_path = g_app_data.VantrelFolder() / "program.json";
  vantrel::config::ClientConfigManager program_config(options);
  program_config.Connect();
  vantrel::zmq_interface::ZMQPublisher frames(
      vantrel::zmq_interface::MakeEndpoint(vantrel::ZMQ_HOST, vantrel::ZMQ_APP_TO_DRIVER_PORT));
  frames.Bind();
  host.Start();
  // The stamp is real system time in 100-ns ticks, with no rounding.
  auto send = [&](float y) {
    vantrel::data_frame::DataFrame frame;
    frame.stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count() / 100;
    frame.device = vantrel::PRODUCT_FOLDER;
    frame.valid = true;
    auto joy = std::make_shared<vantrel::data_frame::JoystickFrame>();
    joy->y = y;
    frame.entries["joystick"] = joy;
    frames.Publish(frame.ToString());
  };
  bool seen = false;
  // Up to 300 sends, each followed by a wait of at most 10 ms, so the driver gets about 3 s to
  // pass the value through.
  for (int i = 0; i < 300 && !seen; ++i) {
    send(0.65f);
    seen = host.View().WaitForInput(left.Serial(), "/input/joystick/y",
                                    [](const auto& v) { return std::fabs(v.scalar - 0.65f) < 1e-4f; }, 10ms);
  }
  EXPECT_TRUE(seen);
  // The program stops: the real stick is back within the stale limit and a controller cycle.
  EXPECT_TRUE(host.View().WaitForInput(left.Serial(), "/input/joystick/y",
                                       [](const auto& v) { return v.scalar == 0.0f; }, 2s));
  host.Stop();
  frames.Unbind();
  program_config.Disconnect();
  // Counts exceptions that left driver calls during the run; there must be none.
  EXPECT_EQ(host.EscapedExceptions(), 0u);
}

}  // namespace
