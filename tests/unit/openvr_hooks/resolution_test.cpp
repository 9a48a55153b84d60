// Combination rules and value ages of one device's components, with `now` handed in.
#include <gtest/gtest.h>

#include <chrono>

#include "test_support/temp_app_data.h"
#include "vantrel_driver/component_registry.h"

namespace vantrel::openvr_hooks {
namespace {

using std::chrono::milliseconds;
using R = InputResolution;

// One row of the scalar table: the rule, the real and override inputs, and the value CombineScalar
// must give.
struct ScalarCase {
  R resolution;
  float real;
  float override_value;
  float expected;
};

// Maximum and Minimum compare magnitudes and keep the sign (-0.9 beats 0.8, -0.2 beats 0.5, a tie
// keeps the real); Product clamps, so 1 times -3 gives -1; OverrideOnly zeroes an override as
// small as 0.001; 9 acts as the override and -1 as the real.
TEST(CombineScalar, FollowsTheTable) {
  const ScalarCase cases[] = {
      {R::Maximum, 0.5f, 0.8f, 0.8f},        {R::Maximum, 0.9f, 0.8f, 0.9f},
      {R::Maximum, -0.9f, 0.8f, -0.9f},      {R::Maximum, 0.3f, 0.0005f, 0.3f},
      {R::Maximum, 0.0f, -0.5f, -0.5f},      {R::Minimum, 0.5f, -0.5f, 0.5f},
      {R::Minimum, 0.5f, -0.2f, -0.2f},      {R::Product, 1.0f, -3.0f, -1.0f},
      {R::Product, 0.5f, 0.5f, 0.25f},       {R::OverrideOnly, 0.7f, 0.001f, 0.0f},
      {R::OverrideOnly, 0.7f, -0.4f, -0.4f}, {R::RealOnly, 0.7f, 0.9f, 0.7f},
      {R::Block, 0.7f, 0.9f, 0.0f},          {static_cast<R>(9), 0.2f, 0.6f, 0.6f},
      {static_cast<R>(-1), 0.7f, 0.6f, 0.7f},
  };
  for (const ScalarCase& c : cases) {
    EXPECT_FLOAT_EQ(CombineScalar(c.resolution, c.real, c.override_value), c.expected)
        << static_cast<int>(c.resolution) << " real " << c.real << " override " << c.override_value;
  }
}

// For booleans Minimum and Product act as AND, Maximum and the unknown value 6 as OR, RealOnly and
// OverrideOnly pass one side, and Block is always false.
TEST(CombineBoolean, FollowsTheTable) {
  struct Case {
    R resolution;
    bool tt, tf, ft, ff;  // results for (real, override)
  };
  const Case cases[] = {
      {R::Block, false, false, false, false},       {R::Minimum, true, false, false, false},
      {R::Maximum, true, true, true, false},        {R::Product, true, false, false, false},
      {R::RealOnly, true, true, false, false},      {R::OverrideOnly, true, false, true, false},
      {static_cast<R>(6), true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.resolution));
    EXPECT_EQ(CombineBoolean(c.resolution, true, true), c.tt);
    EXPECT_EQ(CombineBoolean(c.resolution, true, false), c.tf);
    EXPECT_EQ(CombineBoolean(c.resolution, false, true), c.ft);
    EXPECT_EQ(CombineBoolean(c.resolution, false, false), c.ff);
  }
}

// A device with one boolean and one scalar component; values stored at t0.
class ValueAges : public ::testing::Test {
 protected:
  // Paths map to keys and keys back to paths, so a component resolves both by name and by handle.
  void SetUp() override {
    manager.boolean_components["/input/a/click"] = click;
    manager.scalar_components["/input/joystick/x"] = axis;
    manager.component_names[click] = "/input/a/click";
    manager.component_names[axis] = "/input/joystick/x";
  }
  // Both overrides are stamped at t0, so a test's age is measured from there.
  void Override(bool b, float s) {
    manager.override_values.booleans["/input/a/click"] = b;
    manager.override_values.scalars["/input/joystick/x"] = s;
    manager.override_times.booleans["/input/a/click"] = t0;
    manager.override_times.scalars["/input/joystick/x"] = t0;
  }
  bool Bool(milliseconds age) { return manager.ResolveBoolean("/input/a/click", t0 + age); }
  // Taking nanoseconds lets a test probe one nanosecond past a limit.
  float Axis(std::chrono::nanoseconds age) { return manager.ResolveScalar("/input/joystick/x", t0 + age); }

  test_support::TempAppData app_data;
  ComponentManager manager;
  ComponentKey click{nullptr, 1};
  ComponentKey axis{nullptr, 2};
  TimePoint t0 = TimePoint(std::chrono::hours(5));
};

// Boolean overrides last 200 ms and scalar ones 100 ms, both inclusive; one nanosecond past 100 ms
// the axis falls back to the neutral 0.
TEST_F(ValueAges, OverridesCountUpToTheirLimitInclusive) {
  Override(true, 0.9f);
  EXPECT_TRUE(Bool(milliseconds(200)));
  EXPECT_FALSE(Bool(milliseconds(201)));
  EXPECT_FLOAT_EQ(Axis(milliseconds(100)), 0.9f);
  EXPECT_FLOAT_EQ(Axis(milliseconds(100) + std::chrono::nanoseconds(1)), 0.0f);
  EXPECT_FLOAT_EQ(Axis(milliseconds(101)), 0.0f);
}

// A real boolean holds however old, a real scalar reads as 0 after 100 ms; SelectRealValues still
// returns the stored 0.7 for combos.
TEST_F(ValueAges, RealBooleansNeverAgeRealScalarsDoAfter100ms) {
  manager.RecordRealBoolean(click, true, t0);
  manager.RecordRealScalar(axis, 0.7f, t0);
  EXPECT_TRUE(Bool(std::chrono::hours(1)));
  EXPECT_FLOAT_EQ(Axis(milliseconds(100)), 0.7f);
  EXPECT_FLOAT_EQ(Axis(milliseconds(150)), 0.0f);
  // Still there for combos, however old.
  OverrideSet wanted;
  wanted.scalars["/input/joystick/x"] = 0.0f;
  EXPECT_FLOAT_EQ(manager.SelectRealValues(wanted).scalars.at("/input/joystick/x"), 0.7f);
}

TEST_F(ValueAges, RealValuePassesUntouchedWithoutOverrideOrResolution) {
  manager.RecordRealScalar(axis, -0.42f, t0);
  manager.RecordRealBoolean(click, false, t0);
  EXPECT_FLOAT_EQ(manager.ResolvedScalar(axis, t0), -0.42f);
  EXPECT_FALSE(manager.ResolvedBoolean(click, t0));
}

// With OverrideOnly the real 0.8 is never used: 0 with no override, 0.5 while fresh, 0 once stale
// at 101 ms.
TEST_F(ValueAges, OverrideOnlyNeverLetsTheRealValueThrough) {
  manager.resolutions.scalars["/input/joystick/x"] = R::OverrideOnly;
  manager.RecordRealScalar(axis, 0.8f, t0);
  EXPECT_FLOAT_EQ(Axis(milliseconds(0)), 0.0f);
  Override(false, 0.5f);
  EXPECT_FLOAT_EQ(Axis(milliseconds(50)), 0.5f);
  EXPECT_FLOAT_EQ(Axis(milliseconds(101)), 0.0f);
}

// The hooked updates' one-step path gives what recording and then resolving gives, for every
// resolution, with the override fresh, at its limit, stale and absent.
TEST_F(ValueAges, RecordAndResolveMatchesRecordThenResolve) {
  const R resolutions[] = {R::Block, R::Minimum, R::Maximum, R::Product, R::RealOnly, R::OverrideOnly,
                           static_cast<R>(9)};
  for (R resolution : resolutions) {
    // -1 means no override at all; 100/101 and 200/201 straddle the scalar and boolean limits, and
    // now is t0 plus the age, with 0 for the absent case.
    for (int override_age_ms : {-1, 0, 100, 101, 200, 201}) {
      for (float real : {-0.8f, 0.0f, 0.3f}) {
        ComponentManager twin;
        // Both managers get the same rules and overrides each round; manager is reused, so only
        // its overrides are reset and its real values carry over.
        for (ComponentManager* m : {&manager, &twin}) {
          m->component_names = manager.component_names;
          m->resolutions.booleans["/input/a/click"] = resolution;
          m->resolutions.scalars["/input/joystick/x"] = resolution;
          m->override_values = {};
          m->override_times.booleans.clear();
          m->override_times.scalars.clear();
          if (override_age_ms >= 0) {
            m->override_values.booleans["/input/a/click"] = true;
            m->override_values.scalars["/input/joystick/x"] = 0.5f;
            m->override_times.booleans["/input/a/click"] = t0;
            m->override_times.scalars["/input/joystick/x"] = t0;
          }
        }
        const TimePoint now = t0 + milliseconds(std::max(override_age_ms, 0));
        twin.RecordRealScalar(axis, real, now);
        // The boolean real value is derived from the scalar one: true unless it is 0.
        twin.RecordRealBoolean(click, real != 0.0f, now);
        EXPECT_FLOAT_EQ(manager.RecordAndResolveScalar("/input/joystick/x", real, now), twin.ResolvedScalar(axis, now));
        EXPECT_EQ(manager.RecordAndResolveBoolean("/input/a/click", real != 0.0f, now),
                  twin.ResolvedBoolean(click, now));
        // The one-step path must also store the real value, as recording would.
        EXPECT_FLOAT_EQ(manager.real_values.scalars.at("/input/joystick/x"), real);
      }
    }
  }
}

// Handle 99 was never named, so nothing is stored, it resolves to false and 0, and each of the
// four lookups logs its failure.
TEST_F(ValueAges, UnregisteredKeysStoreNothingAndResolveToNeutral) {
  const ComponentKey unknown{nullptr, 99};
  manager.RecordRealBoolean(unknown, true, t0);
  manager.RecordRealScalar(unknown, 0.5f, t0);
  EXPECT_TRUE(manager.real_values.booleans.empty());
  EXPECT_TRUE(manager.real_values.scalars.empty());
  EXPECT_FALSE(manager.ResolvedBoolean(unknown, t0));
  EXPECT_FLOAT_EQ(manager.ResolvedScalar(unknown, t0), 0.0f);
  const std::string log = test_support::TempAppData::ReadAppLog();
  for (const char* text : {"Failed to find boolean component with handle 99", "Failed to find scalar component with handle 99",
                           "Failed to find name of boolean component 99", "Failed to find name of scalar component 99"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}

// Clearing drops override values and times but leaves the resolution rules in place.
TEST_F(ValueAges, ClearOverridesKeepsResolutions) {
  manager.resolutions.scalars["/input/joystick/x"] = R::Block;
  Override(true, 0.9f);
  manager.ClearOverrides();
  EXPECT_TRUE(manager.override_values.scalars.empty());
  EXPECT_TRUE(manager.override_times.booleans.empty());
  EXPECT_EQ(manager.resolutions.scalars.size(), 1u);
}

}  // namespace
}  // namespace vantrel::openvr_hooks
