/*
 * Boils each record down to a few facts under its tracking token, and works out from them what a
 * new event adds to the counts. Records must go in before their events, because an event whose
 * token is unknown is dropped. eventFor leaves the facts as they are: until applyEvent is given
 * the event, a second open would be reported as unique again.
 */
#include "records/token_index.h"

namespace postwick {

void TokenIndex::addRecord(const SentEntry& entry) {
  // Without this, all records that lack a token would share the empty key.
  if (entry.TrackingToken.empty()) return;
  auto [at, added] = facts_.try_emplace(entry.TrackingToken);
  // try_emplace leaves an existing entry alone, so a later record with the same token has no
  // effect.
  if (!added) return;
  Facts& facts = at->second;
  facts.opened = entry.OpenCount > 0;
  facts.uniqueOpened = !entry.UniqueOpens.empty();
  facts.links = entry.Links;
  if (!entry.To.empty()) facts.firstRecipient = entry.To.front();
  facts.severalRecipients = entry.To.size() > 1;
}

void TokenIndex::applyEvent(const SentEvent& event) {
  auto found = facts_.find(event.Token);
  if (found == facts_.end()) return;
  Facts& facts = found->second;
  // The sign is tested before the cast, which would turn -1 into a huge index. With two links, 0
  // and 1 count and 2 is ignored.
  const bool click = event.Event == kEventClick && event.Link >= 0 &&
                     static_cast<std::size_t>(event.Link) < facts.links.size();
  // As applySentEvent: an open, or a click on a message never opened.
  if (event.Event == kEventOpen || (click && !facts.opened)) {
    facts.opened = facts.uniqueOpened = true;
  }
}

void TokenIndex::addLines(const JournalLines& lines) {
  // Records go first so that events on them find their token.
  for (const SentEntry& entry : lines.records) addRecord(entry);
  for (const SentEvent& event : lines.events) applyEvent(event);
}

std::optional<SentEvent> TokenIndex::eventFor(std::string_view kind, std::string_view token,
                                              std::string time, std::size_t link) const {
  auto found = facts_.find(std::string(token));
  if (found == facts_.end()) return std::nullopt;
  const Facts& facts = found->second;
  SentEvent event{.Event = std::string(kind), .Token = std::string(token), .Time = std::move(time)};
  if (kind == kEventOpen) {
    event.Opens = 1;
    event.Unique = facts.uniqueOpened ? 0 : 1;
  } else if (kind == kEventClick) {
    if (link >= facts.links.size()) return std::nullopt;
    event.Link = static_cast<std::int64_t>(link);
    // A click on a message never opened counts its open.
    event.Opens = facts.opened ? 0 : 1;
    // For a record with opens but no unique opens, an open gives Opens 1 and Unique 1, while a
    // click gives 0 and 0.
    event.Unique = facts.opened || facts.uniqueOpened ? 0 : 1;
  } else {
    // Only a message to one recipient tells whose address to suppress.
    event.Address = facts.severalRecipients ? "" : facts.firstRecipient;
  }
  return event;
}

std::optional<std::string> TokenIndex::firstRecipientOf(std::string_view token) const {
  auto found = facts_.find(std::string(token));
  if (found == facts_.end()) return std::nullopt;
  return found->second.firstRecipient;
}

std::string TokenIndex::linkOf(std::string_view token, std::size_t link) const {
  auto found = facts_.find(std::string(token));
  if (found == facts_.end() || link >= found->second.links.size()) return {};
  return found->second.links[link];
}

}  // namespace postwick
