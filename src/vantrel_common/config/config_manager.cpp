/*
 * Keeps one ConfigData record, under mutex_, in step with a JSON file held open for the manager's
 * life, a publisher and a subscriber. The constructor opens and loads the file. With
 * write_after_connect, saves are only marked pending until Connect, which rereads or writes the
 * file. SetConfig replaces and saves the record, and Publish sends it in the stamped sync form
 * through message_text_. OnConfigMessage parses on the receive thread behind received_mutex_, then
 * takes mutex_. CheckPeerTimeout clears is_active and reconnect_controllers when nothing has
 * arrived within silence_limit.
 */
#include "vantrel/common/config_manager.h"

#include <stdexcept>

#include "vantrel/common/logger.h"

namespace vantrel::config {

ConfigManager::ConfigManager(std::string publish_endpoint, std::string subscribe_endpoint,
                             ConfigManagerOptions options)
    : publisher_(std::move(publish_endpoint)),
      subscriber_(std::move(subscribe_endpoint), options.receive_timeout_ms),
      options_(std::move(options)) {
  // With write_after_connect set, the file is not written until Connect.
  file_writable_ = !options_.write_after_connect;
  // An empty file_path picks the default place: the driver file name when IsExecutableModule() is
  // false.
  path_ = options_.file_path.empty() ? GetConfigFilePath(!IsExecutableModule()) : options_.file_path;
  LoadConfig();
}

ConfigManager::~ConfigManager() {
  std::lock_guard lock(mutex_);
  try {
    // The last save runs only when writable. Errors are logged, since the exception must not leave
    // the destructor.
    if (file_writable_) WriteConfigFile(ToFileText(config_));
  } catch (const std::exception& e) {
    GetLogger()->error("Failed to save config file {}: {}", path_.string(), e.what());
  }
  file_.reset();
}

std::chrono::steady_clock::time_point ConfigManager::Now() const {
  // options_.now, when set, replaces the steady clock.
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void ConfigManager::LoadConfig() {
  std::lock_guard lock(mutex_);
  // options_.open_file, when set, replaces the platform opener.
  platform::OpenedFile opened =
      options_.open_file ? options_.open_file(path_) : platform::OpenReadWriteFile(path_);
  if (!opened.handle) {
    throw std::runtime_error("Failed to open config file (Error: " + std::to_string(opened.error) + ")");
  }
  file_ = std::move(opened.handle);
  ReadRecordLocked();
}

// Runs with mutex_ held by its callers.
void ConfigManager::ReadRecordLocked() {
  const auto size = file_->Size();
  if (!size) throw std::runtime_error("Failed to read size of config file");
  // An empty file gets the current record written at once.
  if (*size == 0) {
    SaveRecord();
    return;
  }
  bool corrupted = false;
  ConfigData loaded = ParseConfig(ReadConfigFile(), false, &corrupted);
  if (corrupted) {
    GetLogger()->warn("Corrupted JSON detected at {}, overwriting with defaults", path_.string());
    // A corrupted file is replaced by the defaults, both in memory and on disk.
    config_ = ConfigData{};
    SaveRecord();
    return;
  }
  config_ = loaded;
}

std::string ConfigManager::ReadConfigFile() { return ReadConfigText(file_.get()); }

void ConfigManager::WriteConfigFile(const std::string& text) { WriteConfigText(file_.get(), text); }

void ConfigManager::StoreAndSave(const ConfigData& record) {
  // Once another version has been seen the flag stays set, whatever record comes in.
  const bool mismatch = config_.version_mismatch || record.version_mismatch;
  config_ = record;
  // The incoming record's own flag is overridden by the sticky value.
  config_.version_mismatch = mismatch;
  SaveRecord();
}

void ConfigManager::SaveRecord() {
  if (!file_writable_) {
    // Before Connect the save is only remembered; Connect performs it.
    save_pending_ = true;
    return;
  }
  save_pending_ = false;
  WriteConfigFile(ToFileText(config_));
}

// Each publish gets a fresh stamp, while the cached text is reused when nothing else changed.
void ConfigManager::Publish() { publisher_.Publish(message_text_.Text(config_, NowStampMs())); }

void ConfigManager::Connect() {
  std::lock_guard lock(mutex_);
  publisher_.BindWhenFree();
  subscriber_.Connect([this](const std::string& text) { OnConfigMessage(text); });
  // Only the first Connect after a deferred start rereads or saves.
  if (!file_writable_) {
    file_writable_ = true;
    try {
      // A copy that waited for another to end takes the file as that copy left it, unless this
      // copy changed the record meanwhile.
      if (!set_before_connect_) {
        // The reread replaces the record, so the save pending from before is dropped. An empty or
        // corrupted file still gets written inside ReadRecordLocked.
        save_pending_ = false;
        ReadRecordLocked();
      }
      // Reached with a pending save when SetConfig ran before Connect, so that record is written.
      if (save_pending_) SaveRecord();
    } catch (const std::exception& e) {  // the link is up; the next save tries again
      GetLogger()->error("Failed to save config file {}: {}", path_.string(), e.what());
    }
  }
}

void ConfigManager::Disconnect() {
  {
    std::lock_guard lock(mutex_);
    publisher_.Unbind();
  }
  // The receive thread's callback takes mutex_: join it with the lock released.
  subscriber_.Disconnect();
}

ConfigData ConfigManager::GetConfig() {
  std::lock_guard lock(mutex_);
  return config_;
}

void ConfigManager::SetConfig(const ConfigData& record, bool take_is_active) {
  std::lock_guard lock(mutex_);
  // Marks that Connect must keep this record rather than reread the file.
  if (!file_writable_) set_before_connect_ = true;
  const bool is_active = config_.is_active;
  const bool reconnect = config_.reconnect_controllers;
  StoreAndSave(record);
  if (!take_is_active) {
    // Restored after StoreAndSave. The file form does not write these two fields, so the saved
    // text is the same either way.
    config_.is_active = is_active;
    config_.reconnect_controllers = reconnect;
  }
}

bool ConfigManager::CheckPeerTimeout() {
  std::lock_guard lock(mutex_);
  // Silent when nothing was ever received, or when the last message is older than silence_limit in
  // whole milliseconds: with a 500 ms limit, 500.9 ms floors to 500 and is not silent.
  const bool silent =
      !received_ ||
      std::chrono::floor<std::chrono::milliseconds>(Now() - last_receive_) > options_.silence_limit;
  if (silent) {
    config_.is_active = false;
    config_.reconnect_controllers = false;
  }
  return silent;
}

bool ConfigManager::HasVersionMismatch() {
  std::lock_guard lock(mutex_);
  return config_.version_mismatch;
}

void ConfigManager::OnConfigMessage(const std::string& text) {
  ConfigData received;
  {
    std::lock_guard cache(received_mutex_);
    // A message that differs from the last only in its stamp reuses the last parsed record and
    // skips ParseConfig.
    if (!last_message_.empty() && DiffersOnlyInStamp(last_message_, text)) {
      received = last_received_;
    } else {
      received = ParseConfig(text, true, nullptr);  // throws before the cache changes
      last_received_ = received;
    }
    // Stored only once parsing succeeded, so a text that threw is never cached.
    last_message_ = text;
  }
  // mutex_ is taken after received_mutex_ is released, so the two are never held together here.
  std::lock_guard lock(mutex_);
  // A different version only sets the flag. received_ and last_receive_ stay unchanged, so such a
  // peer still times out.
  if (received.version != config_.version) {
    config_.version_mismatch = true;
    return;
  }
  OnConfigReceived(received);
  // Marks the peer as heard, which resets CheckPeerTimeout's silence.
  received_ = true;
  last_receive_ = Now();
}

}  // namespace vantrel::config
