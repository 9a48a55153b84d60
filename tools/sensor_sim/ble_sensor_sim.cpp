/*
 * Joins a line-protocol engine to the fake BlueZ. Writes on the sensor's write characteristic
 * arrive in OnWrite, and the engine's replies are returned so the fake notifies them. A separate
 * thread asks the engine for a data line every data_interval and notifies it while the engine
 * streams and the link is up. The link callback is wrapped so that a lost link restarts the engine
 * and drops any half-received OTA data before the caller's own callback runs.
 */
#include "vantrel/sensor_sim/ble_sensor_sim.h"

namespace vantrel::sensor_sim {

BleSensorSim::BleSensorSim(const std::string& bus_address, BleSimOptions options)
    : engine_(options.engine), data_interval_(options.data_interval) {
  auto on_link = std::move(options.bluez.on_link);
  // The wrapper captures this; it runs on the fake's bus thread, so engine_ and ota_buffer_ are
  // reset there, the same thread that calls OnWrite.
  options.bluez.on_link = [this, on_link](bool up) {
    if (!up) {
      engine_.Restart();
      ota_buffer_.clear();
    }
    if (on_link) on_link(up);
  };
  bluez_ = std::make_unique<FakeBluez>(bus_address, std::move(options.bluez),
                                       [this](const FakeBluez::Bytes& request) { return OnWrite(request); });
  // The stream thread starts last, after bluez_ exists, because it calls bluez_ on each wake.
  stream_thread_ = std::thread([this] { StreamThread(); });
}

BleSensorSim::~BleSensorSim() {
  {
    // stop_ is set under the mutex, so the stream thread cannot miss the notify between checking
    // the predicate and starting to wait.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = true;
  }
  stop_signal_.notify_all();
  stream_thread_.join();
  // bluez_ is reset only after the stream thread has joined, because that thread calls into it.
  bluez_.reset();
}

double BleSensorSim::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::vector<FakeBluez::Bytes> BleSensorSim::OnWrite(const FakeBluez::Bytes& request) {
  std::vector<FakeBluez::Bytes> replies;
  auto answer = [&replies](const std::string& text) { replies.emplace_back(text.begin(), text.end()); };
  // In OTA data mode, writes are raw bytes whose chunk boundaries need not match write boundaries.
  // They are buffered and cut by the engine's chunk length. E.g. with 30 bytes buffered and a
  // length of 20, one chunk is handled and 10 bytes wait. A length of 0, or an incomplete chunk,
  // waits for the next write.
  if (engine_.InOtaData()) {
    ota_buffer_.append(request.begin(), request.end());
    for (;;) {
      if (!engine_.InOtaData()) {
        ota_buffer_.clear();  // "END OTA" is a line again
        break;
      }
      const size_t length = engine_.NextOtaChunkLength(ota_buffer_);
      if (length == 0 || ota_buffer_.size() < length) break;
      answer(engine_.HandleOtaChunk(std::string_view(ota_buffer_).substr(0, length)));
      ota_buffer_.erase(0, length);
    }
    return replies;
  }
  // Outside OTA mode each write is one line. Trailing CR and LF are stripped before the engine
  // sees it, and the engine may give no reply.
  std::string line(request.begin(), request.end());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (auto reply = engine_.HandleLine(line, Now())) answer(*reply);
  return replies;
}

void BleSensorSim::StreamThread() {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  while (!stop_signal_.wait_for(lock, data_interval_, [this] { return stop_; })) {
    // While not streaming or not linked, nothing is sent, but the loop still wakes every interval.
    if (!engine_.Streaming() || !bluez_->IsConnected()) continue;
    // The mutex is released while notifying. NotifyData waits for the bus thread, and the
    // destructor must be able to set stop_ meanwhile.
    lock.unlock();
    const std::string line = engine_.DataLine(Now());
    try {
      bluez_->NotifyData(FakeBluez::Bytes(line.begin(), line.end()));
      // Only lines the fake accepted are counted.
      ++data_lines_;
    } catch (...) {
      // The fake is going away.
    }
    lock.lock();
  }
}

}  // namespace vantrel::sensor_sim
