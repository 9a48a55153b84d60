/*
 * Drives HIDDeviceMonitor, PadNodeTable and InProcessHider together on the fake machine PadFixture
 * builds. Each Plug or Unplug changes the fake device source and then runs one enumeration, as a
 * notice would. The monitor tests check when pads are listed, when their instance ids enter or
 * leave the hider's list, when their event nodes are grabbed and when a reconnect is asked for.
 * They also check that hiding off or Stop puts back what was there before. The table tests check
 * XInput slots and per-node grabbing, and a parameterised suite feeds single evdev states through
 * EvdevToXInput.
 */
#include <gtest/gtest.h>

#include "pad_fixture.h"
#include "test_support/case_name.h"
#include "test_support/log_count.h"
#include "test_support/wait_until.h"

namespace vantrel::hid_monitor {
namespace {

using test_support::CountInLog;
using test_support::WaitUntil;

using HidDeviceMonitorTest = PadFixture;

TEST_F(HidDeviceMonitorTest, PadPluggedInWhileHidingIsHiddenWithoutReplug) {
  // With no pad known yet, turning hiding on returns false; with pads already present it returns
  // true, as the next test shows.
  EXPECT_FALSE(monitor_.SetHiding(true));
  EXPECT_TRUE(HiderActive());
  const auto pad = Xbox(1, 0x0B13);
  const int found = CountInLog("Found Device: " + pad.instance_id);
  Plug(pad);
  EXPECT_EQ(CountInLog("Found Device: " + pad.instance_id), found + 1);
  // The hider keeps the id with lower-case hex, so product 0x0B13 appears as 0b13.
  EXPECT_EQ(HiderList(), (std::vector<std::u16string>{u"HID\\VID_045e&PID_0b13\\0003:045e:0b13.0001"}));
  EXPECT_TRUE(Grabbed(1));
  // Found while hiding, the pad was hidden before first use, so nothing asks for a reconnect.
  EXPECT_FALSE(monitor_.NeedsDeviceReconnect());
}

TEST_F(HidDeviceMonitorTest, HidingPadsInUseAsksForReplugUntilBothAreUnplugged) {
  Plug(Xbox(1));
  Plug(PlayStation(2));
  // Hiding is off, so plugging in alone grabs nothing.
  EXPECT_FALSE(Grabbed(1));
  EXPECT_TRUE(monitor_.SetHiding(true));
  EXPECT_TRUE(Grabbed(1));
  EXPECT_TRUE(Grabbed(2));
  EXPECT_EQ(HiderList().size(), 2u);
  EXPECT_TRUE(monitor_.NeedsDeviceReconnect());
  Unplug(1);
  // One of the two pads present before hiding is still connected, so the request stands.
  EXPECT_TRUE(monitor_.NeedsDeviceReconnect());
  Unplug(2);
  EXPECT_FALSE(monitor_.NeedsDeviceReconnect());
  Plug(Xbox(3));  // plugged in while hiding: hidden before first use
  EXPECT_FALSE(monitor_.NeedsDeviceReconnect());
}

TEST_F(HidDeviceMonitorTest, UnknownMicrosoftProductIsWarnedOnEveryEnumerationAndNeverListed) {
  // 0x0B05 is 2821 in decimal, the number the warning prints.
  const int before = CountInLog("Found Xbox device with unknown PID 2821");
  Plug(Xbox(1, 0x0B05));
  monitor_.UpdateDeviceList();
  // Plug ran one enumeration and UpdateDeviceList another, and each logs the warning again, hence
  // two more.
  EXPECT_EQ(CountInLog("Found Xbox device with unknown PID 2821"), before + 2);
  EXPECT_TRUE(monitor_.GetAllPads().empty());
  EXPECT_EQ(fakes_.Node(Node(1))->open_count, 0);
  // Other makers' devices pass silently.
  Plug(test_fakes::FakePads::Pad(2, 0x046D, 0xC52B));
  // A pad with another vendor id is not listed either.
  EXPECT_TRUE(monitor_.GetAllPads().empty());
}

TEST_F(HidDeviceMonitorTest, UnpluggingHiddenPadWhileHidingDropsTheIdItAdded) {
  Plug(PlayStation(1));
  monitor_.SetHiding(true);
  // The removal line shows the id with upper-case hex as reported, while the hider list holds the
  // lower-case form.
  const int removed = CountInLog("Removed Device: HID\\VID_054C&PID_09CC\\0003:054C:09CC.0001");
  // The returned map shares ownership of the handle, so its present flag can still be read after
  // removal.
  auto pads = monitor_.GetPlayStationPads();
  Unplug(1);
  EXPECT_EQ(CountInLog("Removed Device: HID\\VID_054C&PID_09CC\\0003:054C:09CC.0001"), removed + 1);
  EXPECT_TRUE(HiderList().empty());
  EXPECT_TRUE(monitor_.GetPlayStationPads().empty());
  EXPECT_FALSE(pads.begin()->second->present);  // closed, though still held here
  // Both the hidraw report handle and the event node are closed on removal.
  EXPECT_EQ(fakes_.Hidraw("/dev/hidraw1")->open_count, 0);
  EXPECT_EQ(fakes_.Node(Node(1))->open_count, 0);
  Plug(PlayStation(1));  // back: found while hiding, so hidden at once
  EXPECT_TRUE(Grabbed(1));
  EXPECT_EQ(HiderList().size(), 1u);
}

TEST_F(HidDeviceMonitorTest, UnpluggingKeepsAnIdTheUserListed) {
  // The explicit NUL ends the entry and the terminator after data() ends the list, so size()+1
  // units, twice that in bytes, are sent.
  const std::u16string user = Utf8ToWide(Xbox(1).instance_id) + u'\0';
  size_t returned = 0;
  ASSERT_EQ(hider_.Control(kHidHideSetBlacklist, reinterpret_cast<const uint8_t*>(user.data()), (user.size() + 1) * 2,
                           nullptr, 0, returned),
            0);
  monitor_.SetHiding(true);
  Plug(Xbox(1));
  Plug(Xbox(2));
  EXPECT_EQ(HiderList().size(), 2u);
  Unplug(1);
  Unplug(2);
  // Only the id added while hiding is removed; the user's entry outlives its pad's unplug.
  EXPECT_EQ(HiderList(), (std::vector<std::u16string>{Utf8ToWide(Xbox(1).instance_id)}));
}

TEST_F(HidDeviceMonitorTest, ManyReconnectionsInOneHidingSessionStillHideTheNewestPad) {
  // Each connection brings a new HID sequence number, so a new instance id and device path.
  monitor_.SetHiding(true);
  // Each id is 42 UTF-16 units with its NUL, so 450 left behind (18900 units) would pass the
  // 0x4000-unit write limit; the loop keeps passing only if every unplug takes its id back out.
  for (int n = 1; n <= 450; ++n) {
    Plug(Xbox(n));
    ASSERT_TRUE(Grabbed(n)) << n;
    Unplug(n);
  }
  EXPECT_TRUE(HiderList().empty());
  Plug(Xbox(451));
  EXPECT_TRUE(Grabbed(451));
  EXPECT_TRUE(monitor_.GetAllPads().begin()->second->hidden);
}

TEST_F(HidDeviceMonitorTest, HidingOffRestoresTheUsersOwnState) {
  // 27 units: the 26-character id and the NUL that ends it; the list's final NUL is the terminator
  // after data().
  const std::u16string user(u"HID\\VID_1234&PID_5678\\mine\0", 27);
  size_t returned = 0;
  ASSERT_EQ(hider_.Control(kHidHideSetBlacklist, reinterpret_cast<const uint8_t*>(user.data()), (user.size() + 1) * 2,
                           nullptr, 0, returned),
            0);
  Plug(Xbox(1));
  monitor_.SetHiding(true);
  EXPECT_EQ(HiderList().size(), 2u);
  // Hiding off ungrabs the pad, drops only the added id and leaves the hider inactive, as it was
  // before.
  EXPECT_TRUE(monitor_.SetHiding(false));
  EXPECT_FALSE(Grabbed(1));
  EXPECT_EQ(HiderList(), (std::vector<std::u16string>{u"HID\\VID_1234&PID_5678\\mine"}));
  EXPECT_FALSE(HiderActive());
}

TEST_F(HidDeviceMonitorTest, FailedEnumerationKeepsTheRegistry) {
  Plug(Xbox(1));
  // From here every enumeration of the fake source fails.
  fakes_.source->SetFailEnumerate(true);
  const int before = CountInLog("Invalid device info set");
  monitor_.UpdateDeviceList();
  EXPECT_EQ(CountInLog("Invalid device info set"), before + 1);
  // The failed enumeration leaves the pad found earlier in place instead of emptying the registry.
  EXPECT_EQ(monitor_.GetAllPads().size(), 1u);
}

TEST_F(HidDeviceMonitorTest, PadWithoutReadableNodesIsNotListed) {
  // With missing_nodes set the fake offers no readable event nodes, and the pad is left out.
  fakes_.missing_nodes = true;
  Plug(PlayStation(1));
  EXPECT_TRUE(monitor_.GetAllPads().empty());
  auto no_nodes = Xbox(2);
  no_nodes.event_nodes.clear();
  Plug(no_nodes);
  EXPECT_TRUE(monitor_.GetAllPads().empty());
}

TEST_F(HidDeviceMonitorTest, ThreadFollowsNoticesAndStopUnhidesEverything) {
  Plug(Xbox(1));  // known before the thread starts: the thread's first enumeration keeps it
  monitor_.Start();
  // Waiting for one watcher keeps the following notices from arriving before the thread watches.
  ASSERT_TRUE(WaitUntil([&] { return fakes_.source->Watching() == 1; }));
  monitor_.SetHiding(true);
  // No UpdateDeviceList here: the thread's own enumeration must pick up the pad, which is hidden
  // because hiding is already on.
  fakes_.source->Plug(PlayStation(2));
  ASSERT_TRUE(WaitUntil([&] { return monitor_.GetPlayStationPads().size() == 1; }));
  EXPECT_TRUE(Grabbed(1));
  EXPECT_TRUE(Grabbed(2));
  fakes_.source->Unplug("/sys/pad1");
  ASSERT_TRUE(WaitUntil([&] { return monitor_.GetAllPads().size() == 1; }));

  // Stop ends the watch, ungrabs and unhides every pad, clears the registry and closes the
  // remaining pad's hidraw handle.
  monitor_.Stop();
  EXPECT_EQ(fakes_.source->Watching(), 0);
  EXPECT_FALSE(Grabbed(2));
  EXPECT_TRUE(HiderList().empty());
  EXPECT_FALSE(HiderActive());
  EXPECT_TRUE(monitor_.GetAllPads().empty());
  EXPECT_EQ(fakes_.Hidraw("/dev/hidraw2")->open_count, 0);
  monitor_.Stop();  // twice: nothing
}

class PadNodeTableTest : public PadFixture {};

// Slots go to Xbox pads in order of finding while PlayStation pads take none: pad 1 gets slot 0,
// pad 3 slot 1.
TEST_F(PadNodeTableTest, XboxPadsTakeTheLowestFreeSlotAndAreReadEvenWhileGrabbed) {
  Plug(Xbox(1));
  Plug(PlayStation(2));  // not an XInput pad
  Plug(Xbox(3, 0x028E));
  auto node = fakes_.Node(Node(3));
  node->state.keys[0x130] = true;  // BTN_A
  node->state.axes[0x01] = {true, 32767, -32768, 32767};  // ABS_Y fully down
  // Grabbing for hiding does not stop the table reading the nodes.
  monitor_.SetHiding(true);
  platform::XINPUT_GAMEPAD pad;
  ASSERT_TRUE(table_.GetState(1, pad));
  EXPECT_EQ(pad.wButtons, 0x1000);
  // ABS_Y at its top, 32767, comes out flipped as ~32767 = -32768.
  EXPECT_EQ(pad.sThumbLY, -32768);
  EXPECT_TRUE(table_.GetState(0, pad));
  EXPECT_FALSE(table_.GetState(2, pad));
  EXPECT_FALSE(table_.GetState(7, pad));

  Unplug(1);
  // Pad 1's slot empties on unplug while pad 3 keeps slot 1.
  EXPECT_FALSE(table_.GetState(0, pad));
  Plug(Xbox(4));
  EXPECT_TRUE(table_.GetState(0, pad));  // the freed slot
  node->fail_read = true;  // a pad failing mid-read gives no state, and nothing breaks
  // Slot 1 is pad 3's, whose node now fails.
  EXPECT_FALSE(table_.GetState(1, pad));
}

TEST_F(PadNodeTableTest, GrabHeldByAnotherHandleIsTriedAgainAtTheNextChange) {
  Plug(Xbox(1));
  auto other = std::make_unique<test_fakes::FakeEventNode>(Node(1), fakes_.Node(Node(1)));
  ASSERT_TRUE(other->Grab(true));  // another program holds the pad: EBUSY for us
  monitor_.SetHiding(true);
  // The grab met EBUSY, so the pad is not counted as grabbed after hiding is turned on.
  EXPECT_FALSE(table_.IsGrabbed("/sys/pad1"));
  other.reset();
  // Any later change, here another pad plugged in, retries the grab now that the other handle has
  // let go.
  Plug(Xbox(2));
  EXPECT_TRUE(table_.IsGrabbed("/sys/pad1"));
  // Enumerations that find the pad unchanged keep its handle: a second one could not grab it.
  monitor_.UpdateDeviceList();
  // One open handle: the unchanged pad was not reopened.
  EXPECT_EQ(fakes_.Node(Node(1))->open_count, 1);
  EXPECT_TRUE(table_.IsGrabbed("/sys/pad1"));
}

TEST_F(PadNodeTableTest, NodeNotOpenableAtFirstIsOpenedAtALaterNotice) {
  // An ordinary user: udev's first notice of the pad comes before it has granted the node.
  fakes_.uid = test_fakes::FakePads::kUser;
  monitor_.SetHiding(true);
  // The pad is found but its node cannot be opened yet.
  Plug(Xbox(1));
  platform::XINPUT_GAMEPAD pad;
  EXPECT_FALSE(table_.IsGrabbed("/sys/pad1"));  // nothing grabbed is not hidden
  EXPECT_FALSE(table_.GetState(0, pad));
  fakes_.Grant(Node(1));
  fakes_.Node(Node(1))->state.keys[0x131] = true;  // BTN_B
  fakes_.source->Touch();  // the node's change notice
  // This enumeration opens the now-granted node, grabs it and can read it.
  monitor_.UpdateDeviceList();
  EXPECT_TRUE(table_.IsGrabbed("/sys/pad1"));
  ASSERT_TRUE(table_.GetState(0, pad));
  EXPECT_EQ(pad.wButtons, 0x2000);
}

TEST_F(PadNodeTableTest, PadIsGrabbedOnlyWhenEachOfItsNodesIs) {
  fakes_.uid = test_fakes::FakePads::kUser;
  fakes_.Grant(Node(1));
  monitor_.SetHiding(true);
  auto pad = Xbox(1);
  pad.event_nodes.push_back(Node(9));  // a second node, not granted yet
  Plug(pad);
  EXPECT_TRUE(Grabbed(1));
  // Only node 1 is grabbed, so the table does not count the pad as grabbed.
  EXPECT_FALSE(table_.IsGrabbed("/sys/pad1"));
  fakes_.Grant(Node(9));
  monitor_.UpdateDeviceList();
  // Once node 9 is granted, the next enumeration grabs it and the pad counts as grabbed.
  EXPECT_TRUE(table_.IsGrabbed("/sys/pad1"));
  EXPECT_EQ(fakes_.Node(Node(1))->open_count, 1);  // the first node kept its handle and grab
  EXPECT_TRUE(Grabbed(9));
}

struct EvdevCase {
  std::string name;
  std::function<void(platform::EvdevPadState&)> set;
  platform::XINPUT_GAMEPAD want;
  friend void PrintTo(const EvdevCase& c, std::ostream* os) { *os << c.name; }
};
class EvdevToXInputTest : public testing::TestWithParam<EvdevCase> {};

// EvdevToXInput takes an array of state pointers and its count; each case passes one.
TEST_P(EvdevToXInputTest, MapsLikeXInput) {
  platform::EvdevPadState state;
  GetParam().set(state);
  const platform::EvdevPadState* states[] = {&state};
  EXPECT_EQ(platform::EvdevToXInput(states, 1), GetParam().want);
}

using platform::EvdevPadState;
INSTANTIATE_TEST_SUITE_P(
    States, EvdevToXInputTest,
    testing::Values(
        EvdevCase{"Nothing", [](EvdevPadState&) {}, {}},
        EvdevCase{"FaceAndMenu",
                  [](EvdevPadState& s) {
                    // Seven key codes pressed together give seven XInput bits; BTN_A and BTN_B
                    // give 0x1000 and 0x2000 as in the table tests.
                    for (int code : {0x130, 0x131, 0x133, 0x134, 0x13a, 0x13b, 0x13c}) s.keys[code] = true;
                  },
                  {0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x0020 | 0x0010 | 0x0400, 0, 0, 0, 0, 0, 0}},
        EvdevCase{"HatUpLeft",
                  [](EvdevPadState& s) {
                    // Both hat axes at their minimum, -1, give d-pad bits 0x0001 and 0x0004,
                    // together 0x0005.
                    s.axes[0x10] = {true, -1, -1, 1};
                    s.axes[0x11] = {true, -1, -1, 1};
                  },
                  {0x0005, 0, 0, 0, 0, 0, 0}},
        EvdevCase{"XpadSticksKeepValuesWithYFlipped",
                  [](EvdevPadState& s) {
                    s.axes[0x00] = {true, -32768, -32768, 32767};
                    // X values pass unchanged; Y is flipped by bitwise NOT, so 1234 becomes ~1234
                    // = -1235 and a right Y of -32768 becomes 32767.
                    s.axes[0x01] = {true, 1234, -32768, 32767};
                    s.axes[0x03] = {true, 32767, -32768, 32767};
                    s.axes[0x04] = {true, -32768, -32768, 32767};
                  },
                  {0, 0, 0, -32768, ~1234, 32767, 32767}},
        EvdevCase{"TriggersScaledFromTenBits",
                  [](EvdevPadState& s) {
                    s.axes[0x02] = {true, 1023, 0, 1023};
                    // A 0..1023 trigger scales to 0..255: 1023 gives 255, and 512 gives 128,
                    // 512*255/1023 being about 127.6.
                    s.axes[0x05] = {true, 512, 0, 1023};
                  },
                  {0, 255, 128, 0, 0, 0, 0}},
        EvdevCase{"BluetoothTriggersOnPedalsRightStickOnZAndRz",
                  [](EvdevPadState& s) {
                    // With brake and gas present, Z and RZ act as the right stick and the pedals
                    // as triggers: brake 1023 gives LT 255, and RZ 0 flips to 32767.
                    s.axes[0x02] = {true, 65535, 0, 65535};  // ABS_Z: right stick fully right
                    s.axes[0x05] = {true, 0, 0, 65535};      // ABS_RZ: fully up
                    s.axes[0x0a] = {true, 1023, 0, 1023};    // ABS_BRAKE
                    s.axes[0x09] = {true, 0, 0, 1023};       // ABS_GAS
                  },
                  {0, 255, 0, 0, 0, 32767, 32767}},
        EvdevCase{"PedalsBesideRxRyKeepTheRightStickThere",
                  [](EvdevPadState& s) {
                    // With RX and RY present they stay the right stick and Z gives no trigger; RY
                    // 0 flips to ~0 = -1.
                    s.axes[0x02] = {true, 255, 0, 255};
                    s.axes[0x03] = {true, -32768, -32768, 32767};
                    s.axes[0x04] = {true, 0, -32768, 32767};
                    s.axes[0x0a] = {true, 0, 0, 255};
                  },
                  {0, 0, 0, 0, 0, -32768, -1}},
        EvdevCase{"OutOfRangeAndEmptyRange",
                  [](EvdevPadState& s) {
                    // 99999, above its 0..255 range, reads as the top, 32767; the range with equal
                    // ends, 7..7, also gives 32767.
                    s.axes[0x00] = {true, 99999, 0, 255};
                    s.axes[0x01] = {true, 5, 7, 7};
                  },
                  {0, 0, 0, 32767, 32767, 0, 0}}),
    test_support::CaseName());

}  // namespace
}  // namespace vantrel::hid_monitor
