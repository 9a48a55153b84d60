/*
 * Checks WindowsVirtualGamepadInterface against FakePads, whose fake input source, device nodes,
 * hidraw nodes, user id and virtual bus take the place of the machine. Each test sets the user id,
 * plugs pads and grants nodes. It then calls Start, waits until the monitor lists the pads,
 * switches hiding and merging, calls Update, and reads what the fake bus and nodes recorded. The
 * hiding and bus probes decide what Start launches, log once when they fail, and keep the answer
 * of their first call. Stop, or destroying the interface, has to undo every grab, open node,
 * virtual device and watch.
 */
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "fakes/fake_pads.h"
#include "test_support/case_name.h"
#include "test_support/log_count.h"
#include "test_support/wait_until.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/gamepad/windows_virtual_gamepad_interface.h"

namespace vantrel::virtual_gamepad_interface {
namespace {

using test_support::CountInLog;
using test_fakes::FakePads;

class VirtualGamepadInterfaceTest : public testing::Test {
 protected:
  // Reads the value the fake bus holds for one event type and code, which is what a game would see
  // on the virtual pad.
  int32_t GameValue(uint16_t type, uint16_t code) { return fakes_.bus->Value(type, code); }
  // Locks the record's mutex because the stream is shared with the code that writes to it.
  size_t StreamSize() {
    auto rec = fakes_.bus->record();
    std::lock_guard lock(rec->mutex);
    return rec->stream.size();
  }
  // Builds a frame with only y set; every test passes the same other arguments, and the
  // interface's result is returned as is.
  bool Update(float y = 0.0f) {
    data_frame::JoystickFrame frame;
    frame.y = y;
    return pad_->Update(frame, 0, 1, false);
  }

  // Declared before pad_ on purpose: members are built in order and destroyed in reverse, so the
  // fakes that pad_ is built from outlive it, and the destruction test can still inspect the nodes
  // after pad_.reset().
  test_fakes::FakePads fakes_;
  std::unique_ptr<WindowsVirtualGamepadInterface> pad_ = std::make_unique<WindowsVirtualGamepadInterface>(fakes_.Platform());
};

TEST_F(VirtualGamepadInterfaceTest, WithoutHiderHidingDoesNothingAndWithoutBusTooNoThreadStarts) {
  // An ordinary user on a machine without the device rules: a pad's node and uinput are root's.
  fakes_.uid = FakePads::kUser;
  fakes_.source->Plug(FakePads::Pad(1, 0x045E, 0x028E));
  // The count is taken before Start because the log is shared with earlier tests; only the
  // increase is checked.
  const int before = CountInLog("HID Hide is not installed. Hiding XInput devices will not work.");
  pad_->Start();
  EXPECT_EQ(CountInLog("HID Hide is not installed. Hiding XInput devices will not work."), before + 1);
  // With hiding unavailable the setter reports failure and, as checked below, grabs nothing.
  EXPECT_FALSE(pad_->SetHideDevices(true));
  EXPECT_EQ(fakes_.source->Enumerations(), 1);  // the probe's only: no monitor
  // No watch either, so Start launched no monitor.
  EXPECT_EQ(fakes_.source->Watching(), 0);
  EXPECT_FALSE(fakes_.Node("/dev/input/event1")->grabbed);
  pad_->Stop();
}

// Whether hiding counts as available, as an ordinary user or root, by the access to the nodes.
struct ProbeCase {
  std::string name;
  uint32_t uid;
  std::vector<int> pads;     // Xbox pads plugged ("/dev/input/event<n>")
  std::vector<int> granted;  // their nodes the device rules gave the user
  bool keyboard;             // a keyboard whose node only root may open
  bool uinput_granted;
  // The answer IsHidHideInstalled is expected to give on this machine.
  bool want;
  // Prints only the case name, so failure output names the machine instead of dumping the struct.
  friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};
class HidingProbeTest : public VirtualGamepadInterfaceTest, public testing::WithParamInterface<ProbeCase> {};

// A node is only checked when its ids belong to a known pad, so the root-only keyboard never makes
// the probe fail.
TEST_P(HidingProbeTest, AsksOnlyAboutTheNodesOfKnownPads) {
  const auto& c = GetParam();
  fakes_.uid = c.uid;
  for (int n : c.pads) fakes_.source->Plug(FakePads::Pad(n, 0x045E, 0x02EA));
  for (int n : c.granted) fakes_.Grant("/dev/input/event" + std::to_string(n));
  if (c.keyboard) fakes_.source->Plug(FakePads::Pad(7, 0x046D, 0xC31C));
  if (c.uinput_granted) fakes_.Grant("/dev/uinput");
  EXPECT_EQ(pad_->IsHidHideInstalled(), c.want);
}

// Worked cases: two plugged pads with only event1 granted answer false; with no pad the answer
// follows uinput access alone, true with it and false without; uid 0 answers true with nothing
// granted.
INSTANTIATE_TEST_SUITE_P(
    Machines, HidingProbeTest,
    testing::Values(ProbeCase{"UserWithRulesAndKeyboard", FakePads::kUser, {1}, {1}, true, true, true},
                    ProbeCase{"UserTwoPadsOneNotGranted", FakePads::kUser, {1, 2}, {1}, false, true, false},
                    ProbeCase{"UserNoPadWithRules", FakePads::kUser, {}, {}, true, true, true},
                    ProbeCase{"UserNoPadWithoutRules", FakePads::kUser, {}, {}, true, false, false},
                    ProbeCase{"RootOpensEverything", 0, {1}, {}, true, false, true}),
    test_support::CaseName());

// The ordinary user's path end to end: merging carries BTN_B held on event1 to the virtual pad,
// and hiding grabs the pad the monitor lists as /sys/pad1.
TEST_F(VirtualGamepadInterfaceTest, OrdinaryUserWithTheRulesMergesAndHidesPads) {
  fakes_.uid = FakePads::kUser;
  fakes_.source->Plug(FakePads::Pad(7, 0x046D, 0xC31C));  // a keyboard, root's
  fakes_.source->Plug(FakePads::Pad(1, 0x045E, 0x028E));
  fakes_.Grant("/dev/input/event1");
  fakes_.Grant("/dev/uinput");
  fakes_.Node("/dev/input/event1")->state.keys[BTN_B] = true;
  pad_->Start();
  ASSERT_TRUE(pad_->IsHidHideInstalled());
  // Pads reach the monitor asynchronously after Start, so merging and hiding are switched only
  // once the pad is listed.
  ASSERT_TRUE(test_support::WaitUntil([&] { return pad_->Monitor().GetAllPads().size() == 1; }));
  pad_->SetMergeDevices(true);
  pad_->SetHideDevices(true);
  Update();
  EXPECT_EQ(GameValue(EV_KEY, BTN_B), 1);
  EXPECT_TRUE(pad_->Pads().IsGrabbed("/sys/pad1"));
  pad_->Stop();
}

TEST_F(VirtualGamepadInterfaceTest, MergingPhysicalPadsDoesNotDependOnTheHidingProbe) {
  // One pad's node is not granted (so hiding is unavailable); the other pad is still merged.
  fakes_.uid = FakePads::kUser;
  // Pad 2's node is never granted, so the probe logs its failure; pad 1's held BTN_B still reaches
  // the bus, and only hiding is refused.
  fakes_.source->Plug(FakePads::Pad(1, 0x045E, 0x028E));
  fakes_.source->Plug(FakePads::Pad(2, 0x045E, 0x0B12));
  fakes_.Grant("/dev/input/event1");
  fakes_.Grant("/dev/uinput");
  fakes_.Node("/dev/input/event1")->state.keys[BTN_B] = true;
  const int before = CountInLog("HID Hide is not installed. Hiding XInput devices will not work.");
  pad_->Start();
  EXPECT_EQ(CountInLog("HID Hide is not installed. Hiding XInput devices will not work."), before + 1);
  ASSERT_TRUE(test_support::WaitUntil([&] { return pad_->Monitor().GetAllPads().size() == 2; }));
  pad_->SetMergeDevices(true);
  Update();
  EXPECT_EQ(GameValue(EV_KEY, BTN_B), 1);
  EXPECT_FALSE(pad_->SetHideDevices(true));
  EXPECT_FALSE(pad_->Pads().IsGrabbed("/sys/pad1"));
  pad_->Stop();
}

// With the bus missing, Start logs once, merging creates no virtual device, and Update reports
// false without writing any event.
TEST_F(VirtualGamepadInterfaceTest, WithoutBusMergingDoesNothingAndUpdateSendsNothing) {
  fakes_.bus->available = false;
  const int before = CountInLog("ViGEmBus is not installed. Merging XInput devices will not work.");
  pad_->Start();
  EXPECT_EQ(CountInLog("ViGEmBus is not installed. Merging XInput devices will not work."), before + 1);
  pad_->SetMergeDevices(true);
  EXPECT_FALSE(Update());
  EXPECT_EQ(StreamSize(), 0u);
  EXPECT_EQ(fakes_.bus->record()->devices, 0);
  pad_->Stop();
}

// The first calls run with the fakes' defaults, which answer true; changing the user and the bus
// afterwards leaves the kept answers unchanged.
TEST_F(VirtualGamepadInterfaceTest, PresenceProbesAreFixedByTheFirstCall) {
  EXPECT_TRUE(pad_->IsHidHideInstalled());
  EXPECT_TRUE(pad_->IsViGEmBusInstalled());
  fakes_.uid = FakePads::kUser;  // would answer false for both now
  fakes_.bus->available = false;
  EXPECT_TRUE(pad_->IsHidHideInstalled());
  EXPECT_TRUE(pad_->IsViGEmBusInstalled());
}

// Repeating the current value still answers true and sets the reconnect flag, but must not save
// the blacklist again, which the unchanged log count shows.
TEST_F(VirtualGamepadInterfaceTest, HidingTheSameValueAgainOnlyAnswersTheReplugFlag) {
  fakes_.source->Plug(FakePads::Pad(1, 0x045E, 0x028E));
  pad_->Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return pad_->Monitor().GetAllPads().size() == 1; }));
  EXPECT_TRUE(pad_->SetHideDevices(true));
  const int saves = CountInLog("Saving user-configured blacklist state");
  EXPECT_TRUE(pad_->SetHideDevices(true));
  EXPECT_TRUE(pad_->NeedsDeviceReconnect());
  EXPECT_EQ(CountInLog("Saving user-configured blacklist state"), saves);
  pad_->Stop();
  // Stop alone must release the grab that hiding took.
  EXPECT_FALSE(fakes_.Node("/dev/input/event1")->grabbed);
}

// An Xbox pad and a DualSense merge into one virtual device: BTN_A comes from the report's cross,
// BTN_B from the Xbox node, ABS_Z from L2 and ABS_Y from the frame; hiding grabs both nodes.
TEST_F(VirtualGamepadInterfaceTest, MergedPadsReachTheVirtualPadUntilMergingIsSwitchedOff) {
  fakes_.source->Plug(FakePads::Pad(1, 0x045E, 0x028E));
  fakes_.source->Plug(FakePads::Pad(2, 0x054C, 0x0CE6));
  fakes_.Node("/dev/input/event1")->state.keys[BTN_B] = true;
  // A DualSense USB report with L2 half down (byte 5), a counter (7) and cross (8, hat released).
  std::vector<uint8_t> report(64, 0);
  report[0] = 0x01;
  report[1] = report[2] = report[3] = report[4] = 128;
  report[5] = 128;
  report[7] = 0x2A;
  report[8] = 0x28;
  fakes_.Hidraw("/dev/hidraw2")->queued.push_back(report);
  pad_->Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return pad_->Monitor().GetAllPads().size() == 2; }));
  pad_->SetHideDevices(true);
  pad_->SetMergeDevices(true);
  // One virtual device serves both merged pads.
  EXPECT_EQ(fakes_.bus->record()->devices, 1);
  EXPECT_FALSE(Update(0.5f));
  EXPECT_EQ(GameValue(EV_KEY, BTN_A), 1);
  EXPECT_EQ(GameValue(EV_KEY, BTN_B), 1);
  EXPECT_EQ(GameValue(EV_ABS, ABS_Z), 128);
  EXPECT_EQ(GameValue(EV_ABS, ABS_HAT0Y), 0);
  EXPECT_EQ(GameValue(EV_KEY, BTN_MODE), 0);
  // ~16385 is -16386 in two's complement, so this axis carries a positive frame y as a negative
  // value.
  EXPECT_EQ(GameValue(EV_ABS, ABS_Y), ~16385);  // 0.5 -> 16384, nudged
  EXPECT_TRUE(fakes_.Node("/dev/input/event1")->grabbed);
  EXPECT_TRUE(fakes_.Node("/dev/input/event2")->grabbed);

  // Switching merging off removes the virtual device at once, before Stop.
  pad_->SetMergeDevices(false);
  EXPECT_EQ(fakes_.bus->record()->devices, 0);
  EXPECT_FALSE(Update(0.5f));
  pad_->Stop();
  EXPECT_FALSE(fakes_.Node("/dev/input/event1")->grabbed);
  EXPECT_FALSE(fakes_.Node("/dev/input/event2")->grabbed);
}

// Destruction without Stop must do Stop's work: release the grab, close the node so open_count is
// back to 0, remove the virtual device and end the watch.
TEST_F(VirtualGamepadInterfaceTest, DestroyingWithoutStopLeavesNothingGrabbedOrCreated) {
  fakes_.source->Plug(FakePads::Pad(1, 0x045E, 0x028E));
  pad_->Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return pad_->Monitor().GetAllPads().size() == 1; }));
  pad_->SetHideDevices(true);
  pad_->SetMergeDevices(true);
  ASSERT_TRUE(fakes_.Node("/dev/input/event1")->grabbed);
  pad_.reset();
  EXPECT_FALSE(fakes_.Node("/dev/input/event1")->grabbed);
  EXPECT_EQ(fakes_.Node("/dev/input/event1")->open_count, 0);
  EXPECT_EQ(fakes_.bus->record()->devices, 0);
  EXPECT_EQ(fakes_.source->Watching(), 0);
}

}  // namespace
}  // namespace vantrel::virtual_gamepad_interface
