// The Curves section against the data manager and the stand-in sensor.
#include <gtest/gtest.h>

#include "sensor_settings_rig.h"
#include "vantrel/data_manager/record_fields.h"

namespace vantrel::gui {
namespace {

using data_manager::SyncState;

class CurvesPage : public SensorSettingsRig {
 protected:
  void Open(sensor_sim::EngineOptions options = {}) {
    ASSERT_NO_FATAL_FAILURE(Start(std::move(options)));
    Show([this] { context_->DrawCurvesSection(Dm().SupportsReverseMode(), joystick_); });
    ui_.Frames(2);
  }
  QV_API::CurveData Local() { return Dm().GetLocalCurve(); }
};

TEST_F(CurvesPage, ShowsTheSensorsCurve) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(ui_.Exists("Overwrite")) << ui_.ItemsText();
  EXPECT_TRUE(ui_.Exists("##switchcurve"));
  EXPECT_TRUE(ui_.Exists("##point3"));
  EXPECT_TRUE(ui_.ShowsText("LS/L3")) << ui_.FrameText();
  EXPECT_TRUE(ui_.ShowsText("Full Speed"));
}

}  // namespace
}  // namespace vantrel::gui
