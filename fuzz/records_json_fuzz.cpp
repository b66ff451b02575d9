// The JSON readers of the files the program keeps: the configuration, the
// templates file, the sent log and its journal. The first byte picks the
// reader, the rest is the file's text. Whatever a reader accepts must survive
// a round trip: written back and read again, it gives the same record; every
// complete line of a journal is a record, an event or damaged, never lost.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "records/sent_journal.h"
#include "records/sent_log.h"
#include "templates/template_store.h"

namespace {

using namespace postwick;

void config(std::string_view text) {
  auto decoded = decodeConfig(text);
  if (!decoded) return;
  auto again = decodeConfig(encodeConfig(*decoded));
  if (!again || !(*again == *decoded)) std::abort();
}

void templates(std::string_view text) {
  auto decoded = decodeTemplates(text);
  if (!decoded) return;
  auto again = decodeTemplates(encodeTemplates(*decoded));
  if (!again || *again != *decoded) std::abort();
}

void sentLog(std::string_view text) {
  auto decoded = decodeSentLog(text);
  if (!decoded) return;
  std::string written = encodeSentEntries(*decoded, JsonStyle::Indented);
  auto again = decodeSentLog(written);
  if (!again || encodeSentEntries(*again, JsonStyle::Indented) != written) std::abort();
}

void journal(std::string_view text) {
  JournalLines lines = parseJournal(text, 0);
  std::size_t complete = 0;
  for (char c : text.substr(0, lines.complete)) complete += c == '\n' ? 1 : 0;
  if (lines.records.size() + lines.events.size() + lines.damaged.size() != complete) std::abort();
  std::string again;
  for (const SentEntry& entry : lines.records) again += journalLine(entry);
  for (const SentEvent& event : lines.events) again += journalLine(event);
  JournalLines reread = parseJournal(again, 0);
  if (reread.records.size() != lines.records.size() ||
      reread.events.size() != lines.events.size() || !reread.damaged.empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      config(text);
      break;
    case 1:
      templates(text);
      break;
    case 2:
      sentLog(text);
      break;
    default:
      journal(text);
      break;
  }
  return 0;
}
