// VantrelDriver: the one object that talks to the sensor. Its device thread connects the
// transport, then serves a FIFO queue of DriverCommands one at a time (pack, send, parse,
// complete). Data lines arrive on the transport's thread and fill the newest-sample slot.
// Asks for the device information on connect and every 300 s; starts the stream when the
// sensor reports app mode ("GATT"). Completions run on the device thread with no driver lock
// held; a command that fails to send is never completed. A GET whose record reply does not parse
// is sent again at once, up to kRecordAttempts in all, before the next queued command; only
// then is it dropped without completion.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/device_driver/driver_command.h"
#include "vantrel/driver_transport/driver_transport.h"
#include "vantrel/qv_api/records.h"

namespace vantrel::device_driver {

using QV_API::BootMode;
using QV_API::CurveData;
using QV_API::DeviceData;
using QV_API::ProfileData;
using QV_API::StreamSample;

// Waits of the driver; tests shorten them.
struct DriverTiming {
  std::chrono::milliseconds disconnected_idle{1000};
  std::chrono::milliseconds connect_retry{10};
  // Between radio checks while a "GATT" transport finds Bluetooth off (kept short and bounded
  // so the thread never spins a core).
  std::chrono::milliseconds radio_off_retry{50};
  std::chrono::seconds device_info_refresh{300};
  // A "GET device" whose parsed reply has not arrived by then (a garbled reply) is asked again.
  std::chrono::milliseconds device_info_retry{5000};
  std::chrono::milliseconds stop_stream_wait{2000};
  // A data line older than this is not handed out as the current sample (the stream sends
  // many a second; an older one means the stream has stopped).
  std::chrono::milliseconds sample_max_age{500};
  // A file read still without its end marker by then fails (the files kept on the sensor take
  // seconds even at 115200 baud).
  std::chrono::milliseconds file_read_limit{60000};
};

// Most bytes a file read from the sensor collects before its end marker; the files kept
// there are a few kilobytes.
inline constexpr size_t kMaxFileReadBytes = 1024 * 1024;
// A file read whose pieces bring nothing this many times in a row fails.
inline constexpr int kMaxEmptyReadPieces = 8;

// Sends of one "GET device", "GET curve", "GET profiles" or "GET bootmode" whose replies do not
// parse (a garbled frame, or a late reply from an earlier link read in its place).
inline constexpr int kRecordAttempts = 3;

class VantrelDriver {
 public:
  using Transport = std::shared_ptr<driver_transport::DriverTransport>;

  explicit VantrelDriver(DriverTiming timing = {});
  // Must not run on the device thread (it joins it).
  ~VantrelDriver();
  VantrelDriver(const VantrelDriver&) = delete;
  VantrelDriver& operator=(const VantrelDriver&) = delete;

  // Set once, before the first Connect.
  void SetOnConnected(std::function<void()> callback);
  void SetOnDisconnected(std::function<void()> callback);
  void SetOnDeviceData(std::function<void(DeviceData*)> callback);

  // Only while Disconnected: keeps a transport from a failed attempt in preference to `transport`.
  void Connect(Transport transport);
  void Disconnect(bool stop_stream_first);
  // The state read first; a Connected driver whose transport stopped running disconnects.
  int GetState();
  bool IsConnected();
  bool IsBluetoothDisabled() const { return bluetooth_off_.load(); }
  // Every client cycle: queues "GET device" when the information is older than the refresh,
  // or when a connected sensor's reply to the last one has not been parsed within the retry time.
  void RefreshDeviceInfo();
  void AttemptStopStream();

  void CommandStartStream(std::function<void(int)> callback);
  void CommandStopStream(std::function<void(int)> callback);
  void CommandGetDevice(std::function<void(DeviceData*)> callback);
  void CommandGetCurve(std::function<void(CurveData*)> callback);
  void CommandSetCurve(CurveData* curve, std::function<void(int)> callback);
  void CommandGetProfile(std::function<void(ProfileData*)> callback);
  void CommandSetProfile(ProfileData* profile, std::function<void(int)> callback);
  void CommandGetBootMode(std::function<void(BootMode*)> callback);
  void CommandSetBootMode(BootMode* mode, std::function<void(int)> callback);
  // Completed only with a listing (QV_API::ParseFileListing); another reply is asked again,
  // kRecordAttempts sends in all, then dropped without completion.
  void CommandGetFilesystem(std::function<void(const std::string*)> callback);
  // The decoded text (empty when the file is empty or does not decode), or null when the read
  // failed: the sensor answered a piece with an error word, pieces brought nothing
  // kMaxEmptyReadPieces times in a row, no end marker came within kMaxFileReadBytes or
  // DriverTiming::file_read_limit. A lost link completes nothing.
  void CommandReadFile(const std::string& name, std::function<void(const std::string*)> callback);
  // The same, telling how the read ended: whole; whole but stored bytes that do not decode (the
  // text is empty); refused by the sensor itself with its file-error word (ERR_FILE or
  // ERR_FS_OPEN) to the first piece: it has no such file; or failed another way (another error
  // word, a later refusal, empty pieces, the byte cap, the deadline), which tells nothing about
  // the file.
  enum class FileReadEnd { kWhole, kUndecodable, kRefused, kFailed };
  void CommandReadFileWithEnd(const std::string& name, std::function<void(const std::string*, FileReadEnd)> callback);
  void CommandWriteFile(const std::string& name, const std::string& content, std::function<void(int)> callback);
  // Flashes a copy of `firmware` (the caller's vector is not used after the call). Refused at
  // once, completing with ERR_COMM, while the sensor is not connected.
  void CommandOTAUpdate(std::vector<uint8_t>* firmware, std::function<void(int)> callback);

  bool GetDeviceData(DeviceData* out);
  bool GetStreamSample(StreamSample* out);
  uint16_t GetSprintButton();
  float GetRotationsSinceStart();
  float GetOTAProgress() const { return ota_progress_.load(); }
  bool IsOTAInProgress();

  // The two argument texts of "GET device".
  static constexpr const char* kGetDeviceClient = "Vantrel";
  static constexpr const char* kGetDeviceVersion = "0.1.0";

 private:
  using CommandPtr = std::shared_ptr<DriverCommand>;

  // Queues a "GET device" (without a completion) unless one is waiting in the queue already.
  void AskForDeviceUnlessQueued();

  void DeviceThread();
  void DeviceThreadStep();
  void ConnectStep();
  void HandleNextCommand();
  void EnqueueCommand(CommandPtr command);
  void PackCommand(const CommandPtr& command, std::vector<uint8_t>& request);
  QV_API::DeviceReplyCode SendCommand(const CommandPtr& command, const std::vector<uint8_t>& request,
                                      std::vector<uint8_t>* reply, bool expect_reply, bool append_newline,
                                      bool auto_disconnect);
  // False when a record reply did not parse (the command was not completed).
  bool OnResponse(const CommandPtr& command, const std::vector<uint8_t>& reply);
  void OnDataCallback(const std::vector<uint8_t>& line);
  void OnDeviceInfo(DeviceData* record, const std::function<void(DeviceData*)>& callback);
  void HandleReadFile(const CommandPtr& command);
  void HandleWriteFile(const CommandPtr& command, size_t chunk_size);
  void HandleOTAUpdate(const CommandPtr& command);
  void FlashFirmware(const CommandPtr& command);
  void ClearFirmwareFlag();
  void StopStreamForFlashing();
  // Our own reference to the transport, so a Disconnect elsewhere cannot destroy it in use.
  Transport CurrentTransport();
  bool TransportUsable(const Transport& transport) const;
  std::string TransportName();

  const DriverTiming timing_;

  std::thread device_thread_;
  std::atomic<bool> thread_started_{false};
  std::atomic<int> state_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<bool> bluetooth_off_{false};
  std::atomic<float> ota_progress_{0};

  // transport_mutex_ guards every connect and disconnect step; transport_ itself is also
  // guarded by transport_ref_mutex_ so the device thread can take a reference without blocking
  // behind a connect step.
  std::recursive_mutex transport_mutex_;
  std::mutex transport_ref_mutex_;
  Transport transport_;

  // queue_mutex_ guards queue_ and ota_in_progress_.
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<CommandPtr> queue_;
  bool ota_in_progress_ = false;

  std::function<void()> on_connected_;
  std::function<void()> on_disconnected_;
  std::function<void(DeviceData*)> on_device_data_;

  // data_mutex_ guards everything below.
  std::mutex data_mutex_;
  DeviceData device_info_{};
  bool device_info_valid_ = false;
  std::chrono::steady_clock::time_point device_info_time_{};
  bool device_request_pending_ = false;
  std::chrono::steady_clock::time_point device_request_time_{};
  CurveData last_curve_{};
  bool last_curve_present_ = false;
  StreamSample newest_sample_{};
  bool sample_present_ = false;
  std::chrono::steady_clock::time_point sample_time_{};
  float revolution_baseline_ = 0;
  bool baseline_captured_ = false;
};

}  // namespace vantrel::device_driver
