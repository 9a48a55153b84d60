// A local HTTPS update server for tests: a CA and server certificates made with the openssl
// command at test time, and an httplib::SSLServer on 127.0.0.1 serving "/update".
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::test_support {

// Certificates in a temporary folder, removed with the object.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  std::filesystem::path caFile() const { return dir_ / "ca.pem"; }
  // Signed by the CA for IP 127.0.0.1 and localhost.
  std::filesystem::path goodCert() const { return dir_ / "good.pem"; }
  std::filesystem::path goodKey() const { return dir_ / "good.key"; }
  // Signed by the CA for another host name only.
  std::filesystem::path wrongHostCert() const { return dir_ / "wronghost.pem"; }
  std::filesystem::path wrongHostKey() const { return dir_ / "wronghost.key"; }
  // Self-signed for 127.0.0.1, unknown to the CA file.
  std::filesystem::path untrustedCert() const { return dir_ / "untrusted.pem"; }
  std::filesystem::path untrustedKey() const { return dir_ / "untrusted.key"; }

 private:
  std::filesystem::path dir_;
};

class TlsTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  TlsTestServer(const std::filesystem::path& cert, const std::filesystem::path& key,
                Handler handler);
  ~TlsTestServer();
  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int requestCount() const;
  httplib::Headers lastHeaders() const;

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards requests_, headers_
  int requests_ = 0;
  httplib::Headers headers_;
};

}  // namespace vantrel::test_support
