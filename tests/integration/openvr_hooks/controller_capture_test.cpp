// Which controllers the driver counts against the walk, looked at in the stand-in host with a
// registry filled as the create hooks would: only those on before the input hooks (whether the
// hooks went in at the first try or late), without a component in the registry, and on a hand
// the walk needs (or without a hand while such a hand has no device the driver can move).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/temp_app_data.h"
#include "vantrel/vr_host/idle_provider.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"
#include "vantrel_driver/controller_capture.h"

namespace {

using vantrel::openvr_hooks::ComponentKey;
using vantrel::openvr_hooks::ComponentRegistry;
using vantrel::virtual_controller::CaptureLook;
using vantrel::virtual_controller::ControllerCapture;
using vantrel::virtual_controller::WalkHands;
using vantrel::vr_host::Hand;
using vantrel::vr_host::InputKind;
using vantrel::vr_host::PlayedController;

constexpr int32_t kLeft = vr::TrackedControllerRole_LeftHand;
constexpr int32_t kRight = vr::TrackedControllerRole_RightHand;

struct Device {
  std::optional<int32_t> hint;  // role hint; none: the device has none
  bool bare = false;            // makes no input components
  bool captured = false;        // its components passed the create hooks
  bool after_hooks = false;     // switched on for the first time after the hooks went in
  bool silent_at_hooks = false;  // activated before the hooks, its first pose after the first look
};

// How the input hooks went in.
enum class Install {
  kFirstTry,     // at the driver's Init: no look before them
  kLate,         // after looks while they were refused
  kUnreadable,   // the host's devices could not be read as they went in
};

struct CaptureCase {
  const char* name;
  std::vector<Device> devices;
  WalkHands hands;
  bool blocks;
  size_t uncaptured;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Install install, std::ostream* os) {
  *os << (install == Install::kFirstTry ? "first try" : install == Install::kLate ? "late" : "unreadable");
}

class Capture : public testing::TestWithParam<std::tuple<CaptureCase, Install>> {
 protected:
  struct Probe final : vantrel::vr_host::IdleProvider {};

  PlayedController& Add(const Device& device, int number) {
    vantrel::vr_host::ControllerProfile profile =
        device.bare ? vantrel::vr_host::BareProfile(number, device.hint)
                    : StockProfile(device.hint == kRight ? Hand::Right : Hand::Left, InputKind::Joystick);
    profile.serial += std::to_string(number);
    profile.role_hint = device.hint;
    PlayedController& played = host.AddController(profile);
    if (!device.silent_at_hooks) played.SendNow();  // its pose: connected
    if (device.captured) {
      const auto container = probe.Fetch<vr::IVRProperties>(vr::IVRProperties_Version)
                                 ->TrackedDeviceToPropertyContainer(played.Index());
      registry.RegisterComponent(container, ComponentKey{played.DriverInput(), 1}, "/input/trigger/value", true,
                                 probe.Fetch<vr::IVRProperties>(vr::IVRProperties_Version));
    }
    return played;
  }
  CaptureLook Look(bool hooked) {
    return capture.Look(probe.Fetch<vr::IVRServerDriverHost>(vr::IVRServerDriverHost_Version),
                        probe.Fetch<vr::IVRProperties>(vr::IVRProperties_Version), registry, probe_index, hooked,
                        on_at_hooks, std::get<0>(GetParam()).hands);
  }
  // What the hooks note as they go in.
  void HooksGoIn() {
    if (std::get<1>(GetParam()) == Install::kUnreadable) return;
    on_at_hooks = vantrel::virtual_controller::DevicesOn(
        probe.Fetch<vr::IVRServerDriverHost>(vr::IVRServerDriverHost_Version),
        probe.Fetch<vr::IVRProperties>(vr::IVRProperties_Version));
    ASSERT_TRUE(on_at_hooks.has_value());
  }

  vantrel::test_support::TempAppData app_data;
  vantrel::vr_host::VrHost host;
  Probe probe;
  uint32_t probe_index = vr::k_unTrackedDeviceIndexInvalid;
  ComponentRegistry registry;
  ControllerCapture capture;
  std::optional<vantrel::virtual_controller::DeviceSet> on_at_hooks;
};

TEST_P(Capture, CountsOnlyWhatCarriesTheWalk) {
  const CaptureCase& c = std::get<0>(GetParam());
  host.AddProvider(&probe);
  int number = 0;
  std::vector<PlayedController*> silent;
  for (const Device& device : c.devices) {
    if (device.after_hooks) continue;
    PlayedController& played = Add(device, ++number);
    if (device.silent_at_hooks) silent.push_back(&played);
  }
  if (std::get<1>(GetParam()) == Install::kLate) Look(false);  // the input hooks are not in force yet
  HooksGoIn();
  // Not claimed at once, nor let pass: the driver does not say it is active meanwhile.
  const CaptureLook first = Look(true);
  EXPECT_FALSE(first.blocks) << "claimed at the first look";
  if (c.blocks) {
    EXPECT_TRUE(first.checking) << "taken for movable at the first look";
  }
  for (PlayedController* played : silent) played->SendNow();
  for (const Device& device : c.devices) {
    if (device.after_hooks) Add(device, ++number);
  }
  Look(true);
  const CaptureLook look = Look(true);
  ASSERT_TRUE(look.known);
  EXPECT_EQ(look.blocks, c.blocks);
  EXPECT_FALSE(look.checking);
  EXPECT_EQ(look.uncaptured.size(), c.uncaptured);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Capture,
    testing::Combine(
        testing::Values(
            CaptureCase{"BothHandsOnBefore", {{kLeft}, {kRight}}, {kRight, kRight}, true, 2},
            CaptureCase{"BothHandsActivatedBeforeTheirFirstPose",
                        {{kLeft, false, false, false, true}, {kRight, false, false, false, true}}, {kRight, kRight},
                        true, 2},
            CaptureCase{"OnlyTheOtherHandUncaptured", {{kLeft}, {kRight, false, true}}, {kRight, kRight}, false, 1},
            CaptureCase{"TheSprintHandUncaptured", {{kLeft}, {kRight, false, true}}, {kRight, kLeft}, true, 1},
            CaptureCase{"NoHintWhileTheWalkingHandHasNoMovableDevice",
                        {{std::nullopt}, {kLeft, false, true}}, {kRight, kRight}, true, 1},
            CaptureCase{"NoHintBesideMovableHands", {{std::nullopt}, {kRight, false, true}}, {kRight, kRight}, false,
                        1},
            CaptureCase{"BareDeviceOnAfterTheHooks",
                        {{kLeft, false, true}, {kRight, false, true}, {kRight, true, false, true}}, {kRight, kRight},
                        false, 0},
            CaptureCase{"ControllerOnAfterTheHooksWithItsComponents", {{kLeft}, {kRight, false, true, true}},
                        {kRight, kRight}, false, 1}),
        testing::Values(Install::kFirstTry, Install::kLate, Install::kUnreadable)),
    [](const testing::TestParamInfo<std::tuple<CaptureCase, Install>>& p) {
      const Install install = std::get<1>(p.param);
      return std::string(std::get<0>(p.param).name) +
             (install == Install::kFirstTry ? "_FirstTry" : install == Install::kLate ? "_Late" : "_Unreadable");
    });

}  // namespace
