/*
 * Tests the codec that stores disk file text as gzip compressed and then Base64 encoded, covering
 * round trips, Base64 padding, zlib-wrapped input and many failing inputs. Each failure is checked
 * twice: the decoder must return an empty string, and the app log must hold the expected messages.
 * The fixture keeps a position in the app log, so NewLog returns only what was logged since its
 * last call. SetUp calls it once, so the first check in a test sees only that test's messages.
 */
#include "vantrel/sensor_link/disk_file_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "test_support/temp_app_data.h"

namespace QV_API {
namespace {

class DiskFileCodecTest : public ::testing::Test {
 protected:
  // Log text written since the last call.
  std::string NewLog() {
    std::string all = vantrel::test_support::TempAppData::ReadAppLog();
    // std::min covers a log that has become shorter than the saved position: substr then starts at
    // the end and returns "", where a start past the end would throw.
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }
  void SetUp() override { NewLog(); }
  vantrel::test_support::TempAppData app_data_;
  size_t seen_ = 0;
};

// compress writes a zlib stream (a two-byte header and an Adler-32 trailer) rather than gzip.
// compressBound sizes the buffer for the worst case, and the resize trims it to the length that
// compress wrote back into n.
std::string ZlibWrapped(const std::string& text) {
  uLongf n = compressBound(static_cast<uLong>(text.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  out.resize(n);
  return out;
}

TEST_F(DiskFileCodecTest, RoundTripsTexts) {
  // The third text is built with an explicit length of 17 so that its NUL and 0xFF bytes stay in
  // the string. The 100000-byte run tests a large input.
  const std::string texts[] = {
      "a",
      "{\"curves\":[{\"name\":\"Default\",\"y\":[14500,17000,18200,23000,26000]}]}",
      std::string("bytes\0with\xff\x01 nul", 17),
      std::string(100000, 'x'),
  };
  for (const std::string& text : texts) {
    const std::string stored = EncodeQVDiskfile(text);
    // The gzip header bytes 1F 8B 08 encode to exactly "H4sI", so every stored text starts with
    // it.
    EXPECT_EQ(stored.rfind("H4sI", 0), 0u) << "gzip magic 1F 8B";
    // With no comma or line break, the stored text can go as the data field of a comma-separated
    // filesystem request.
    EXPECT_EQ(stored.find_first_of(",\r\n"), std::string::npos);
    EXPECT_EQ(DecodeQVDiskfile(stored), text);
  }
  EXPECT_EQ(NewLog(), "");
}

TEST_F(DiskFileCodecTest, Base64PaddingIsTakenOff) {
  const std::pair<std::string, std::string> cases[] = {
      {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {std::string(1, '\0'), "AA=="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes);
    // The line end is stripped before the padding is counted, so the same bytes come back.
    EXPECT_EQ(DecodeBase64(text + "\r\n"), bytes) << "trailing line end must not hide the padding";
  }
  EXPECT_EQ(DecodeBase64(""), "");
}

TEST_F(DiskFileCodecTest, EmptyTextEncodesButDecodesAsFailure) {
  const std::string stored = EncodeQVDiskfile("");
  EXPECT_FALSE(stored.empty());
  // A valid stream of nothing still decodes to "", which the decoder reports as a failure in the
  // log.
  EXPECT_EQ(DecodeQVDiskfile(stored), "");
  EXPECT_NE(NewLog().find("DecodeQVDiskfile: Gunzip failed"), std::string::npos);
}

TEST_F(DiskFileCodecTest, AcceptsZlibWrappedStream) {
  EXPECT_EQ(Gunzip(ZlibWrapped("zlib text")), "zlib text");
}

TEST_F(DiskFileCodecTest, BadInputsFailCleanlyWithTheirMessages) {
  const std::string good = EncodeQVDiskfile(std::string(5000, 'q') + "tail");
  const std::string gz = Gzip("some text that compresses into a few bytes");
  // A small stream that inflates far beyond the size limit.
  const std::string bomb = EncodeQVDiskfile(std::string(kMaxDiskfileSize + 1, '\0'));
  struct Case {
    const char* what;
    std::string stored;
    std::vector<std::string> messages;
  };
  // Each case lists the log messages it must leave. A case that names only the outer message, or
  // only the inner one, checks just that message. -3 is zlib's data error code.
  const Case cases[] = {
      {"line break inside", good.substr(0, 8) + "\n" + good.substr(8),
       {"DecodeBase64: EVP_DecodeBlock failed", "DecodeQVDiskfile: Base64 decode failed"}},
      {"outside the alphabet", "H4sI*AAA", {"DecodeBase64: EVP_DecodeBlock failed"}},
      {"length not a multiple of four", "H4sIAAA", {"DecodeBase64: EVP_DecodeBlock failed"}},
      {"valid Base64, no stream", EncodeBase64("this is not compressed"),
       {"Gunzip: zng_inflate failed with code -3", "DecodeQVDiskfile: Gunzip failed"}},
      {"truncated stream", EncodeBase64(gz.substr(0, gz.size() / 2)),
       {"Gunzip: zng_inflate failed with code", "DecodeQVDiskfile: Gunzip failed"}},
      {"stream without trailer", EncodeBase64(gz.substr(0, gz.size() - 8)), {"DecodeQVDiskfile: Gunzip failed"}},
      {"decompression bomb", bomb, {"exceeds the size limit", "DecodeQVDiskfile: Gunzip failed"}},
      {"oversized stored text", std::string(kMaxDiskfileSize + 4, 'A'), {"exceeds the size limit"}},
  };
  for (const Case& c : cases) {
    // The empty result is the only failure signal the decoder returns, so the log is what tells
    // the cases apart.
    EXPECT_EQ(DecodeQVDiskfile(c.stored), "") << c.what;
    const std::string log = NewLog();
    for (const std::string& m : c.messages) EXPECT_NE(log.find(m), std::string::npos) << c.what << ": " << m;
  }
}

// Both a null pointer and an empty vector clear the output without logging. The stored bytes are
// decoded as stored text.
TEST_F(DiskFileCodecTest, DecodeFileBytes) {
  std::string out = "old";
  DecodeFileBytes(nullptr, &out);
  EXPECT_EQ(out, "");
  out = "old";
  const std::vector<uint8_t> none;
  DecodeFileBytes(&none, &out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(NewLog(), "");
  const std::string stored = EncodeQVDiskfile("file text");
  const std::vector<uint8_t> bytes(stored.begin(), stored.end());
  DecodeFileBytes(&bytes, &out);
  EXPECT_EQ(out, "file text");
}

}  // namespace
}  // namespace QV_API
