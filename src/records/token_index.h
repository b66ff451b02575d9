// What the service keeps in memory of every record, by tracking token, to take
// a recipient's event (an open, a click, a bounce, an unsubscribe) without
// reading the history: whether the token is known, and what the event's
// journal line is to say.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/sent_event.h"
#include "records/sent_journal.h"
#include "records/sent_log.h"

namespace postwick {

class TokenIndex {
 public:
  // Forgets everything.
  void clear() { facts_.clear(); }

  // Notes a record; the first record of a token is the one its events change.
  void addRecord(const SentEntry& entry);

  // Notes the effect of an event already in the history.
  void applyEvent(const SentEvent& event);

  // Notes the records and events of journal lines.
  void addLines(const JournalLines& lines);

  bool knows(std::string_view token) const { return facts_.contains(std::string(token)); }

  // The first To recipient of the record of `token` (empty when it has none);
  // nullopt when no record has it.
  std::optional<std::string> firstRecipientOf(std::string_view token) const;

  // The event of kind `kind` (kEventOpen, ...) on `token` at `time`, with
  // what it adds to the metrics and the address it suppresses, as its journal
  // line is to be written; nullopt when no record has the token, or for a
  // click when the record has no link `link`. Notes nothing: applyEvent does
  // once the line is written.
  std::optional<SentEvent> eventFor(std::string_view kind, std::string_view token, std::string time,
                                    std::size_t link) const;

  // A click's target: the record's link `link` (eventFor said it has one).
  std::string linkOf(std::string_view token, std::size_t link) const;

 private:
  struct Facts {
    bool opened = false;        // its open count is above 0
    bool uniqueOpened = false;  // its unique opens are not empty
    std::vector<std::string> links;
    std::string firstRecipient;      // its first To address; empty when it has none
    bool severalRecipients = false;  // its To has more than one address
  };
  std::unordered_map<std::string, Facts> facts_;
};

}  // namespace postwick
