/*
 * Builds throwaway TLS material and runs a local HTTPS server for tests. TestCertificates runs the
 * openssl command to make a CA, two leaf certificates signed by that CA and one self-signed
 * certificate in a fresh temporary folder, and deletes the folder when it is destroyed.
 * TlsTestServer loads one certificate and key pair into an httplib SSL server. Its GET /update
 * route counts each request and keeps the last request's headers under a mutex before calling the
 * test's handler. The server listens on a background thread on a port chosen at bind time.
 */
#include "fakes/tls_test_server.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vantrel::test_support {
namespace {

// Output is discarded, and any nonzero status from std::system throws with the command text.
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

}  // namespace

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-tls-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern then names the folder it
  // created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const std::string d = dir_.string() + "/";
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Run("openssl req -x509 " + ec + " -keyout " + d + "ca.key -out " + d +
      "ca.pem -days 2 -subj /CN=VantrelTestCA");
  // Writes the subjectAltName extension file, makes a key and CSR with the given CN, then signs
  // the CSR with the CA key.
  const auto leaf = [&](const std::string& name, const std::string& cn, const std::string& san) {
    std::ofstream(d + name + ".ext") << "subjectAltName=" << san << "\n";
    Run("openssl req " + ec + " -keyout " + d + name + ".key -out " + d + name +
        ".csr -subj /CN=" + cn);
    Run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d +
        "ca.key -CAcreateserial -days 2 -out " + d + name + ".pem -extfile " + d + name + ".ext");
  };
  leaf("good", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
  leaf("wronghost", "other.example", "DNS:other.example");
  Run("openssl req -x509 " + ec + " -keyout " + d + "untrusted.key -out " + d +
      "untrusted.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TlsTestServer::TlsTestServer(const std::filesystem::path& cert, const std::filesystem::path& key,
                             Handler handler)
    : server_(cert.c_str(), key.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("SSL server could not load its certificate");
  server_.Get("/update", [this, handler](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      headers_ = req.headers;
    }
    handler(req, res);
  });
  // A port that is zero or negative means the bind failed.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("SSL server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() makes listen_after_bind return, which lets join() finish.
TlsTestServer::~TlsTestServer() {
  server_.stop();
  thread_.join();
}

int TlsTestServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

httplib::Headers TlsTestServer::lastHeaders() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

}  // namespace vantrel::test_support
