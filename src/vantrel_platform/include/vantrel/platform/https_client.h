// HTTPS GET for downloads from a fixed server. The server's certificate chain and host name
// are verified against the system's trusted roots (or a given CA file); plain http is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::platform {

struct HttpsOptions {
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds readTimeout{60000};  // per read, not for the whole transfer
  // For the whole request, so a server trickling bytes cannot hold it open.
  std::chrono::milliseconds totalTimeout{300000};
  // PEM file of trusted roots in place of the system's; empty uses the system store.
  std::string caFile;
};

struct HttpsResponse {
  int status = 0;
  std::string body;
};

// Exactly one of: a response (any status), or a transport error (connection, TLS, certificate,
// time-out, cut-off transfer) with the library's error code and its text.
struct HttpsResult {
  std::optional<HttpsResponse> response;
  int errorCode = 0;
  std::string errorText;
  bool deadlinePassed = false;  // the error came from totalTimeout
};

using HttpsHeaders = std::vector<std::pair<std::string, std::string>>;
// (bytes received, bytes expected or 0 when unknown) -> false cancels the transfer.
using HttpsProgress = std::function<bool(uint64_t, uint64_t)>;

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  virtual HttpsResult Get(const std::string& path, const HttpsHeaders& headers,
                          const HttpsProgress& progress) = 0;
  // From any thread: ends a Get in progress soon (it returns an error) and makes every later Get
  // fail at once.
  virtual void Stop() = 0;
};

// `serverUrl` is "https://host[:port]" with no path. Throws std::invalid_argument for any
// other scheme or a malformed address.
std::unique_ptr<HttpsClient> MakeHttpsClient(const std::string& serverUrl,
                                             const HttpsOptions& options);

}  // namespace vantrel::platform
