// The journal of unfinished sensor writes as a damaged disk may leave it: a text is a journal or
// refused, never a crash; an accepted journal writes a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "vantrel/data_manager/write_journal.h"

using vantrel::data_manager::WriteJournal;
using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<WriteJournal> journal = WriteJournal::FromText(text);
  if (!journal) return 0;
  const std::string written = journal->ToText();
  const std::optional<WriteJournal> again = WriteJournal::FromText(written);
  Require(again.has_value(), "a journal's own text reads");
  Require(again->ToText() == written, "a journal reads back to the same text");
  return 0;
}
