// BleDevice on BlueZ: Device1.Connect, ServicesResolved, GATT objects below the device,
// StartNotify + PropertiesChanged for notifications, WriteValue type "command".
#pragma once

#include <memory>

#include "bluez_bus.h"
#include "vantrel/platform/ble_central.h"

namespace vantrel::platform::bluez {

// Connects the device at `path` and waits for its services; null when it fails or times out.
std::unique_ptr<BleDevice> OpenDevice(std::shared_ptr<Bus> bus, const std::string& path,
                                      std::function<void()> on_link_lost, std::chrono::milliseconds timeout);

}  // namespace vantrel::platform::bluez
