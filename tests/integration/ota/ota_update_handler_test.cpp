// The firmware update handler end to end against a local HTTPS server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "fakes/tls_test_server.h"
#include "test_support/temp_app_data.h"
#include "vantrel/app/ota_update_handler.h"

namespace vantrel::ota {
namespace {

using app_state::AppState;
using namespace std::chrono_literals;
namespace st = app_state;

// A 3000-byte filler image, every byte the same.
const std::string kImage(3000, '\x5a');

class FakeFirmwareDevice : public FirmwareDevice {
 public:
  std::string mac = "AA:BB:CC:DD:EE:FF";
  std::string hardware = "HW-2";
  std::string latestVersion = "3.2.0";
  std::string latestSha = "0123abcd";
  bool flashSucceeds = true;
  // HandleOTAUpdate returns false for the first three calls, with progress 1/4, 2/4 and 3/4. The
  // fourth call returns true with the outcome set.
  int pollsToFinish = 3;
  std::vector<uint8_t> flashedImage;
  int flashCalls = 0;

  std::string GetDeviceMac() override { return mac; }
  std::string GetHardwareVersion() override { return hardware; }
  std::string GetLatestFirmwareVersion() override { return latestVersion; }
  std::string GetLatestFirmwareSha() override { return latestSha; }
  bool HandleOTAUpdate(const std::vector<uint8_t>* image, float* progress, bool* success) override {
    // Keeps only the image handed in on the first call.
    if (flashCalls++ == 0) flashedImage = *image;
    if (flashCalls <= pollsToFinish) {
      *progress = static_cast<float>(flashCalls) / static_cast<float>(pollsToFinish + 1);
      return false;
    }
    *success = flashSucceeds;
    *progress = flashSucceeds ? 1.0f : 0.0f;
    return true;
  }
};

class OTAUpdateHandlerTest : public ::testing::Test {
 protected:
  // One set of certificates for the whole suite, freed once after the last test.
  static void SetUpTestSuite() { certs_ = new test_support::TestCertificates(); }
  static void TearDownTestSuite() { delete certs_; }

  UpdateServerSettings Settings(const std::string& url,
                                std::chrono::milliseconds readTimeout = 5000ms) const {
    // A short connect time-out, and the test CA as the trust anchor, so the test server's good
    // certificate passes.
    UpdateServerSettings s;
    s.serverUrl = url;
    s.https.connectTimeout = 2000ms;
    s.https.readTimeout = readTimeout;
    s.https.caFile = certs_->caFile().string();
    return s;
  }

  // Steps from Requested until the handler has no more work; fails the test after 20 s.
  static void RunUpdate(OTAUpdateHandler& handler, AppState& state) {
    // Each run starts from Requested, whatever state the earlier run left behind.
    state.otaState = st::Requested;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Step returns false once there is nothing more to do; the 1 ms pause lets the download thread
    // move on.
    while (handler.Step(state)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "update never ended";
      std::this_thread::sleep_for(1ms);
    }
  }

  static test_support::TestCertificates* certs_;
  test_support::TempAppData appData_;
  std::shared_ptr<FakeFirmwareDevice> device_ = std::make_shared<FakeFirmwareDevice>();
};

// Starts null; SetUpTestSuite fills it before any test runs.
test_support::TestCertificates* OTAUpdateHandlerTest::certs_ = nullptr;

TEST_F(OTAUpdateHandlerTest, DownloadsWithDocumentedHeadersAndFlashesTheImage) {
  test_support::TlsTestServer server(certs_->goodCert(), certs_->goodKey(),
                                     [](const httplib::Request&, httplib::Response& res) {
                                       res.set_content(kImage, "application/octet-stream");
                                     });
  OTAUpdateHandler handler(device_, Settings(server.url()));
  AppState state;
  RunUpdate(handler, state);

  EXPECT_EQ(state.otaState, st::Complete);
  // Download and flash both report full progress after a successful update.
  EXPECT_EQ(state.downloadProgress, 1.0f);
  EXPECT_EQ(state.flashProgress, 1.0f);
  EXPECT_EQ(device_->flashedImage, std::vector<uint8_t>(kImage.begin(), kImage.end()));
  const auto headers = server.lastHeaders();
  // A missing header reads as "<missing>", so a failure shows which header was absent.
  const auto header = [&](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<missing>") : it->second;
  };
  EXPECT_EQ(header("QV-Device-Mac"), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(header("QV-Device-HWVersion"), "HW-2");
  // Channel and client are fixed values; the other headers come from the device.
  EXPECT_EQ(header("QV-OTA-Channel"), "prod");
  EXPECT_EQ(header("QV-OTA-Client"), "driver-win");
  EXPECT_EQ(header("QV-OTA-Version"), "3.2.0");
  EXPECT_EQ(header("QV-OTA-SHA"), "0123abcd");
  EXPECT_NE(test_support::TempAppData::ReadAppLog().find("Firmware download succeeded."),
            std::string::npos);
  // Once Complete, Step has no more work and keeps the state.
  EXPECT_FALSE(handler.Step(state));  // Complete persists
}

TEST_F(OTAUpdateHandlerTest, FailedFlashEndsInFailed) {
  test_support::TlsTestServer server(certs_->goodCert(), certs_->goodKey(),
                                     [](const httplib::Request&, httplib::Response& res) {
                                       res.set_content(kImage, "application/octet-stream");
                                     });
  device_->flashSucceeds = false;
  OTAUpdateHandler handler(device_, Settings(server.url()));
  AppState state;
  RunUpdate(handler, state);
  EXPECT_EQ(state.otaState, st::Failed);
  // A failed flash leaves flash progress at 0.
  EXPECT_EQ(state.flashProgress, 0.0f);
}

struct FailureCase {
  const char* name;
  // An empty path stands for the good certificate or key.
  std::string cert, key;  // server certificate; empty: the good one
  std::function<void(const httplib::Request&, httplib::Response&)> handler;
  std::string urlOverride;  // replaces the server's url when set
  std::chrono::milliseconds readTimeout;
  std::function<void(FakeFirmwareDevice&)> tweakDevice;
  // Searched for only among the log lines this case wrote.
  const char* logText;
  // False where the handler must fail before any request is sent: at the TLS handshake, on a
  // plain-http url or on a rejected header value.
  bool requestReachesServer;
};

TEST_F(OTAUpdateHandlerTest, EveryFailureEndsInFailedWithItsMessage) {
  // Lets a stalled handler end early. Otherwise it gives up after 5 s and the server cannot
  // finish.
  std::atomic<bool> release{false};
  const auto stall = [&](const httplib::Request&, httplib::Response& res) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    res.set_content(kImage, "application/octet-stream");
  };
  const auto image = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kImage, "application/octet-stream");
  };
  const std::vector<FailureCase> cases = {
      {"not found", "", "",
       [](const httplib::Request&, httplib::Response& res) { res.status = 404; }, "", 5000ms,
       nullptr, "Firmware download failed. HTTP Status: 404", true},
      {"empty image", "", "",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content("", "application/octet-stream");
       },
       "", 5000ms, nullptr, "Firmware download failed. Empty firmware image", true},
      {"cut off", "", "",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content_provider(kImage.size(), "application/octet-stream",
                                  [](size_t offset, size_t, httplib::DataSink& sink) {
                                    // The first call sends half the announced length. The next
                                    // call returns false, which drops the connection, so the
                                    // client gets a short body.
                                    if (offset > 0) return false;  // drop the connection
                                    sink.write(kImage.data(), kImage.size() / 2);
                                    return true;
                                  });
       },
       "", 5000ms, nullptr, "Firmware download failed. Network error code: ", true},
      {"read time-out", "", "", stall, "", 300ms, nullptr,
       "Firmware download failed. Network error code: ", true},
      {"untrusted certificate", certs_->untrustedCert().string(), certs_->untrustedKey().string(),
       image, "", 5000ms, nullptr, "Firmware download failed. Network error code: 10", false},
      {"wrong host name", certs_->wrongHostCert().string(), certs_->wrongHostKey().string(), image,
       "", 5000ms, nullptr, "Firmware download failed. Network error code: 10", false},
      {"plain http", "", "", image, "http://127.0.0.1:1", 5000ms, nullptr,
       "Exception caught during firmware download: ", false},
      {"control character in MAC", "", "", image, "", 5000ms,
       [](FakeFirmwareDevice& d) { d.mac = "AA:BB\r\nX-Injected: 1"; },
       "Firmware download failed. Invalid QV-Device-Mac header value", false},
      {"overlong SHA", "", "", image, "", 5000ms,
       [](FakeFirmwareDevice& d) { d.latestSha = std::string(kMaxHeaderValueLength + 1, 'f'); },
       "Firmware download failed. Invalid QV-OTA-SHA header value", false},
  };
  // Each case gets a fresh device and server; logStart limits the log search to this case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    release = false;
    const size_t logStart = test_support::TempAppData::ReadAppLog().size();
    auto device = std::make_shared<FakeFirmwareDevice>();
    if (c.tweakDevice) c.tweakDevice(*device);
    test_support::TlsTestServer server(
        c.cert.empty() ? certs_->goodCert() : std::filesystem::path(c.cert),
        c.key.empty() ? certs_->goodKey() : std::filesystem::path(c.key), c.handler);
    const std::string url = c.urlOverride.empty() ? server.url() : c.urlOverride;
    AppState state;
    {
      OTAUpdateHandler handler(device, Settings(url, c.readTimeout));
      RunUpdate(handler, state);
      // Set before the handler's destructor and the server's, so a stalled server handler ends
      // instead of waiting out its 5 s.
      release = true;
    }
    // Every failure ends the same way: Failed, no download progress and no flash call.
    EXPECT_EQ(state.otaState, st::Failed);
    EXPECT_EQ(state.downloadProgress, 0.0f);
    EXPECT_EQ(device->flashCalls, 0);
    EXPECT_EQ(server.requestCount() > 0, c.requestReachesServer);
    EXPECT_NE(test_support::TempAppData::ReadAppLog().find(c.logText, logStart), std::string::npos)
        << "missing log line: " << c.logText;
  }
}

TEST_F(OTAUpdateHandlerTest, AnImageOverTheSizeCapIsCutOffWhileRead) {
  const std::string chunk(4096, '\x5a');
  std::atomic<uint64_t> served{0};
  const std::vector<std::pair<const char*, test_support::TlsTestServer::Handler>> servers = {
      {"length announced", [](const httplib::Request&, httplib::Response& res) {
         // 70000 bytes with the length announced, over the 65536 cap set below.
         res.set_content(std::string(70000, '\x5a'), "application/octet-stream");
       }},
      // Without a length, and endless: only a cap checked while reading ends it.
      {"endless", [&](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
           served += chunk.size();
           // Serves 4096-byte chunks up to 1 GiB. The bound only keeps the server from running
           // forever, since the handler's cap must end the read after about 16 chunks.
           return served < (uint64_t{1} << 30) && sink.write(chunk.data(), chunk.size());
         });
       }},
  };
  for (const auto& [name, serve] : servers) {
    SCOPED_TRACE(name);
    const size_t logStart = test_support::TempAppData::ReadAppLog().size();
    test_support::TlsTestServer server(certs_->goodCert(), certs_->goodKey(), serve);
    auto settings = Settings(server.url());
    settings.maxImageBytes = 65536;
    AppState state;
    {
      OTAUpdateHandler handler(device_, settings);
      RunUpdate(handler, state);
    }
    EXPECT_EQ(state.otaState, st::Failed);
    EXPECT_EQ(state.downloadProgress, 0.0f);
    // device_ is shared by both servers, so no flash call may come from either.
    EXPECT_EQ(device_->flashCalls, 0);
    EXPECT_NE(test_support::TempAppData::ReadAppLog().find("Firmware download failed. Image larger than 65536 bytes",
                                                           logStart),
              std::string::npos);
  }
}

// A server that trickles one byte every 1.5 s, never finishing, until released. Each byte comes
// within the read time-out, so only a deadline for the whole download or a stop ends the
// transfer, and the stop finds the download waiting for the next byte.
test_support::TlsTestServer::Handler Trickle(std::atomic<bool>& release) {
  // The handler holds release by reference, so the flag must outlive the server.
  return [&release](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&release](size_t, httplib::DataSink& sink) {
      // 30 × 50 ms = 1.5 s between bytes, checking the flag every 50 ms so a release ends the wait
      // quickly.
      for (int i = 0; i < 30 && !release; ++i) std::this_thread::sleep_for(50ms);
      // Returning false after release ends the response.
      return !release && sink.write("\x5a", 1);
    });
  };
}

// SIGPIPE at its default while it lives, as in a process that does not ignore it: a stopped
// download must not end the process by a broken pipe.
class DefaultSigpipe {
 public:
  // Keeps the previous disposition and restores it in the destructor.
  DefaultSigpipe() { old_ = std::signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { std::signal(SIGPIPE, old_); }
  DefaultSigpipe(const DefaultSigpipe&) = delete;
  DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;

 private:
  void (*old_)(int) = SIG_DFL;
};

TEST_F(OTAUpdateHandlerTest, ATricklingDownloadEndsAtTheWholeDownloadDeadline) {
  std::atomic<bool> release{false};
  test_support::TlsTestServer server(certs_->goodCert(), certs_->goodKey(), Trickle(release));
  const DefaultSigpipe sigpipe;  // after the server, whose library ignores SIGPIPE as it starts
  const size_t logStart = test_support::TempAppData::ReadAppLog().size();
  auto settings = Settings(server.url());
  // 1500 ms for the whole download. The expected log line shows it as whole seconds, "1 s".
  settings.https.totalTimeout = 1500ms;
  AppState state;
  {
    OTAUpdateHandler handler(device_, settings);
    RunUpdate(handler, state);  // fails the test when it has not ended within 20 s
  }
  // Set after the handler is gone, so the server's trickling handler can finish before the server
  // is destroyed.
  release = true;
  EXPECT_EQ(state.otaState, st::Failed);
  EXPECT_EQ(device_->flashCalls, 0);
  EXPECT_NE(test_support::TempAppData::ReadAppLog().find("Firmware download failed. Not complete within 1 s", logStart),
            std::string::npos);
}

TEST_F(OTAUpdateHandlerTest, DestroyingTheHandlerStopsARunningDownload) {
  std::atomic<bool> release{false};
  test_support::TlsTestServer server(certs_->goodCert(), certs_->goodKey(), Trickle(release));
  const DefaultSigpipe sigpipe;  // after the server, whose library ignores SIGPIPE as it starts
  const size_t logStart = test_support::TempAppData::ReadAppLog().size();
  AppState state;
  auto handler = std::make_unique<OTAUpdateHandler>(device_, Settings(server.url()));  // whole download: 300 s
  state.otaState = st::Requested;
  handler->Step(state);
  handler->Step(state);  // starts the download thread
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server.requestCount() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.requestCount(), 1);
  std::this_thread::sleep_for(200ms);  // the download waits for the next byte
  const auto start = std::chrono::steady_clock::now();
  // Only the destructor is timed; it has to stop the download waiting on the trickle.
  handler.reset();
  const auto destruction = std::chrono::steady_clock::now() - start;
  release = true;
  // Without a stop it would wait out the trickle (the 300 s deadline); a generous bound.
  EXPECT_LT(destruction, 10s);
  // The download never finished, so nothing is flashed, and the log must still record the failure.
  EXPECT_EQ(device_->flashCalls, 0);
  EXPECT_NE(test_support::TempAppData::ReadAppLog().find("Firmware download failed.", logStart), std::string::npos)
      << "the stopped download is not reported";
}

TEST_F(OTAUpdateHandlerTest, RequestAfterFailureStartsAFreshDownload) {
  // Atomic because the server thread reads it while the test changes it between runs.
  std::atomic<int> status{404};
  test_support::TlsTestServer server(certs_->goodCert(), certs_->goodKey(),
                                     [&](const httplib::Request&, httplib::Response& res) {
                                       res.status = status;
                                       // The body comes only with status 200; the content type is
                                       // not what the test checks.
                                       if (status == 200) res.set_content(kImage, "text/plain");
                                     });
  OTAUpdateHandler handler(device_, Settings(server.url()));
  AppState state;
  RunUpdate(handler, state);
  ASSERT_EQ(state.otaState, st::Failed);

  status = 200;
  state.otaState = st::None;  // the user dismisses the failure, then asks again
  RunUpdate(handler, state);
  EXPECT_EQ(state.otaState, st::Complete);
  // Two requests: the retry downloads again rather than reusing the failed run's result.
  EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(OTAUpdateHandlerTest, InvalidStatesThrowAndLeaveFailed) {
  // No server listens here; each case expects Step to throw before any download.
  OTAUpdateHandler handler(device_, Settings("https://127.0.0.1:1"));
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {st::None, "Invalid OTA Handler State None"},
      {st::Available, "Invalid OTA Handler State Available"},
      {42, "Unknown OTA Handler State"},
      {-1, "Unknown OTA Handler State"},
  };
  for (const auto& [value, text] : cases) {
    AppState state;
    // None and Available are states Step rejects; 42 and -1 lie outside the known states and get
    // the generic message.
    state.otaState = value;
    try {
      handler.Step(state);
      ADD_FAILURE() << "no exception for state " << value;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
    // Even when Step throws, it must leave the state at Failed.
    EXPECT_EQ(state.otaState, st::Failed);
  }
}

TEST(UpdateServerSettingsTest, EnvironmentOverridesDefaults) {
  // With both variables unset, the defaults apply: no CA file, a 5000 ms connect time-out and a
  // 60000 ms read time-out.
  unsetenv(kUpdateServerEnv);
  unsetenv(kUpdateCaFileEnv);
  auto s = UpdateServerSettingsFromEnvironment();
  EXPECT_EQ(s.serverUrl, kDefaultUpdateServer);
  EXPECT_TRUE(s.https.caFile.empty());
  EXPECT_EQ(s.https.connectTimeout, 5000ms);
  EXPECT_EQ(s.https.readTimeout, 60000ms);

  setenv(kUpdateServerEnv, "https://127.0.0.1:8443", 1);
  setenv(kUpdateCaFileEnv, "/tmp/ca.pem", 1);
  s = UpdateServerSettingsFromEnvironment();
  EXPECT_EQ(s.serverUrl, "https://127.0.0.1:8443");
  EXPECT_EQ(s.https.caFile, "/tmp/ca.pem");
  // Unset again, so later tests in this process see the defaults.
  unsetenv(kUpdateServerEnv);
  unsetenv(kUpdateCaFileEnv);
}

}  // namespace
}  // namespace vantrel::ota
