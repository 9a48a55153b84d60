#include <gtest/gtest.h>

#include "vantrel/qv_api/commands.h"

namespace QV_API {
namespace {

// A text field of nothing but line ends is empty once they are stripped; sent back it would
// be a request whose fields no longer line up ("SET bootmode ,5").
TEST(QvApiParse, RefusesTextFieldsOfLineEndsOnly) {
  BootMode m{};
  EXPECT_EQ(UnpackBootMode("\r,5,\r_", &m), 1);
  EXPECT_EQ(UnpackBootMode("GATT,\r\n", &m), 1);
  ProfileData p{};
  EXPECT_EQ(UnpackProfile("3,\r\n,80,1.5,4,2,true", &p), 1);
  CurveData c{};
  EXPECT_EQ(UnpackCurve("1,64,true,0,0,1.0,1,2,3,4,5,0,3,\r\n", &c), 1);
  EXPECT_EQ(UnpackCurve("1,64,true,0,0,1.0,1,2,3,4,5,0,3,H\r\n", &c), 0);
}

}  // namespace
}  // namespace QV_API
