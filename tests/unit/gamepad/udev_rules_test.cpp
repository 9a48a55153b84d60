#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "vantrel/gamepad/pad_ids.h"

namespace vantrel::hid_monitor {
namespace {

// The packaged rules give the user every node the program opens: one event-node line per known
// pad, a hidraw line per PlayStation pad, the sensor's port and uinput.
TEST(UdevRulesTest, CoverEveryKnownPadTheSensorAndUinput) {
  std::ifstream file(VANTREL_UDEV_RULES);
  ASSERT_TRUE(file) << VANTREL_UDEV_RULES;
  std::stringstream text;
  text << file.rdbuf();
  const std::string rules = text.str();
  int pads = 0;
  for (uint32_t vendor : {kXboxVendorId, kPlayStationVendorId}) {
    for (uint32_t product = 0; product <= 0xFFFF; ++product) {
      const PadType type = PadTypeOf(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product));
      if (type == kNotAPad) continue;
      ++pads;
      char line[160];
      std::snprintf(line, sizeof(line),
                    "SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{id/vendor}==\"%04x\", "
                    "ATTRS{id/product}==\"%04x\", TAG+=\"uaccess\"",
                    vendor, product);
      EXPECT_NE(rules.find(line), std::string::npos) << line;
      if (type == kPlayStationPad) {
        std::snprintf(line, sizeof(line), "SUBSYSTEM==\"hidraw\", KERNELS==\"*:%04X:%04X.*\", TAG+=\"uaccess\"", vendor,
                      product);
        EXPECT_NE(rules.find(line), std::string::npos) << line;
      }
    }
  }
  EXPECT_EQ(pads, 19);
  EXPECT_NE(rules.find("ATTRS{idVendor}==\"1717\", ATTRS{idProduct}==\"0202\", TAG+=\"uaccess\""), std::string::npos);
  EXPECT_NE(rules.find("KERNEL==\"uinput\""), std::string::npos);
}

}  // namespace
}  // namespace vantrel::hid_monitor
