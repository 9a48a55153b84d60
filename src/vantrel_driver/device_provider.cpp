#include "vantrel_driver/device_provider.h"

#include <stdexcept>

#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel_driver/interface_cache.h"

namespace vantrel::device_provider {
namespace {

// Built when the library is loaded; deliberately never destroyed (see GetDeviceProvider).
VantrelDeviceProvider* const g_provider = new VantrelDeviceProvider();

}  // namespace

VantrelDeviceProvider::VantrelDeviceProvider(virtual_controller::VirtualControllerOptions options)
    : options_(std::move(options)) {}

vr::EVRInitError VantrelDeviceProvider::Init(vr::IVRDriverContext* context) {
  vr::EVRInitError result = vr::VRInitError_Driver_Failed;
  RunLogged(__FILE__, __LINE__, "Init", [&] {
    auto fresh = std::make_unique<virtual_controller::VirtualControllerInterface>(options_);
    // The new device takes the old one's place first; the old one goes after.
    std::unique_ptr<virtual_controller::VirtualControllerInterface> old = std::move(controller_);
    controller_ = std::move(fresh);
    old.reset();

    controller_->InitializeHooks(context);
    const std::string serial = controller_->GetSerialNumber();
    vr::IVRServerDriverHost* host = openvr_hooks::GetInterfaceCache().ServerDriverHost();
    if (host == nullptr) throw std::runtime_error("No server driver host interface");
    host->TrackedDeviceAdded(serial.c_str(), vr::TrackedDeviceClass_GenericTracker, controller_.get());

    auto logger = GetLogger();
    logger->log(spdlog::level::info, std::string_view("--------------------------------------------"));
    logger->log(spdlog::level::info, std::string_view("Vantrel SteamVR Driver Initialized."));
    result = vr::VRInitError_None;
  });
  return result;
}

void VantrelDeviceProvider::Cleanup() {
  RunLogged(__FILE__, __LINE__, "Cleanup", [&] {
    std::unique_ptr<virtual_controller::VirtualControllerInterface> old = std::move(controller_);
    old.reset();
  });
}

const char* const* VantrelDeviceProvider::GetInterfaceVersions() { return vr::k_InterfaceVersions; }

void VantrelDeviceProvider::RunFrame() {
  RunLogged(__FILE__, __LINE__, "RunFrame", [&] {
    if (controller_) controller_->RunFrame();
  });
}

bool VantrelDeviceProvider::ShouldBlockStandbyMode() { return false; }
void VantrelDeviceProvider::EnterStandby() {}
void VantrelDeviceProvider::LeaveStandby() {}

VantrelDeviceProvider& GetDeviceProvider() { return *g_provider; }

}  // namespace vantrel::device_provider
