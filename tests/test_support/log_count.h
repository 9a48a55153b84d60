// Counting a message in the program log, for tests that check what was logged.
#pragma once

#include <string>

#include "test_support/temp_app_data.h"

namespace vantrel::test_support {

// How often `text` occurs in the program log from byte `from` on.
inline int CountInLogSince(const std::string& text, size_t from) {
  const std::string log = TempAppData::ReadAppLog();
  int count = 0;
  for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// How often `text` occurs in the program log so far.
inline int CountInLog(const std::string& text) { return CountInLogSince(text, 0); }

}  // namespace vantrel::test_support
