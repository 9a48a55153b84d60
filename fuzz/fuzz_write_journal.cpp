// The journal of unfinished sensor writes as a damaged disk may leave it: a text is a journal or
// refused, never a crash; an accepted journal writes a text that reads back whole to the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "vantrel/data_manager/journal_content.h"

using vantrel::data_manager::JournalContent;
using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t dropped = 0;
  const std::optional<JournalContent> journal = JournalContent::FromText(text, &dropped);
  if (!journal) return 0;
  const std::string written = journal->ToText();
  size_t dropped_again = 0;
  const std::optional<JournalContent> again = JournalContent::FromText(written, &dropped_again);
  Require(again.has_value(), "a journal's own text reads");
  Require(dropped_again == 0, "a journal writes no record it drops when read");
  Require(again->ToText() == written, "a journal reads back to the same text");
  return 0;
}
