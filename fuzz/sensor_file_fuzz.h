// Shared check of the sensor-file fuzz targets: a hostile text either throws and leaves the
// reader's target as it was, or is accepted; an accepted set written and read again settles to
// one text.
#pragma once

#include <cstdlib>
#include <exception>
#include <string>

namespace vantrel::fuzz {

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
