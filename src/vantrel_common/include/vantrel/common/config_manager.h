// The configuration manager of each deliverable: the current record, its file and the sync
// channel with the other deliverable. The program (ClientConfigManager) owns every setting but
// is_active, which the driver (ServerConfigManager) owns; each takes from the other only what
// it does not own, and only when the records differ. A message of another version is not
// applied and raises the version-mismatch flag, which then stays set.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vantrel/common/config_data.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/platform/file_handle.h"

namespace vantrel::config {

// GetAppDataFolder()/"config" (created when missing) joined with "autogen_do_not_edit.json"
// for the driver, else "app_config.json".
std::filesystem::path GetConfigFilePath(bool driver);

// Whole-file read and replace through an open handle; each failure throws std::runtime_error
// with its fixed text ("File handle is invalid", "Failed to seek to start of file", ...).
std::string ReadConfigText(platform::FileHandle* file);
void WriteConfigText(platform::FileHandle* file, const std::string& text);

struct ConfigManagerOptions {
  int receive_timeout_ms = 100;
  std::chrono::milliseconds silence_limit{1000};  // silent from one millisecond more on
  std::function<std::chrono::steady_clock::time_point()> now;  // the steady clock when empty
  std::filesystem::path file_path;  // GetConfigFilePath(!IsExecutableModule()) when empty
  std::function<platform::OpenedFile(const std::filesystem::path&)> open_file;  // OpenReadWriteFile when empty
  // The file is written only once Connect has succeeded (what changed before is written then):
  // a second copy of the program, which connects only once the other copy has ended, never
  // writes back its stale record. Connect reads the file again unless SetConfig came before it.
  bool write_after_connect = false;
};

class ConfigManager {
 public:
  virtual ~ConfigManager();  // writes the record once more (when writable); call Disconnect first
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // Binds the publisher and connects the subscriber; errors are thrown (logged first). A port in
  // use is bound as soon as it is free (ZMQPublisher::BindWhenFree), meanwhile nothing is sent.
  void Connect();
  // Whether the publisher is bound (false while its port is in use, or before Connect).
  bool PublisherBound() const { return publisher_.IsBound(); }
  // The publisher's bind refused for another reason than a port in use (ZMQPublisher::BindFailure).
  std::string PublisherBindFailure() const { return publisher_.BindFailure(); }
  // Unbinds, then joins the receive thread with the lock released.
  void Disconnect();
  ConfigData GetConfig();
  // Takes every field of `record` and rewrites the file; keeps our is_active and
  // reconnect_controllers unless `take_is_active`.
  void SetConfig(const ConfigData& record, bool take_is_active);
  // True when no message of our version came yet or the last one is older than the silence
  // limit; a silent peer clears is_active and reconnect_controllers.
  bool CheckPeerTimeout();
  bool HasVersionMismatch();
  // The subscriber's callback: a sync message. Text that is not JSON throws the parse error.
  void OnConfigMessage(const std::string& text);

 protected:
  ConfigManager(std::string publish_endpoint, std::string subscribe_endpoint, ConfigManagerOptions options);

  // With mutex_ held; must not call the locking operations.
  virtual void OnConfigReceived(const ConfigData& received) = 0;

  // The caller holds mutex_ for all of these.
  void Publish();
  void StoreAndSave(const ConfigData& record);
  // Writes the record to the file, or notes it for Connect while writing waits for it.
  void SaveRecord();
  std::string ReadConfigFile();
  void WriteConfigFile(const std::string& text);

  // mutex_ guards every field below.
  std::mutex mutex_;
  bool received_ = false;
  std::chrono::steady_clock::time_point last_receive_{};
  ConfigData config_;
  zmq_interface::ZMQPublisher publisher_;
  zmq_interface::ZMQSubscriber subscriber_;
  std::unique_ptr<platform::FileHandle> file_;
  bool file_writable_ = true;  // false until Connect succeeds with write_after_connect
  bool save_pending_ = false;  // a write held back while the file was not writable
  bool set_before_connect_ = false;  // SetConfig came while the file was not writable
  MessageTextCache message_text_;

 private:
  void LoadConfig();
  // With mutex_ held: the record from the open file (defaults, saved, when empty or corrupted).
  void ReadRecordLocked();
  std::chrono::steady_clock::time_point Now() const;

  ConfigManagerOptions options_;
  std::filesystem::path path_;

  // The last message that parsed and its record: a message differing from it only in the
  // stamp is not parsed again. Guarded by received_mutex_ (parsing runs without mutex_).
  std::mutex received_mutex_;
  std::string last_message_;
  ConfigData last_received_;
};

// The program's side: publishes on the program's configuration port, listens to the driver's.
class ClientConfigManager final : public ConfigManager {
 public:
  explicit ClientConfigManager(ConfigManagerOptions options = {});
  ~ClientConfigManager() override;

 protected:
  // Takes the driver's is_active and reconnect_controllers when the records differ, then answers
  // with our record.
  void OnConfigReceived(const ConfigData& received) override;
};

// The driver's side: publishes on the driver's configuration port, listens to the program's.
class ServerConfigManager final : public ConfigManager {
 public:
  explicit ServerConfigManager(ConfigManagerOptions options = {});
  ~ServerConfigManager() override;

  void PublishConfig();
  // What the program shows of the driver: is_active, and reconnect_controllers (see ConfigData).
  void SetIsActive(bool active, bool reconnect_controllers = false);

 protected:
  // Takes every setting of the program but is_active and reconnect_controllers when the records
  // differ; answers nothing.
  void OnConfigReceived(const ConfigData& received) override;
};

}  // namespace vantrel::config
