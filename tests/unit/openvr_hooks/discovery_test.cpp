// Interface discovery: which names install the input and pose hooks, read safely.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "test_support/temp_app_data.h"
#include "vantrel_driver/openvr_hooks.h"

namespace vantrel::openvr_hooks {
namespace {

// A driver-input object of our own whose functions the input hooks can patch.
class OwnInput final : public vr::IVRDriverInput {
 public:
  // Each override is defined out of line below with noinline and noipa, so a real function body
  // sits at a fixed address that the input hooks can patch.
  vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t, const char*, vr::VRInputComponentHandle_t*) override;
  vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t, bool, double) override;
  vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t, const char*, vr::VRInputComponentHandle_t*,
                                          vr::EVRScalarType, vr::EVRScalarUnits) override;
  vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t, float value, double) override;
  // Written only by UpdateScalarComponent, so it shows the value that reached the real function:
  // the test's own update or one sent by OverrideByRole.
  float last_scalar = 0.0f;
};

__attribute__((noinline, noipa)) vr::EVRInputError OwnInput::CreateBooleanComponent(
    vr::PropertyContainerHandle_t, const char*, vr::VRInputComponentHandle_t* handle) {
  *handle = 11;
  // The fixed handle 11 lets a caller tell that this body ran.
  return vr::VRInputError_None;
}
__attribute__((noinline, noipa)) vr::EVRInputError OwnInput::UpdateBooleanComponent(vr::VRInputComponentHandle_t, bool,
                                                                                     double) {
  return vr::VRInputError_None;
}
__attribute__((noinline, noipa)) vr::EVRInputError OwnInput::CreateScalarComponent(
    vr::PropertyContainerHandle_t, const char*, vr::VRInputComponentHandle_t* handle, vr::EVRScalarType,
    vr::EVRScalarUnits) {
  *handle = 12;
  // Handle 12 is what the test later expects back through the hooked call, proving the real
  // function ran under the handler.
  return vr::VRInputError_None;
}
__attribute__((noinline, noipa)) vr::EVRInputError OwnInput::UpdateScalarComponent(vr::VRInputComponentHandle_t,
                                                                                    float value, double) {
  // Recording here rather than in a handler means the value seen is the one after any override the
  // hooks applied.
  last_scalar = value;
  return vr::VRInputError_None;
}

// A C string in a heap block of exactly its size, so reading past it is caught.
std::unique_ptr<char[]> Exact(const std::string& text) {
  // One byte more than the text holds the terminating NUL; the empty string gets a one-byte block
  // holding only that NUL.
  auto block = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

// Empty names, names shorter than "IVRDriverInput_004", a different number or different case
// install nothing; a name that begins with "IVRDriverInput_004" and goes on still installs the
// input hooks.
TEST(Discovery, ShortAndForeignNamesInstallNothingAPrefixedNameDoes) {
  test_support::TempAppData app_data;
  OwnInput input;
  OpenVRHooks hooks;
  for (const char* name : {"", "IVRDriverInput_00", "IVRDriver", "IVRDriverInput_003", "ivrdriverinput_004"}) {
    // The block from Exact is freed at the end of this statement, so the name is valid only during
    // the call.
    hooks.OnInterfaceFound(&input, nullptr, Exact(name).get(), nullptr, false);
    EXPECT_FALSE(hooks.InputHooksInstalled()) << name;
  }
  // A null name with a real interface, then a valid name with a null interface: neither installs
  // anything.
  hooks.OnInterfaceFound(&input, nullptr, nullptr, nullptr, true);
  hooks.OnInterfaceFound(nullptr, nullptr, Exact("IVRDriverInput_004").get(), nullptr, true);
  EXPECT_FALSE(hooks.InputHooksInstalled()) << "null name or interface";

  // Only the input hooks install for this name; the pose hook stays off.
  hooks.OnInterfaceFound(&input, nullptr, Exact("IVRDriverInput_004_and_more").get(), nullptr, true);
  EXPECT_TRUE(hooks.InputHooksInstalled());
  EXPECT_FALSE(hooks.PoseHookInstalled());
  const std::string log = test_support::TempAppData::ReadAppLog();
  EXPECT_NE(log.find("Found Interface: IVRDriverInput_004_and_more"), std::string::npos);
  EXPECT_NE(log.find("Connected to Input System"), std::string::npos);

  // The patched functions now pass through the handlers: a component of ours is registered.
  vr::IVRDriverInput* volatile through = &input;
  vr::VRInputComponentHandle_t handle = 0;
  // Calling through the volatile pointer makes the compiler load it and dispatch through the
  // vtable, so the call enters the patched function instead of a direct or inlined OwnInput call.
  ASSERT_EQ(through->CreateScalarComponent(5, "/input/joystick_left/x", &handle, vr::VRScalarType_Absolute,
                                           vr::VRScalarUnits_NormalizedTwoSided),
            vr::VRInputError_None);
  EXPECT_EQ(handle, 12u);
  through->UpdateScalarComponent(handle, 0.25f, 0.0);
  EXPECT_FLOAT_EQ(input.last_scalar, 0.25f);
  // The override reaches the component registered above because its joystick_left path gave the
  // device the left-hand role.
  hooks.OverrideByRole(vr::TrackedControllerRole_LeftHand, OverrideSet{{}, {{"/input/joystick_left/x", 0.75f}}});
  EXPECT_FLOAT_EQ(input.last_scalar, 0.75f) << "the stick path made the device a left hand";
}

}  // namespace
}  // namespace vantrel::openvr_hooks
