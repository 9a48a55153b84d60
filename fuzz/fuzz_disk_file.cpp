// Hostile stored files from the sensor through the disk-file codec (Base64 of a gzip stream),
// and each layer on its own. What decodes must encode and decode to itself; any text must come
// back from its own stored form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vantrel/sensor_link/disk_file_codec.h"

using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantrel::fuzz::QuietLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const std::string decoded = QV_API::DecodeQVDiskfile(input);
  Require(decoded.size() <= QV_API::kMaxDiskfileSize, "a decoded file stays within the bound");
  if (!decoded.empty()) {
    Require(QV_API::DecodeQVDiskfile(QV_API::EncodeQVDiskfile(decoded)) == decoded,
            "a decoded file survives its own stored form");
  }

  // The raw bytes as a gzip stream and as Base64 text.
  const std::string inflated = QV_API::Gunzip(input);
  Require(inflated.size() <= QV_API::kMaxDiskfileSize, "inflating stays within the bound");
  const std::string bytes = QV_API::DecodeBase64(input);
  if (!bytes.empty()) {
    Require(QV_API::DecodeBase64(QV_API::EncodeBase64(bytes)) == bytes, "Base64 of decoded bytes reads back");
  }

  // Any text survives the round trip through its stored form.
  if (!input.empty()) {
    Require(QV_API::Gunzip(QV_API::Gzip(input)) == input, "gzip reads back");
    Require(QV_API::DecodeBase64(QV_API::EncodeBase64(input)) == input, "Base64 reads back");
    Require(QV_API::DecodeQVDiskfile(QV_API::EncodeQVDiskfile(input)) == input, "a stored file reads back");
  }

  std::vector<uint8_t> raw(data, data + size);
  std::string output;
  QV_API::DecodeFileBytes(&raw, &output);
  Require(output == decoded, "bytes decode as their text does");
  return 0;
}
