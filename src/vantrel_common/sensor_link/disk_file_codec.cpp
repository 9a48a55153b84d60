// gzip through zlib, Base64 through OpenSSL's block coder.
#include "vantrel/sensor_link/disk_file_codec.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <climits>
#include <string_view>

#include "vantrel/common/logger.h"

namespace QV_API {
namespace {

void LogError(std::string_view text) { vantrel::GetLogger()->log(spdlog::level::err, text); }

// zlib's uInt lengths and OpenSSL's int lengths both need sizes up to INT_MAX, so larger inputs
// are refused before any cast.
bool FitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

}  // namespace

std::string Gzip(const std::string& text) {
  if (!FitsInt(text.size())) {
    LogError("Gzip: input too large");
    return {};
  }
  z_stream zs{};
  // Level default, deflate, 15-bit window with gzip wrapper, memory level 8, default strategy.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    LogError("Gzip: zng_deflateInit2 failed");
    return {};
  }
  // deflateBound is the worst-case output size for this input, so a single deflate with Z_FINISH
  // must end the stream; any other result is a failure.
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    vantrel::GetLogger()->error("Gzip: zng_deflate failed with code {}", rc);
    deflateEnd(&zs);
    return {};
  }
  // Trims the buffer to the bytes actually written.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Gunzip(const std::string& bytes) {
  if (!FitsInt(bytes.size())) {
    LogError("Gunzip: input too large");
    return {};
  }
  z_stream zs{};
  if (inflateInit2(&zs, 47) != Z_OK) {  // 15-bit window, zlib or gzip header detected
    LogError("Gunzip: zng_inflateInit2 failed");
    return {};
  }
  // One buffer of 3 × input + 1024 bytes is reused for each round, so a 1000-byte input uses 4024
  // bytes. Each round's output is appended to result.
  std::string chunk(3 * bytes.size() + 1024, '\0');
  std::string result;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
    zs.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR is negative but only means no progress; it is handled below.
    if (rc < 0 && rc != Z_BUF_ERROR) {
      vantrel::GetLogger()->error("Gunzip: zng_inflate failed with code {}", rc);
      inflateEnd(&zs);
      return {};
    }
    const size_t produced = chunk.size() - zs.avail_out;
    // The limit is checked before appending, so result never grows past kMaxDiskfileSize.
    if (result.size() + produced > kMaxDiskfileSize) {
      LogError("Gunzip: inflated text exceeds the size limit");
      inflateEnd(&zs);
      return {};
    }
    result.append(chunk.data(), produced);
    if (rc == Z_STREAM_END) {
      inflateEnd(&zs);
      return result;
    }
    // A stream that ends early (no input left, nothing produced) or wants a dictionary can
    // never finish: calling inflate again would loop forever.
    if (rc == Z_NEED_DICT || (zs.avail_in == 0 && produced == 0) || rc == Z_BUF_ERROR) {
      // A Z_OK that can make no progress is logged as Z_BUF_ERROR.
      vantrel::GetLogger()->error("Gunzip: zng_inflate failed with code {}", rc == Z_OK ? Z_BUF_ERROR : rc);
      inflateEnd(&zs);
      return {};
    }
  }
}

std::string EncodeBase64(const std::string& bytes) {
  // Keeps the encoded length, about 4n/3, below INT_MAX, which the encoder returns as an int.
  if (bytes.size() > static_cast<size_t>(INT_MAX) / 4 * 3 - 3) {
    LogError("EncodeBase64: EVP_EncodeBlock failed");
    return {};
  }
  // 4 * ceil(n / 3) characters plus the terminating NUL the encoder writes.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  if (n < 0) {
    LogError("EncodeBase64: EVP_EncodeBlock failed");
    return {};
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string DecodeBase64(const std::string& text) {
  // Empty text gives an empty result without logging.
  if (text.empty()) return {};
  if (!FitsInt(text.size())) {
    LogError("DecodeBase64: EVP_DecodeBlock failed");
    return {};
  }
  // The decoder writes 3 bytes for each 4 characters; 3 spare bytes are added.
  std::string out(3 * (text.size() / 4) + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) {
    LogError("DecodeBase64: EVP_DecodeBlock failed");
    return {};
  }
  // The decoder skips trailing blanks and line ends and counts padding as zero bytes: take the
  // padding off the text as the decoder saw it.
  std::string_view seen(text);
  while (!seen.empty() && (seen.back() == ' ' || seen.back() == '\t' || seen.back() == '\r' || seen.back() == '\n')) {
    seen.remove_suffix(1);
  }
  int padding = 0;
  if (!seen.empty() && seen.back() == '=') ++padding;
  if (seen.size() >= 2 && seen[seen.size() - 2] == '=') ++padding;
  // Example: 8 characters ending in "==" make the decoder return 6, and 2 padding bytes leave 4.
  out.resize(static_cast<size_t>(n > padding ? n - padding : 0));
  return out;
}

std::string EncodeQVDiskfile(const std::string& text) {
  const std::string g = Gzip(text);
  // Each stage's empty result counts as a failure only when its input was not empty.
  if (g.empty() && !text.empty()) {
    LogError("EncodeQVDiskfile: Gzip failed");
    return {};
  }
  std::string b = EncodeBase64(g);
  if (b.empty() && !g.empty()) {
    LogError("EncodeQVDiskfile: Base64 encode failed");
    return {};
  }
  return b;
}

std::string DecodeQVDiskfile(const std::string& stored) {
  // This limit applies to the stored form; Gunzip caps the decoded text separately.
  if (stored.size() > kMaxDiskfileSize) {
    LogError("DecodeQVDiskfile: stored text exceeds the size limit");
    return {};
  }
  const std::string r = DecodeBase64(stored);
  if (r.empty() && !stored.empty()) {
    LogError("DecodeQVDiskfile: Base64 decode failed");
    return {};
  }
  std::string t = Gunzip(r);
  if (t.empty() && !r.empty()) {
    LogError("DecodeQVDiskfile: Gunzip failed");
    return {};
  }
  return t;
}

void DecodeFileBytes(const std::vector<uint8_t>* bytes, std::string* output) {
  // A null output does nothing. The bytes are copied one to one into the characters of a string.
  if (output == nullptr) return;
  if (bytes == nullptr || bytes->empty()) {
    output->clear();
    return;
  }
  *output = DecodeQVDiskfile(std::string(bytes->begin(), bytes->end()));
}

}  // namespace QV_API
