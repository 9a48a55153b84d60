/*
 * Tests the PlayStation report parser and the read loop built on it. ParsePlayStationReport turns
 * one raw HID input report into a PlayStationPadState, with the layout chosen by report id and
 * product, and PlayStationToXInput converts that state. Report and DualSense build inputs with
 * centred sticks and a released hat, so only the bytes under test differ. The read tests put fake
 * hidraw readers behind HIDDeviceHandle entries in a PadMap. They check that the newest queued
 * report wins, that a failed read drops its pad, and that repeated log lines are held back.
 */
#include <gtest/gtest.h>

#include "fakes/fake_pads.h"
#include "test_support/case_name.h"
#include "test_support/log_count.h"
#include "vantrel/gamepad/playstation_pad.h"

namespace vantrel::hid_monitor {
namespace {

using platform::XINPUT_GAMEPAD;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kDualShock4 = 0x09CC;
constexpr uint16_t kDualSense = 0x0CE6;
constexpr uint16_t kDualSenseEdge = 0x0DF2;

// A report of `size` bytes: id, sticks centred, hat released (where the product keeps it), then
// the given bytes from `at`.
Bytes Report(uint8_t id, size_t size, size_t at = 0, Bytes data = {}, uint16_t product = kDualShock4) {
  Bytes r(size, 0);
  r[0] = id;
  // The layout starts one byte after the id for 0x01, three for 0x11 and two for 0x31.
  const size_t o = id == 0x11 ? 3 : id == 0x31 ? 2 : 1;
  // The hat lies four bytes past that start on the DualShock 4 and seven on the others;
  // Report(0x01, 64) has sticks in bytes 1 to 4 and the hat in 5, DualSense(0x31) sticks in 2 to 5
  // and the hat in 9.
  const size_t hat = o + (product == kDualShock4 ? 4 : 7);
  // Reports too short to hold the hat stay zero after the id.
  if (size > hat) {
    for (size_t i = 0; i < 4; ++i) r[o + i] = 128;
    r[hat] = 0x08;
  }
  // Data past the report's end is cut off.
  for (size_t i = 0; i < data.size() && at + i < size; ++i) r[at + i] = data[i];
  return r;
}
Bytes DualSense(uint8_t id, size_t at = 0, Bytes data = {}, uint16_t product = kDualSense) {
  // DualSense reports are 78 bytes for id 0x31 and 64 otherwise.
  return Report(id, id == 0x31 ? 78 : 64, at, std::move(data), product);
}

struct ParseCase {
  std::string name;
  Bytes report;
  uint16_t product;
  XINPUT_GAMEPAD want;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};
class ParseReportTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseReportTest, ConvertsToXInput) {
  bool parsed = false;
  const auto& c = GetParam();
  const XINPUT_GAMEPAD pad =
      PlayStationToXInput(ParsePlayStationReport(c.report.data(), c.report.size(), c.product, &parsed));
  EXPECT_TRUE(parsed);
  // In the cases a hat byte's low nibble is the d-pad (8 released, 5 down-left, 7 up-left) and its
  // high bits face buttons: 0x28 cross, 0x18 square; stick byte 0 maps to -32767, 255 to 32511 and
  // 128 to 0, with Y negated.
  EXPECT_EQ(pad, c.want);
}

// {buttons, LT, RT, LX, LY, RX, RY}
INSTANTIATE_TEST_SUITE_P(
    Reports, ParseReportTest,
    testing::Values(
        ParseCase{"UsbCross", Report(0x01, 64, 5, {0x28}), kDualShock4, {0x1000, 0, 0, 0, 0, 0, 0}},
        ParseCase{"HatDownLeft", Report(0x01, 64, 5, {0x05}), kDualShock4, {0x0002 | 0x0004, 0, 0, 0, 0, 0, 0}},
        ParseCase{"HatUpLeftAndTriangle", Report(0x01, 64, 5, {0x87}), kDualShock4,
                  {0x0001 | 0x0004 | 0x8000, 0, 0, 0, 0, 0, 0}},
        ParseCase{"ShouldersShareOptionsThumbs", Report(0x01, 64, 6, {0xF3}), kDualShock4,
                  {0x0100 | 0x0200 | 0x0020 | 0x0010 | 0x0040 | 0x0080, 0, 0, 0, 0, 0, 0}},
        ParseCase{"LeftStickUpAndLeft", Report(0x01, 64, 1, {0, 0}), kDualShock4, {0, 0, 0, -32767, 32767, 0, 0}},
        ParseCase{"LeftStickDownRight", Report(0x01, 64, 1, {255, 255}), kDualShock4,
                  {0, 0, 0, 32511, -32511, 0, 0}},
        ParseCase{"DualShockBluetoothOffset", Report(0x11, 78, 3 + 4, {0x18}), kDualShock4,
                  {0x4000, 0, 0, 0, 0, 0, 0}},
        ParseCase{"DualShockId31PsFromByte32", Report(0x31, 78, 32, {0x01}), kDualShock4, {0x0400, 0, 0, 0, 0, 0, 0}},
        ParseCase{"UsbPsFromByte7", Report(0x01, 64, 7, {0x01}), kDualShock4, {0x0400, 0, 0, 0, 0, 0, 0}},
        // DualSense: triggers at 5 and 6, a counter at 7, buttons from 8 (Bluetooth one later).
        ParseCase{"DualSenseIdleWithCounterRunning", DualSense(0x01, 7, {0xFF}), kDualSense, {}},
        ParseCase{"DualSenseFullTriggersPressNoButton", DualSense(0x01, 5, {255, 255}), kDualSense,
                  {0, 255, 255, 0, 0, 0, 0}},
        ParseCase{"DualSenseUsbButtons", DualSense(0x01, 8, {0x25, 0x31, 0x01}), kDualSense,
                  {0x1000 | 0x0002 | 0x0004 | 0x0100 | 0x0020 | 0x0010 | 0x0400, 0, 0, 0, 0, 0, 0}},
        ParseCase{"DualSenseBluetoothOneByteLater", DualSense(0x31, 2, {0, 255, 128, 128, 40, 200, 9, 0x48, 0xC2, 0x01}),
                  kDualSense, {0x2000 | 0x0200 | 0x0040 | 0x0080 | 0x0400, 40, 200, -32767, -32511, 0, 0}},
        ParseCase{"DualSenseBluetoothIgnoresByte32", DualSense(0x31, 32, {0x01}), kDualSense, {}},
        ParseCase{"DualSenseEdgeToo", DualSense(0x01, 5, {7, 0, 0, 0x18}, kDualSenseEdge), kDualSenseEdge,
                  {0x4000, 7, 0, 0, 0, 0, 0}}),
    test_support::CaseName());

TEST(PlayStationReportTest, TriggersAndRightStickCopyAndScale) {
  // Bytes 3 and 4 are the right stick, 5 the released hat, 8 and 9 the triggers, copied as 17 and
  // 250.
  const Bytes report = Report(0x01, 64, 3, {0, 255, 0x08, 0, 0, 17, 250});
  const XINPUT_GAMEPAD pad = PlayStationToXInput(ParsePlayStationReport(report.data(), report.size(), kDualShock4));
  EXPECT_EQ(pad.bLeftTrigger, 17);
  EXPECT_EQ(pad.bRightTrigger, 250);
  EXPECT_EQ(pad.sThumbRX, -32767);
  // Right Y 255 is negated like the left stick's, giving -32511.
  EXPECT_EQ(pad.sThumbRY, -32511);
}

TEST(PlayStationReportTest, ShortUnknownAndTruncatedReportsGiveNoState) {
  const int before = test_support::CountInLog("Report too small to parse: 9 bytes");
  struct Hostile {
    Bytes report;
    uint16_t product;
  } cases[] = {{Report(0x01, 9), kDualShock4},  {Report(0x02, 64), kDualShock4}, {Report(0x11, 11), kDualShock4},
               {Report(0x31, 10), kDualShock4}, {Report(0x01, 10), kDualSense},  {Report(0x31, 11), kDualSense},
               {Report(0x11, 78), kDualSense}};
  // Each case is too short for its layout, uses the unknown id 0x02, or uses id 0x11 that the
  // DualSense has no layout for; each gives an empty state and parsed false.
  for (const auto& c : cases) {
    bool parsed = true;
    EXPECT_EQ(ParsePlayStationReport(c.report.data(), c.report.size(), c.product, &parsed), PlayStationPadState{});
    EXPECT_FALSE(parsed) << static_cast<int>(c.report[0]) << " " << c.report.size() << " " << c.product;
  }
  // Only the 9-byte report's line is counted, once.
  EXPECT_EQ(test_support::CountInLog("Report too small to parse: 9 bytes"), before + 1);
  // Exactly long enough for its layout: read.
  for (const auto& [just, product] : {std::pair{Report(0x11, 12), kDualShock4}, std::pair{Report(0x01, 11), kDualSense},
                                      std::pair{Report(0x31, 12), kDualSense}}) {
    // The least lengths read: 12 bytes for a DualShock 4 id 0x11, 11 for DualSense 0x01, 12 for
    // DualSense 0x31, one more than the refused sizes.
    bool parsed = false;
    ParsePlayStationReport(just.data(), just.size(), product, &parsed);
    EXPECT_TRUE(parsed) << just.size() << " " << product;
  }
}

class PlayStationReadTest : public testing::Test {
 protected:
  // Registers a present DualShock 4 handle whose reader plays back the fake hidraw queue for path.
  std::shared_ptr<HIDDeviceHandle> AddPad(const std::string& path) {
    auto pad = std::make_shared<HIDDeviceHandle>();
    pad->present = true;
    pad->type = 2;
    pad->devicePath = path;
    pad->productId = kDualShock4;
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
  // Two reports wait; the cycle keeps only the later one.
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
  // The broken pad's failed read marks it not present and the 4-byte report parses to nothing, so
  // neither gives a state.
  EXPECT_TRUE(ReadPlayStationPads(pads_).empty());
  EXPECT_FALSE(broken->present);
  fakes_.Hidraw("/sys/broken")->fail = false;
  fakes_.Hidraw("/sys/broken")->queued = {Report(0x01, 64)};
  EXPECT_TRUE(ReadPlayStationPads(pads_).empty());  // not read again until found anew
}

TEST_F(PlayStationReadTest, ShortReportsEveryCycleLogAtMostOncePerSecond) {
  AddPad("/sys/short");
  const int before = test_support::CountInLog("Report too small to parse: 5 bytes");
  for (int cycle = 0; cycle < 100; ++cycle) {
    // A short report is queued anew each cycle, so every cycle fails to parse one.
    fakes_.Hidraw("/sys/short")->queued = {Report(0x01, 5)};
    EXPECT_TRUE(ReadPlayStationPads(pads_).empty());
  }
  // The first is logged; the rest of this burst (well within a second) is held back.
  EXPECT_EQ(test_support::CountInLog("Report too small to parse: 5 bytes"), before + 1);
}

TEST_F(PlayStationReadTest, DualSenseIsReadWithItsOwnLayout) {
  AddPad("/sys/ds")->productId = kDualSense;
  fakes_.Hidraw("/sys/ds")->queued = {DualSense(0x01, 5, {255, 0, 77})};  // full L2, counter 77
  const auto states = ReadPlayStationPadsAsXInput(pads_);
  ASSERT_EQ(states.size(), 1u);
  // Trigger bytes 5 and 6 give LT 255 and RT 0; the counter at byte 7 sets no button.
  EXPECT_EQ(states[0], (XINPUT_GAMEPAD{0, 255, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vantrel::hid_monitor
