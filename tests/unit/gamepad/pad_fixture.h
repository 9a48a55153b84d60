// The gamepad emulation's pad side on a fake machine: device list, pad table, hider, monitor.
#pragma once

#include <gtest/gtest.h>

#include "fakes/fake_pads.h"
#include "vantrel/gamepad/hid_device_monitor.h"
#include "vantrel/gamepad/in_process_hider.h"
#include "vantrel/gamepad/multi_string.h"
#include "vantrel/gamepad/pad_node_table.h"

namespace vantrel::hid_monitor {

class PadFixture : public testing::Test {
 protected:
  static platform::PadDeviceInfo Xbox(int n, uint16_t product = 0x0B13) {
    return test_fakes::FakePads::Pad(n, 0x045E, product);
  }
  static platform::PadDeviceInfo PlayStation(int n) { return test_fakes::FakePads::Pad(n, 0x054C, 0x09CC); }
  static std::string Node(int n) { return "/dev/input/event" + std::to_string(n); }

  // Plugs a pad in and runs the enumeration a notice would start.
  void Plug(const platform::PadDeviceInfo& info) {
    fakes_.source->Plug(info);
    monitor_.UpdateDeviceList();
  }
  void Unplug(int n) {
    fakes_.source->Unplug("/sys/pad" + std::to_string(n));
    monitor_.UpdateDeviceList();
  }
  bool Grabbed(int n) { return fakes_.Node(Node(n))->grabbed; }
  // The hider's list as its get-blacklist request answers.
  std::vector<std::u16string> HiderList() {
    std::vector<uint8_t> out(kMultiStringReadBytes);
    size_t returned = 0;
    EXPECT_EQ(hider_.Control(kHidHideGetBlacklist, nullptr, 0, out.data(), out.size(), returned), 0);
    return UnpackMultiString(out.data(), returned);
  }
  bool HiderActive() {
    uint8_t active = 0;
    size_t returned = 0;
    hider_.Control(kHidHideGetActive, nullptr, 0, &active, 1, returned);
    return active != 0;
  }

  test_fakes::FakePads fakes_;
  virtual_gamepad_interface::GamepadPlatform platform_ = fakes_.Platform();
  PadNodeTable table_{platform_.devices, platform_.open_event_node};
  InProcessHider hider_{table_};
  HIDDeviceMonitor monitor_{table_, hider_, platform_.open_hid_reports};
};

}  // namespace vantrel::hid_monitor
