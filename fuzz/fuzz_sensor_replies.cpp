// Hostile sensor replies and data lines through every reply parser. A record a parser accepts
// and the packer sends again must read back as the same request: packing what was parsed is a
// fixed point, and no field can smuggle a ',' or a line end into the request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vantrel/qv_api/commands.h"

using vantrel::fuzz::Require;

namespace {

constexpr size_t kRequestSize = 1024;

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return strnlen(field, N) < N;
}

// The request after its "SET <what> " prefix, or empty when the packer refused it.
std::string Body(const char* request, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (std::strncmp(request, prefix, length) != 0) return {};
  return request + length;
}

// One line end, at the end, and nothing after it.
bool OneLine(const std::string& request) {
  return !request.empty() && request.back() == '\n' && request.find_first_of("\r\n") == request.size() - 1;
}

template <class Record, class Unpack, class Pack>
void CheckFixedPoint(const char* reply, const char* prefix, Unpack unpack, Pack pack) {
  Record first{};
  if (unpack(reply, &first) != 0) return;
  char request[kRequestSize] = {};
  if (pack(request, sizeof request, first) != 0) {
    Require(request[0] == '\0', "a refused request is empty");
    return;
  }
  Require(OneLine(request), "a packed request is one line");
  const std::string body = Body(request, prefix);
  Require(!body.empty(), "a packed request starts with its command");
  Record second{};
  Require(unpack(body.c_str(), &second) == 0, "a packed request parses again");
  char again[kRequestSize] = {};
  Require(pack(again, sizeof again, second) == 0, "a parsed request packs again");
  Require(std::strcmp(request, again) == 0, "packing what was parsed is a fixed point");
}

void CheckFileRequests(const std::string& text) {
  const size_t split = text.find('|');
  const std::string name = text.substr(0, split);
  const std::string data = split == std::string::npos ? std::string() : text.substr(split + 1);
  std::vector<uint8_t> out;
  if (QV_API::PackReadFile(out, name) == 0) {
    Require(OneLine(std::string(out.begin(), out.end())), "a read request is one line");
  } else {
    Require(out.empty(), "a refused read request is empty");
  }
  if (QV_API::PackWriteFile(out, name, data) == 0) {
    const std::string request(out.begin(), out.end());
    Require(OneLine(request), "a write request is one line");
    Require(request.find(',') == std::strlen("WRITE filesystem ") + QV_API::CutFileName(name).size(),
            "the first ',' of a write request closes the file name");
  } else {
    Require(out.empty(), "a refused write request is empty");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantrel::fuzz::QuietLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* reply = text.c_str();  // up to the first NUL, as the transports hand replies over

  CheckFixedPoint<QV_API::CurveData>(reply, "SET curve ", QV_API::UnpackCurve, QV_API::PackSetCurve);
  CheckFixedPoint<QV_API::ProfileData>(reply, "SET profiles ", QV_API::UnpackProfile, QV_API::PackSetProfiles);
  CheckFixedPoint<QV_API::BootMode>(reply, "SET bootmode ", QV_API::UnpackBootMode, QV_API::PackSetBootMode);

  QV_API::DeviceData device{};
  if (QV_API::UnpackDeviceData(reply, &device) == 0) {
    Require(Terminated(device.mac) && Terminated(device.firmwareVersion) && Terminated(device.firmwareSha) &&
                Terminated(device.hardwareVersion) && Terminated(device.mode),
            "device texts end inside their fields");
  }
  QV_API::StreamSample sample{};
  (void)QV_API::UnpackStreamSample(reply, &sample);
  (void)QV_API::IsStreamDataLine(reply);
  const int code = QV_API::ParseReplyCode(reply);
  Require(code >= QV_API::OK && code <= QV_API::ERR_RENAME, "a reply code is one of the table's");

  CheckFileRequests(text);
  return 0;
}
