// Shared check of the sensor-file fuzz targets: a hostile text either throws and leaves the
// reader's target as it was, or is accepted; an accepted set written and read again settles to
// one text.
//
// Each target takes the file's stored form (gzip, then Base64) as the sensor sends it and
// decodes it with the codec first, so a small input can stand for a large text (amplification,
// huge counts, quadratic work show as time-outs and memory limits). Under libFuzzer a custom
// mutator works on the decoded text and stores it again; besides the engine's own mutations it
// sometimes repeats a piece of the text many times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>

#include "vantrel/sensor_link/disk_file_codec.h"

namespace vantrel::fuzz {

// The text a stored-form input stands for (empty when it does not decode).
inline std::string StoredText(const uint8_t* data, size_t size) {
  return QV_API::DecodeQVDiskfile(std::string(reinterpret_cast<const char*>(data), size));
}

// `Target` is default-constructible; `prime(target)` fills it with a known state, `intact(target)`
// checks that state, `parse(target, text)` reads, `write(target)` serializes.
template <class Target, class Prime, class Intact, class Parse, class Write>
void CheckSensorFile(const std::string& text, Prime prime, Intact intact, Parse parse, Write write) {
  Target target;
  prime(target);
  try {
    parse(target, text);
  } catch (const std::exception&) {
    if (!intact(target)) std::abort();
    return;
  }
  // Names cut to 14 characters may merge once; after that the text is stable.
  std::string written = write(target);
  for (int round = 0; round < 2; ++round) {
    Target again;
    parse(again, written);
    written = write(again);
  }
  Target last;
  parse(last, written);
  if (write(last) != written) std::abort();
}

}  // namespace vantrel::fuzz

#ifdef VANTREL_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  std::mt19937 random(seed);
  std::string text = vantrel::fuzz::StoredText(data, size);
  if (text.empty()) text.assign(reinterpret_cast<const char*>(data), size);  // a plain seed
  if (random() % 8 == 0 && !text.empty()) {
    // Repeat one piece up to a few thousand times: long lists come from short inputs.
    const size_t from = random() % text.size();
    const size_t length = 1 + random() % std::min<size_t>(text.size() - from, 64);
    const std::string piece = text.substr(from, length);
    std::string repeated;
    for (size_t n = 1 + random() % 4096; n > 0 && repeated.size() < (1u << 20); --n) repeated += piece;
    text.insert(from, repeated);
  } else {
    const size_t room = std::max<size_t>(text.size() * 2, 4096);
    const size_t old_size = text.size();
    text.resize(room);
    text.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(text.data()), old_size, room));
  }
  const std::string stored = QV_API::EncodeQVDiskfile(text);
  if (stored.empty() || stored.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, stored.data(), stored.size());
  return stored.size();
}
#endif
