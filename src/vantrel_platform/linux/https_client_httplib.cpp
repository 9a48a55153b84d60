// HttpsClient on cpp-httplib's SSLClient (OpenSSL). Verification stays on: the library checks
// the chain against the default verify paths (or the CA file) and the host name against the
// certificate's subject alternative names.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "vantrel/platform/https_client.h"

namespace vantrel::platform {
namespace {

struct ServerAddress {
  std::string host;
  int port = 443;
};

ServerAddress ParseServerUrl(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) {
    throw std::invalid_argument("Update server address must start with https://: " + url);
  }
  std::string rest = url.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  ServerAddress address;
  const auto colon = rest.rfind(':');
  if (colon != std::string::npos) {
    const char* first = rest.data() + colon + 1;
    const char* last = rest.data() + rest.size();
    const auto [end, ec] = std::from_chars(first, last, address.port);
    if (ec != std::errc() || end != last || address.port <= 0 || address.port > 65535) {
      throw std::invalid_argument("Invalid port in update server address: " + url);
    }
    rest.resize(colon);
  }
  if (rest.empty() || rest.find_first_of("/?#@[] ") != std::string::npos) {
    throw std::invalid_argument("Invalid host in update server address: " + url);
  }
  address.host = rest;
  return address;
}

// Keeps SIGPIPE from the calling thread while it lives: a write on a socket the watchdog has
// shut (OpenSSL writes without MSG_NOSIGNAL) fails with EPIPE instead of ending the process,
// whatever the process's disposition. Only this thread's mask changes; a SIGPIPE raised
// meanwhile is taken before the old mask returns.
class BrokenPipeBlock {
 public:
  BrokenPipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~BrokenPipeBlock() {
    if (sigismember(&old_, SIGPIPE) == 1) return;  // blocked before: left as it was
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  BrokenPipeBlock(const BrokenPipeBlock&) = delete;
  BrokenPipeBlock& operator=(const BrokenPipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

template <class Duration>
void SplitDuration(Duration d, time_t& sec, time_t& usec) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  sec = static_cast<time_t>(us / 1000000);
  usec = static_cast<time_t>(us % 1000000);
}

class HttplibHttpsClient final : public HttpsClient {
 public:
  HttplibHttpsClient(const ServerAddress& address, const HttpsOptions& options)
      : client_(address.host, address.port), total_timeout_(options.totalTimeout) {
    client_.enable_server_certificate_verification(true);
    if (!options.caFile.empty()) client_.set_ca_cert_path(options.caFile);
    time_t sec = 0;
    time_t usec = 0;
    SplitDuration(options.connectTimeout, sec, usec);
    client_.set_connection_timeout(sec, usec);
    SplitDuration(options.readTimeout, sec, usec);
    client_.set_read_timeout(sec, usec);
    client_.set_write_timeout(sec, usec);
    client_.set_follow_location(false);
  }

  HttpsResult Get(const std::string& path, const HttpsHeaders& headers,
                  const HttpsProgress& progress) override {
    const BrokenPipeBlock no_sigpipe;  // the watchdog started below inherits it
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return Failure(httplib::Error::Canceled);
      finished_ = false;
      deadline_passed_ = false;
    }
    std::thread watchdog([this] { Watch(); });
    httplib::Headers requestHeaders;
    for (const auto& [name, value] : headers) requestHeaders.emplace(name, value);
    // The body is collected here, so the progress callback sees every piece as it is read
    // (chunked transfers included) and can cancel before the whole body is held.
    std::string body;
    uint64_t expected = 0;
    auto result = client_.Get(
        path, requestHeaders,
        [&expected](const httplib::Response& response) {
          const std::string length = response.get_header_value("Content-Length");
          char* end = nullptr;
          const unsigned long long value = std::strtoull(length.c_str(), &end, 10);
          expected = (!length.empty() && end != nullptr && *end == '\0') ? value : 0;
          return true;
        },
        [&](const char* data, size_t size) {
          if (Ending()) return false;
          body.append(data, size);
          return !progress || progress(body.size(), expected);
        });
    bool deadline_passed = false;
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      deadline_passed = deadline_passed_;
      stopped = stopped_;
    }
    wake_.notify_all();
    watchdog.join();
    if (result && !deadline_passed && !stopped) {
      HttpsResult out;
      out.response = HttpsResponse{result->status, std::move(body)};
      return out;
    }
    HttpsResult out = Failure(result ? httplib::Error::Canceled : result.error());
    out.deadlinePassed = deadline_passed;
    return out;
  }

  void Stop() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

 private:
  static HttpsResult Failure(httplib::Error error) {
    HttpsResult out;
    out.errorCode = static_cast<int>(error);
    out.errorText = httplib::to_string(error);
    return out;
  }

  bool Ending() {
    std::lock_guard lock(mutex_);
    return stopped_ || deadline_passed_;
  }

  // Runs beside one Get: from the deadline or a Stop on, shuts the request's socket every 50 ms
  // until the Get returns (a shut before the connection exists does nothing, hence again).
  void Watch() {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + total_timeout_;
    if (!wake_.wait_until(lock, deadline, [this] { return finished_ || stopped_; })) deadline_passed_ = true;
    while (!finished_) {
      lock.unlock();
      client_.stop();
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; });
    }
  }

  httplib::SSLClient client_;
  const std::chrono::milliseconds total_timeout_;
  // mutex_ guards the flags below; wake_ tells the watchdog of a change.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool finished_ = true;
  bool deadline_passed_ = false;
};

}  // namespace

std::unique_ptr<HttpsClient> MakeHttpsClient(const std::string& serverUrl,
                                             const HttpsOptions& options) {
  return std::make_unique<HttplibHttpsClient>(ParseServerUrl(serverUrl), options);
}

}  // namespace vantrel::platform
