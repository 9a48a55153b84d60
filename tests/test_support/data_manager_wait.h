// Waiting for a data manager on a driver connected to the stand-in sensor to become ready, and
// what a test prints when it does not.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/data_manager/device_data_manager.h"
#include "vantrel/device_driver/vantrel_driver.h"

namespace vantrel::test_support {

// The seven resource states, the driver's state and the tail of the program log.
inline std::string DataManagerReport(data_manager::DeviceDataManager& dm, device_driver::VantrelDriver& driver,
                                     size_t log_tail = 4000) {
  using data_manager::SyncStateName;
  std::string text = "states: curve=" + std::string(SyncStateName(dm.GetCurveState())) +
                     " profile=" + std::string(SyncStateName(dm.GetProfileState())) +
                     " bootmode=" + std::string(SyncStateName(dm.GetBootModeState())) +
                     " listing=" + std::string(SyncStateName(dm.GetFileListingState())) +
                     " curveset=" + std::string(SyncStateName(dm.GetCurveSetState())) +
                     " profileset=" + std::string(SyncStateName(dm.GetProfileSetState())) +
                     " activitylog=" + std::string(SyncStateName(dm.GetActivityLogState())) +
                     "; data manager connected=" + (dm.IsConnected() ? "yes" : "no") +
                     "; driver state=" + std::to_string(driver.GetState()) + "\nlog tail:\n";
  const std::string log = TempAppData::ReadAppLog();
  text += log.size() > log_tail ? log.substr(log.size() - log_tail) : log;
  return text;
}

// Waits until every resource of `dm` is ready and the driver holds the device's data. `upkeep`
// runs on every poll, as the program's connection upkeep does on every client cycle: a link
// dropped by a time-out on a busy machine is connected again, and the data manager reads
// everything anew.
template <class Upkeep>
::testing::AssertionResult WaitDataManagerReady(data_manager::DeviceDataManager& dm,
                                                device_driver::VantrelDriver& driver, Upkeep upkeep) {
  device_driver::DeviceData info{};
  if (WaitUntil([&] {
        upkeep();
        return dm.IsAllDataReady() && driver.GetDeviceData(&info);
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "data manager never ready; " << DataManagerReport(dm, driver);
}

}  // namespace vantrel::test_support
