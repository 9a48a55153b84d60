// The two sides of the configuration sync.
#include "vantrel/common/config_manager.h"
#include "vantrel/common/constants.h"

namespace vantrel::config {

using zmq_interface::MakeEndpoint;

// The two endpoints are passed in the reverse order of ServerConfigManager's, so the ports pair up
// across the two sides.
ClientConfigManager::ClientConfigManager(ConfigManagerOptions options)
    : ConfigManager(MakeEndpoint(ZMQ_HOST, ZMQ_APP_CONFIG_PORT), MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_CONFIG_PORT),
                    std::move(options)) {}

// The receive thread calls back into this object: stop it before this part is gone.
ClientConfigManager::~ClientConfigManager() { Disconnect(); }

// On any difference the client keeps its own settings except is_active and reconnect_controllers,
// which it takes from the received record before saving; it publishes in every case, even when
// nothing changed.
void ClientConfigManager::OnConfigReceived(const ConfigData& received) {
  ConfigData own = config_;
  if (!(own == received)) {
    own.is_active = received.is_active;
    own.reconnect_controllers = received.reconnect_controllers;
    StoreAndSave(own);
  }
  Publish();
}

ServerConfigManager::ServerConfigManager(ConfigManagerOptions options)
    : ConfigManager(MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_CONFIG_PORT), MakeEndpoint(ZMQ_HOST, ZMQ_APP_CONFIG_PORT),
                    std::move(options)) {}

ServerConfigManager::~ServerConfigManager() { Disconnect(); }

// The mirror of the client: it takes every received setting except those two flags, which stay its
// own, and it does not publish.
void ServerConfigManager::OnConfigReceived(const ConfigData& received) {
  const ConfigData& own = config_;
  if (!(own == received)) {
    ConfigData taken = received;
    taken.is_active = own.is_active;
    taken.reconnect_controllers = own.reconnect_controllers;
    StoreAndSave(taken);
  }
}

void ServerConfigManager::PublishConfig() {
  std::lock_guard lock(mutex_);
  Publish();
}

// Changes memory only: nothing is saved, and the values reach the other side only with a later
// publish.
void ServerConfigManager::SetIsActive(bool active, bool reconnect_controllers) {
  std::lock_guard lock(mutex_);
  config_.is_active = active;
  config_.reconnect_controllers = reconnect_controllers;
}

}  // namespace vantrel::config
