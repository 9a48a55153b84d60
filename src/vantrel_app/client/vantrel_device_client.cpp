/*
 * Wraps a VantrelDevice in a VantrelDeviceClient. It then passes every other argument unchanged to
 * the ClientDevice overload of VantrelClientThread and returns that overload's result.
 */
#include "vantrel/app/vantrel_device_client.h"

namespace vantrel::client_thread {

int VantrelClientThread(std::atomic<bool>* running, std::shared_ptr<device::VantrelDevice> device,
                        zmq_interface::ZMQPublisher* publisher,
                        zmq_interface::ZMQSubscriber* subscriber, config::ConfigManager& config,
                        std::shared_ptr<gui::VantrelGUIRenderer> renderer,
                        std::shared_ptr<virtual_gamepad_interface::VirtualGamepadInterface> gamepad,
                        ClientThreadOptions options) {
  return VantrelClientThread(running, std::make_shared<VantrelDeviceClient>(std::move(device)),
                             publisher, subscriber, config, std::move(renderer), std::move(gamepad),
                             std::move(options));
}

}  // namespace vantrel::client_thread
