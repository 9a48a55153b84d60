// Devices, roles, override storage and combos of the component registry.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_support/temp_app_data.h"
#include "vantrel_driver/component_registry.h"

namespace vantrel::openvr_hooks {
namespace {

// Role hints per container; a container without an entry answers "unknown property".
class HintProperties final : public vr::IVRProperties {
 public:
  // Maps a property container to its role hint; containers missing here get
  // TrackedProp_UnknownProperty.
  std::map<vr::PropertyContainerHandle_t, int32_t> hints;

  // Each entry is answered on its own, and the batch call returns success even when every entry
  // failed, so readers must check each entry's eError.
  vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyRead_t* batch,
                                              uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = hints.find(container);
      if (batch[i].prop != vr::Prop_ControllerRoleHint_Int32 || it == hints.end()) {
        batch[i].eError = vr::TrackedProp_UnknownProperty;
        continue;
      }
      *static_cast<int32_t*>(batch[i].pvBuffer) = it->second;
      // The int32 tag tells the reader how to interpret the four bytes just written into pvBuffer.
      batch[i].unTag = vr::k_unInt32PropertyTag;
      batch[i].eError = vr::TrackedProp_Success;
    }
    return vr::TrackedProp_Success;
  }
  // Writes are accepted and dropped; the registry under test only reads role hints.
  vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyWrite_t*, uint32_t) override {
    return vr::TrackedProp_Success;
  }
  const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override { return ""; }
  vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t) override { return 0; }
};

// Counts overlapping matches too, since each search resumes one character past the last hit:
// Count("aaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RegistryTest : public ::testing::Test {
 protected:
  // The app log can already hold text, so the test remembers its length and NewLog returns only
  // what this test wrote.
  void SetUp() override { log_start = test_support::TempAppData::ReadAppLog().size(); }
  std::string NewLog() const { return test_support::TempAppData::ReadAppLog().substr(log_start); }

  // Input interfaces only serve as part of keys here.
  vr::IVRDriverInput* Input(uintptr_t n) { return reinterpret_cast<vr::IVRDriverInput*>(n * 16); }
  // Each call takes the next handle, starting at 1, and an input pointer derived from the
  // container, so components of one container share a driver input.
  ComponentKey Add(vr::PropertyContainerHandle_t container, const std::string& path, bool scalar) {
    const ComponentKey key{Input(container), ++next_handle};
    registry.RegisterComponent(container, key, path, scalar, &properties);
    return key;
  }

  test_support::TempAppData app_data;
  size_t log_start = 0;
  HintProperties properties;
  ComponentRegistry registry;
  uint64_t next_handle = 0;
  // Two hours past the clock's epoch, so times an hour earlier, as the combo test uses, stay
  // valid.
  TimePoint now = TimePoint(std::chrono::hours(2));
};

// Hint and stick path agree: the device is found once, each axis is logged once with its stick,
// and nothing warns.
TEST_F(RegistryTest, LeftHintAndLeftStickMakeOneLeftHand) {
  properties.hints[7] = vr::TrackedControllerRole_LeftHand;
  Add(7, "/input/joystick_left/x", true);
  Add(7, "/input/joystick_left/y", true);
  const std::string log = NewLog();
  EXPECT_EQ(Count(log, "Found left hand controller"), 1u);
  EXPECT_EQ(Count(log, "Left hand input: /input/joystick_left/x, /input/joystick_left"), 1u);
  EXPECT_EQ(Count(log, "Left hand input: /input/joystick_left/y, /input/joystick_left"), 1u);
  EXPECT_EQ(Count(log, "WARNING"), 0u);
  // The registry's containers are read with its mutex held.
  std::lock_guard lock(registry.mutex);
  EXPECT_EQ(registry.GetControllersByRole(1).size(), 1u);
}

// Containers 1 and 2 are left by hint, so the second warns; 3 has no hint but a right-stick path;
// 4 and 5 have paths naming no side and get no role.
TEST_F(RegistryTest, StickPathsGiveHandsAndSecondLeftHandWarns) {
  properties.hints[1] = vr::TrackedControllerRole_LeftHand;
  properties.hints[2] = vr::TrackedControllerRole_LeftHand;
  Add(1, "/input/trigger/click", false);
  Add(2, "/input/trigger/click", false);
  Add(3, "/input/right_stick/x", true);  // no hint: the stick says right hand
  Add(4, "/input/joystick/x", true);     // no hint, no hand
  Add(5, "/x", true);
  const std::string log = NewLog();
  EXPECT_EQ(Count(log, "WARNING: Found more than one left hand; all devices will be controlled."), 1u);
  EXPECT_EQ(Count(log, "Right hand input: /input/right_stick/x, /input/right_stick"), 1u);
  EXPECT_EQ(Count(log, "Found right hand controller"), 1u);
  std::lock_guard lock(registry.mutex);
  EXPECT_EQ(registry.GetControllersByRole(1).size(), 2u);
  EXPECT_EQ(registry.GetControllersByRole(2).size(), 1u);
  EXPECT_TRUE(registry.GetControllersByRole(0).empty());
}

// An override is keyed by path, so it reaches only the components that some device of the role
// actually has: the click on both left devices, the axis only on container 1.
TEST_F(RegistryTest, OverrideReachesOnlyComponentsTheRoleHas) {
  properties.hints[1] = vr::TrackedControllerRole_LeftHand;
  properties.hints[2] = vr::TrackedControllerRole_LeftHand;
  const ComponentKey x1 = Add(1, "/input/joystick/x", true);
  const ComponentKey click1 = Add(1, "/input/trigger/click", false);
  const ComponentKey click2 = Add(2, "/input/trigger/click", false);  // only the trigger click

  OverrideSet set;
  set.scalars["/input/joystick/x"] = 0.9f;
  set.booleans["/input/trigger/click"] = true;
  const ResolvedValues resolved = registry.OverrideByRole(1, set, now);
  EXPECT_EQ(resolved.scalars.size(), 1u);
  EXPECT_FLOAT_EQ(resolved.scalars.at(x1), 0.9f);
  EXPECT_EQ(resolved.booleans.size(), 2u);
  EXPECT_TRUE(resolved.booleans.at(click1));
  EXPECT_TRUE(resolved.booleans.at(click2));

  // A later real update inside the override's age resolves to the override, after it the real.
  EXPECT_FLOAT_EQ(registry.ResolveScalarUpdate(x1, 0.3f, now + std::chrono::milliseconds(50)), 0.9f);
  // 120 ms is past the 100 ms limit a scalar override keeps, so the real 0.3 goes through, while
  // at 50 ms the override's 0.9 wins.
  EXPECT_FLOAT_EQ(registry.ResolveScalarUpdate(x1, 0.3f, now + std::chrono::milliseconds(120)), 0.3f);

  // No device holds role 2 here, so nothing resolves.
  EXPECT_TRUE(registry.OverrideByRole(2, set, now).booleans.empty()) << "no right hand";
  registry.ClearAllOverrides();
  // With overrides cleared, the real false passes unchanged.
  EXPECT_FALSE(registry.ResolveBooleanUpdate(click2, false, now));
}

// A resolution set for one role reaches only that role's devices; OverrideOnly with no override
// present yields 0.
TEST_F(RegistryTest, ResolutionsApplyPerRoleUntilCleared) {
  properties.hints[1] = vr::TrackedControllerRole_LeftHand;
  const ComponentKey x = Add(1, "/input/joystick/x", true);
  ResolutionSet suppress;
  suppress.scalars["/input/joystick/x"] = InputResolution::OverrideOnly;
  registry.UpdateResolutionByRole(2, suppress);
  EXPECT_FLOAT_EQ(registry.ResolveScalarUpdate(x, 0.8f, now), 0.8f) << "other role untouched";
  registry.UpdateResolutionByRole(1, suppress);
  EXPECT_FLOAT_EQ(registry.ResolveScalarUpdate(x, 0.8f, now), 0.0f);
  registry.ClearAllResolutionMaps();
  EXPECT_FLOAT_EQ(registry.ResolveScalarUpdate(x, 0.8f, now), 0.8f);
}

// Input(9) sends scalar handles 1 to 5 and boolean handles 6 to 14, and Input(8) scalar handles 21
// to 23, three rounds each; real values pass and each driver input is told of exactly once.
TEST_F(RegistryTest, UnknownComponentsKeepTheirRealValueAndAreReportedOncePerDriverInput) {
  // Two devices of other drivers report components made before the hooks, again and again.
  for (int report = 0; report < 3; ++report) {
    for (vr::VRInputComponentHandle_t handle = 1; handle <= 14; ++handle) {
      if (handle <= 5) {
        EXPECT_FLOAT_EQ(registry.ResolveScalarUpdate(ComponentKey{Input(9), handle}, 0.4f, now), 0.4f);
      } else {
        EXPECT_TRUE(registry.ResolveBooleanUpdate(ComponentKey{Input(9), handle}, true, now));
      }
      if (handle <= 3) registry.ResolveScalarUpdate(ComponentKey{Input(8), handle + 20}, 0.1f, now);
    }
    registry.ReportUnknownComponents();  // a look of the driver's between the reports
  }
  std::string log = NewLog();
  EXPECT_EQ(Count(log, "Failed to find container"), 2u) << log;
  EXPECT_EQ(Count(log, "Failed to find container for 14 components made before the Input System connected (5 "
                       "scalar, 9 boolean; handles 1 to 14 of one driver input)"),
            1u)
      << log;
  EXPECT_EQ(Count(log, "for 3 components made before the Input System connected (3 scalar, 0 boolean; handles 21 "
                       "to 23 of one driver input)"),
            1u)
      << log;

  // Counted while a look came between: told once they stop growing, never twice.
  registry.ResolveBooleanUpdate(ComponentKey{Input(7), 1}, true, now);
  // Handle 1 and then handle 2 arrive with a look between, so the count is still growing and
  // nothing is told yet.
  registry.ReportUnknownComponents();
  registry.ResolveBooleanUpdate(ComponentKey{Input(7), 2}, true, now);
  registry.ReportUnknownComponents();
  EXPECT_EQ(Count(NewLog(), "Failed to find container"), 2u);
  // No new handle since the last look, so this one tells of handles 1 to 2; handle 3, arriving
  // after, is never told, leaving three lines in all.
  registry.ReportUnknownComponents();
  registry.ResolveBooleanUpdate(ComponentKey{Input(7), 3}, true, now);
  registry.ReportUnknownComponents();
  registry.ReportUnknownComponents();
  log = NewLog();
  EXPECT_EQ(Count(log, "Failed to find container"), 3u) << log;
  EXPECT_EQ(Count(log, "for 2 components made before the Input System connected (0 scalar, 2 boolean; handles 1 to 2"),
            1u)
      << log;
}

TEST_F(RegistryTest, CombosNeedEverySetHeldOnSomeDeviceOfItsRole) {
  properties.hints[1] = vr::TrackedControllerRole_LeftHand;
  properties.hints[2] = vr::TrackedControllerRole_RightHand;
  const ComponentKey left_click = Add(1, "/input/joystick/click", false);
  const ComponentKey left_trigger = Add(1, "/input/trigger/value", true);
  const ComponentKey right_click = Add(2, "/input/joystick/click", false);
  // Values an hour old still count, since combos read the stored real values without ageing them.
  registry.ResolveBooleanUpdate(left_click, true, now - std::chrono::hours(1));
  registry.ResolveScalarUpdate(left_trigger, 0.6f, now - std::chrono::hours(1));

  auto set_of = [](bool boolean, const std::string& path) {
    OverrideSet set;
    if (boolean) set.booleans[path] = false;
    else set.scalars[path] = 0.0f;
    return set;
  };
  // Role 1 must hold both sets on one of its devices: the click pressed and the trigger at 0.6
  // pass, and after the trigger moves to -0.59 the combo fails.
  InputCombo combo{{1, {set_of(true, "/input/joystick/click"), set_of(false, "/input/trigger/value")}}};
  EXPECT_TRUE(registry.IsComboHeld(combo)) << "old values and exactly 0.6 hold";
  registry.ResolveScalarUpdate(left_trigger, -0.59f, now);
  EXPECT_FALSE(registry.IsComboHeld(combo));

  // Two roles, each needing its own click: right alone has not been pressed until the next update.
  combo = {{1, {set_of(true, "/input/joystick/click")}}, {2, {set_of(true, "/input/joystick/click")}}};
  EXPECT_FALSE(registry.IsComboHeld(combo)) << "right click never pressed";
  registry.ResolveBooleanUpdate(right_click, true, now);
  EXPECT_TRUE(registry.IsComboHeld(combo));

  // No roles to satisfy means held; a set with no paths, or a role with no device, is never held.
  EXPECT_TRUE(registry.IsComboHeld(InputCombo{})) << "an empty combo is held";
  EXPECT_FALSE(registry.IsComboHeld(InputCombo{{1, {OverrideSet{}}}})) << "a set without paths is not";
  EXPECT_FALSE(registry.IsComboHeld(InputCombo{{5, {set_of(true, "/input/joystick/click")}}})) << "no device";
}

}  // namespace
}  // namespace vantrel::openvr_hooks
