// Shared by the fuzz targets: a stop that names the broken property. fuzz_support.cpp, linked
// into every target, gives each a silent logger in a throw-away data folder.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vantrel::fuzz {

// A property that must hold for every input.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

}  // namespace vantrel::fuzz
