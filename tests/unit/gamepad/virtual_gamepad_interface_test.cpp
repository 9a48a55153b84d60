#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "fakes/fake_pads.h"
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
  int32_t GameValue(uint16_t type, uint16_t code) { return fakes_.bus->Value(type, code); }
  size_t StreamSize() {
    auto rec = fakes_.bus->record();
    std::lock_guard lock(rec->mutex);
    return rec->stream.size();
  }
  bool Update(float y = 0.0f) {
    data_frame::JoystickFrame frame;
    frame.y = y;
    return pad_->Update(frame, 0, 1, false);
  }

  test_fakes::FakePads fakes_;
  std::unique_ptr<WindowsVirtualGamepadInterface> pad_ = std::make_unique<WindowsVirtualGamepadInterface>(fakes_.Platform());
};

TEST_F(VirtualGamepadInterfaceTest, WithoutHiderHidingDoesNothingAndNoThreadStarts) {
  fakes_.source->can_open_ = false;
  const int before = CountInLog("HID Hide is not installed. Hiding XInput devices will not work.");
  pad_->Start();
  EXPECT_EQ(CountInLog("HID Hide is not installed. Hiding XInput devices will not work."), before + 1);
  fakes_.source->Plug(FakePads::Pad(1, 0x045E, 0x028E));
  EXPECT_FALSE(pad_->SetHideDevices(true));
  EXPECT_EQ(fakes_.source->Enumerations(), 0);
  EXPECT_EQ(fakes_.source->Watching(), 0);
  EXPECT_FALSE(fakes_.Node("/dev/input/event1")->grabbed);
  pad_->Stop();
}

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

TEST_F(VirtualGamepadInterfaceTest, PresenceProbesAreFixedByTheFirstCall) {
  EXPECT_TRUE(pad_->IsHidHideInstalled());
  EXPECT_TRUE(pad_->IsViGEmBusInstalled());
  fakes_.source->can_open_ = false;
  fakes_.bus->available = false;
  EXPECT_TRUE(pad_->IsHidHideInstalled());
  EXPECT_TRUE(pad_->IsViGEmBusInstalled());
}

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
  EXPECT_FALSE(fakes_.Node("/dev/input/event1")->grabbed);
}

TEST_F(VirtualGamepadInterfaceTest, MergedPadsReachTheVirtualPadUntilMergingIsSwitchedOff) {
  fakes_.source->Plug(FakePads::Pad(1, 0x045E, 0x028E));
  fakes_.source->Plug(FakePads::Pad(2, 0x054C, 0x0CE6));
  fakes_.Node("/dev/input/event1")->state.keys[BTN_B] = true;
  // A DualSense USB report with cross and L2 half down.
  std::vector<uint8_t> report(64, 0);
  report[0] = 0x01;
  report[1] = report[2] = report[3] = report[4] = 128;
  report[5] = 0x28;
  report[8] = 128;
  fakes_.Hidraw("/dev/hidraw2")->queued.push_back(report);
  pad_->Start();
  ASSERT_TRUE(test_support::WaitUntil([&] { return pad_->Monitor().GetAllPads().size() == 2; }));
  pad_->SetHideDevices(true);
  pad_->SetMergeDevices(true);
  EXPECT_EQ(fakes_.bus->record()->devices, 1);
  EXPECT_FALSE(Update(0.5f));
  EXPECT_EQ(GameValue(EV_KEY, BTN_A), 1);
  EXPECT_EQ(GameValue(EV_KEY, BTN_B), 1);
  EXPECT_EQ(GameValue(EV_ABS, ABS_Z), 128);
  EXPECT_EQ(GameValue(EV_ABS, ABS_Y), ~16385);  // 0.5 -> 16384, nudged
  EXPECT_TRUE(fakes_.Node("/dev/input/event1")->grabbed);
  EXPECT_TRUE(fakes_.Node("/dev/input/event2")->grabbed);

  pad_->SetMergeDevices(false);
  EXPECT_EQ(fakes_.bus->record()->devices, 0);
  EXPECT_FALSE(Update(0.5f));
  pad_->Stop();
  EXPECT_FALSE(fakes_.Node("/dev/input/event1")->grabbed);
  EXPECT_FALSE(fakes_.Node("/dev/input/event2")->grabbed);
}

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
