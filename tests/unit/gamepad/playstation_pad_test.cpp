#include <gtest/gtest.h>

#include "fakes/fake_pads.h"
#include "test_support/case_name.h"
#include "test_support/log_count.h"
#include "vantrel/gamepad/playstation_pad.h"

namespace vantrel::hid_monitor {
namespace {

using platform::XINPUT_GAMEPAD;
using Bytes = std::vector<uint8_t>;

// A report of `size` bytes: id, sticks centred, hat released, then the given bytes from `at`.
Bytes Report(uint8_t id, size_t size, size_t at = 0, Bytes data = {}) {
  Bytes r(size, 0);
  r[0] = id;
  const size_t o = id == 0x11 ? 3 : id == 0x31 ? 2 : 1;
  if (size >= o + 5) {
    for (size_t i = 0; i < 4; ++i) r[o + i] = 128;
    r[o + 4] = 0x08;
  }
  for (size_t i = 0; i < data.size() && at + i < size; ++i) r[at + i] = data[i];
  return r;
}

struct ParseCase {
  std::string name;
  Bytes report;
  uint16_t buttons;
  int16_t lx, ly;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};
class ParseReportTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseReportTest, ConvertsToXInput) {
  bool parsed = false;
  const auto& c = GetParam();
  const XINPUT_GAMEPAD pad = PlayStationToXInput(ParsePlayStationReport(c.report.data(), c.report.size(), &parsed));
  EXPECT_TRUE(parsed);
  EXPECT_EQ(pad.wButtons, c.buttons);
  EXPECT_EQ(pad.sThumbLX, c.lx);
  EXPECT_EQ(pad.sThumbLY, c.ly);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ParseReportTest,
    testing::Values(
        ParseCase{"UsbCross", Report(0x01, 64, 5, {0x28}), 0x1000, 0, 0},
        ParseCase{"HatDownLeft", Report(0x01, 64, 5, {0x05}), 0x0002 | 0x0004, 0, 0},
        ParseCase{"HatUpLeftAndTriangle", Report(0x01, 64, 5, {0x87}), 0x0001 | 0x0004 | 0x8000, 0, 0},
        ParseCase{"ShouldersShareOptionsThumbs", Report(0x01, 64, 6, {0xF3}),
                  0x0100 | 0x0200 | 0x0020 | 0x0010 | 0x0040 | 0x0080, 0, 0},
        ParseCase{"LeftStickUpAndLeft", Report(0x01, 64, 1, {0, 0}), 0, -32767, 32767},
        ParseCase{"LeftStickDownRight", Report(0x01, 64, 1, {255, 255}), 0, 32511, -32511},
        ParseCase{"DualShockBluetoothOffset", Report(0x11, 78, 3 + 4, {0x18}), 0x4000, 0, 0},
        ParseCase{"DualSensePsFromByte32", Report(0x31, 78, 32, {0x01}), 0x0400, 0, 0},
        ParseCase{"DualSensePsIgnoresByte8", Report(0x31, 78, 8, {0x01}), 0, 0, 0},
        ParseCase{"UsbPsFromByte7", Report(0x01, 64, 7, {0x01}), 0x0400, 0, 0}),
    test_support::CaseName());

TEST(PlayStationReportTest, TriggersAndRightStickCopyAndScale) {
  const Bytes report = Report(0x01, 64, 3, {0, 255, 0x08, 0, 0, 17, 250});
  const XINPUT_GAMEPAD pad = PlayStationToXInput(ParsePlayStationReport(report.data(), report.size()));
  EXPECT_EQ(pad.bLeftTrigger, 17);
  EXPECT_EQ(pad.bRightTrigger, 250);
  EXPECT_EQ(pad.sThumbRX, -32767);
  EXPECT_EQ(pad.sThumbRY, -32511);
}

TEST(PlayStationReportTest, ShortUnknownAndTruncatedReportsGiveNoState) {
  const int before = test_support::CountInLog("Report too small to parse: 9 bytes");
  struct Hostile {
    Bytes report;
  } cases[] = {{Report(0x01, 9)}, {Report(0x02, 64)}, {Report(0x11, 11)}, {Report(0x31, 10)}};
  for (const auto& c : cases) {
    bool parsed = true;
    EXPECT_EQ(ParsePlayStationReport(c.report.data(), c.report.size(), &parsed), PlayStationPadState{});
    EXPECT_FALSE(parsed) << static_cast<int>(c.report[0]) << " " << c.report.size();
  }
  EXPECT_EQ(test_support::CountInLog("Report too small to parse: 9 bytes"), before + 1);
  // Exactly long enough for its layout: read.
  const Bytes just = Report(0x11, 12);
  bool parsed = false;
  ParsePlayStationReport(just.data(), just.size(), &parsed);
  EXPECT_TRUE(parsed);
}

class PlayStationReadTest : public testing::Test {
 protected:
  std::shared_ptr<HIDDeviceHandle> AddPad(const std::string& path) {
    auto pad = std::make_shared<HIDDeviceHandle>();
    pad->present = true;
    pad->type = 2;
    pad->devicePath = path;
    pad->reader = std::make_unique<test_fakes::FakeHidReader>(fakes_.Hidraw(path));
    pad->reportBuffer.resize(kPlayStationReportBufferSize);
    pads_[path] = pad;
    return pad;
  }
  test_fakes::FakePads fakes_;
  PadMap pads_;
};

TEST_F(PlayStationReadTest, TakesTheNewestQueuedReportOncePerCycle) {
  AddPad("/sys/ps");
  auto hid = fakes_.Hidraw("/sys/ps");
  hid->queued = {Report(0x01, 64, 5, {0x28}), Report(0x01, 64, 5, {0x18})};
  auto states = ReadPlayStationPadsAsXInput(pads_);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].wButtons, 0x4000);  // square, the newer report
  EXPECT_TRUE(ReadPlayStationPadsAsXInput(pads_).empty());  // nothing new: nothing this cycle
}

TEST_F(PlayStationReadTest, FailedReadDropsThePadAndHostileReportsGiveNothing) {
  auto broken = AddPad("/sys/broken");
  AddPad("/sys/short");
  fakes_.Hidraw("/sys/broken")->fail = true;
  fakes_.Hidraw("/sys/short")->queued = {Report(0x01, 4)};
  EXPECT_TRUE(ReadPlayStationPads(pads_).empty());
  EXPECT_FALSE(broken->present);
  fakes_.Hidraw("/sys/broken")->fail = false;
  fakes_.Hidraw("/sys/broken")->queued = {Report(0x01, 64)};
  EXPECT_TRUE(ReadPlayStationPads(pads_).empty());  // not read again until found anew
}

}  // namespace
}  // namespace vantrel::hid_monitor
