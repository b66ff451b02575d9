/*
 * Turns the sent log and the suppression list into totals, day figures and batch summaries, and
 * writes them as JSON. emptyStats must come first, as it lays out the dates that dayOf searches;
 * countStats then takes the records one by one in log order, and countSuppressions takes the list
 * once. Each call adds to the same DeliveryStats, so counting a record twice doubles it. Rates are
 * worked out from the totals when asked for, and both JSON functions share writeTotals.
 */
#include "records/delivery_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/clock.h"

namespace postwick {
namespace {

// Adds without wrapping: a sum beyond the 64-bit range stays at its nearest end, so the maximum
// plus 1 is still the maximum. Overflow needs both numbers to have the same sign, so the sign of
// amount tells which end.
void add(std::int64_t& total, std::int64_t amount) {
  if (__builtin_add_overflow(total, amount, &total)) {
    total = amount < 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  }
}

// The day of the figures that `stamp` falls on; null when it is outside them
// or not a time.
DayFigures* dayOf(DeliveryStats& stats, std::string_view stamp) {
  if (stamp.empty()) return nullptr;
  auto when = parseRfc3339(stamp);
  if (!when) return nullptr;
  const std::string date = isoDate(*when);
  for (DayFigures& day : stats.days) {
    if (day.date == date) return &day;
  }
  return nullptr;
}

// A whole of zero gives 0 instead of a division by zero; 2 of 3 gives about 66.67, rounded only
// when written.
double percent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return 0;
  return static_cast<double>(part) / static_cast<double>(whole) * 100;
}

}  // namespace

double DeliveryStats::openRate() const {
  return percent(uniqueOpens, sends);
}

double DeliveryStats::htmlOpenRate() const {
  return percent(htmlOpened, htmlSends);
}

double DeliveryStats::clickRate() const {
  return percent(uniqueClicks, sends);
}

DeliveryStats emptyStats(std::time_t now, int days) {
  DeliveryStats stats;
  // Noon of each day, so that a change of the clock's offset skips no date.
  std::tm today{};
  localtime_r(&now, &today);
  for (int back = days - 1; back >= 0; --back) {
    // A fresh copy each round, since mktime rewrites the fields it is given. It also carries a day
    // below 1 into the month before: on 3 January, 5 days back is day -2, which becomes 29
    // December.
    std::tm day = today;
    day.tm_mday -= back;
    day.tm_hour = 12;
    day.tm_min = day.tm_sec = 0;
    // Lets mktime work out whether summer time holds on that day, which may differ from today.
    day.tm_isdst = -1;
    stats.days.push_back({isoDate(std::mktime(&day))});
  }
  return stats;
}

void countStats(DeliveryStats& stats, const SentEntry& entry) {
  // Any other status, an empty one too, counts as failed.
  const bool sent = entry.Status == "sent";
  ++(sent ? stats.sends : stats.failed);
  add(stats.opens, entry.OpenCount);
  add(stats.uniqueOpens, static_cast<std::int64_t>(entry.UniqueOpens.size()));
  add(stats.clicks, entry.ClickCount);
  if (entry.ClickCount > 0) ++stats.uniqueClicks;
  add(stats.bounces, entry.BounceCount);
  add(stats.softBounces, entry.SoftBounceCount);
  if (!entry.ComplainedAt.empty()) ++stats.complaints;
  // Either sign of an open is enough, and a record with both still counts once.
  const bool opened = entry.OpenCount > 0 || !entry.UniqueOpens.empty();
  if (sent && !entry.HTML.empty()) {
    ++stats.htmlSends;
    if (opened) ++stats.htmlOpened;
  }
  if (!entry.Batch.empty()) {
    // The index kept for a new batch is the size before the push, so it is the place the push
    // fills. Later records find that place even with other batches in between; started and subject
    // stay those of the first record.
    auto [place, added] = stats.batchIndex.try_emplace(entry.Batch, stats.batches.size());
    if (added) stats.batches.push_back({entry.Batch, entry.Timestamp, entry.Subject});
    BatchSummary& batch = stats.batches[place->second];
    ++batch.records;
    ++(sent ? batch.sent : batch.failed);
    if (opened) ++batch.opened;
    if (entry.ClickCount > 0) ++batch.clicked;
    if (entry.BounceCount > 0) ++batch.bounced;
  }
  // Each event falls on its own day: a message sent on the 1st and clicked on the 3rd adds to two
  // dates. An event outside the dates shows in the totals only.
  if (DayFigures* day = dayOf(stats, entry.Timestamp)) ++(sent ? day->sends : day->failed);
  if (!entry.UniqueOpens.empty()) {
    if (DayFigures* day = dayOf(stats, entry.UniqueOpens.front())) ++day->opened;
  }
  if (DayFigures* day = dayOf(stats, entry.FirstClickAt)) ++day->clicked;
  if (entry.BounceCount > 0) {
    if (DayFigures* day = dayOf(stats, entry.BouncedAt)) ++day->bounced;
  }
}

void countSuppressions(DeliveryStats& stats, const std::vector<Suppression>& list) {
  for (const Suppression& s : list) {
    ++stats.suppressed;
    if (s.reason == kUnsubscribed) ++stats.unsubscribes;
  }
}

Result<DeliveryStats> collectStats(const Environment& env, int days) {
  DeliveryStats stats = emptyStats(env.now(), days);
  Status read =
      forEachSentEntry(env.sentLog, [&](const SentEntry& entry) { countStats(stats, entry); });
  if (!read) return fail(read.error());
  auto list = loadSuppressions(env);
  if (!list) return fail(list.error());
  countSuppressions(stats, *list);
  return stats;
}

namespace {

// The totals object, keys in the order the answer documents.
// Keys in byte order, as every object the program builds for JSON readers.
void writeTotals(JsonWriter& writer, const DeliveryStats& s) {
  // Rates are percentages with one decimal, as the metrics text shows them.
  const std::string openRate = fmt::format("{:.1f}", s.openRate());
  const std::string clickRate = fmt::format("{:.1f}", s.clickRate());
  writer.beginObject();
  writer.key("bounces");
  writer.value(s.bounces);
  writer.key("click_rate");
  // Written raw so that 66.7 reaches the reader as a number, not a string.
  writer.raw(clickRate);
  writer.key("clicks");
  writer.value(s.clicks);
  writer.key("complaints");
  writer.value(s.complaints);
  writer.key("failed");
  writer.value(s.failed);
  writer.key("hard_bounces");
  // The same figure as "bounces", which holds hard bounces only.
  writer.value(s.bounces);
  writer.key("html_open_rate");
  writer.raw(fmt::format("{:.1f}", s.htmlOpenRate()));
  writer.key("html_opened");
  writer.value(s.htmlOpened);
  writer.key("html_sends");
  writer.value(s.htmlSends);
  writer.key("open_rate");
  writer.raw(openRate);
  // A braced list needs one type, so only the integer counts go through it; they carry on the byte
  // order after open_rate.
  for (auto [key, count] :
       {std::pair{"opens", s.opens}, std::pair{"sends", s.sends},
        std::pair{"soft_bounces", s.softBounces}, std::pair{"suppressed", s.suppressed},
        std::pair{"unique_clicks", s.uniqueClicks}, std::pair{"unique_opens", s.uniqueOpens},
        std::pair{"unsubscribes", s.unsubscribes}}) {
    writer.key(key);
    writer.value(count);
  }
  writer.endObject();
}

}  // namespace

std::string statsTotalsJson(const DeliveryStats& stats) {
  JsonWriter writer(JsonStyle::Compact);
  writeTotals(writer, stats);
  return writer.text();
}

std::string statsJson(const DeliveryStats& stats, std::size_t batches) {
  JsonWriter writer(JsonStyle::Compact);
  writer.beginObject();
  writer.key("batches");
  writer.beginArray();
  const std::size_t shown = std::min(batches, stats.batches.size());
  for (std::size_t i = 0; i < shown; ++i) {
    // Counts back from the end: with three batches, i = 0 takes place 2, the newest. shown is at
    // most the size, so the index cannot fall below zero.
    const BatchSummary& b = stats.batches[stats.batches.size() - 1 - i];
    writer.beginObject();
    // The string keys stand between and after the loops to keep the byte order.
    for (auto [key, count] : {std::pair{"bounced", b.bounced}, std::pair{"clicked", b.clicked},
                              std::pair{"failed", b.failed}}) {
      writer.key(key);
      writer.value(count);
    }
    writer.key("id");
    writer.value(b.id);
    for (auto [key, count] : {std::pair{"opened", b.opened}, std::pair{"records", b.records},
                              std::pair{"sent", b.sent}}) {
      writer.key(key);
      writer.value(count);
    }
    writer.key("started");
    writer.value(b.started);
    writer.key("subject");
    writer.value(b.subject);
    writer.endObject();
  }
  writer.endArray();
  writer.key("days");
  writer.beginArray();
  for (const DayFigures& day : stats.days) {
    writer.beginObject();
    for (auto [key, count] :
         {std::pair{"bounced", day.bounced}, std::pair{"clicked", day.clicked}}) {
      writer.key(key);
      writer.value(count);
    }
    writer.key("date");
    writer.value(day.date);
    for (auto [key, count] : {std::pair{"failed", day.failed}, std::pair{"opened", day.opened},
                              std::pair{"sends", day.sends}}) {
      writer.key(key);
      writer.value(count);
    }
    writer.endObject();
  }
  writer.endArray();
  writer.key("totals");
  writeTotals(writer, stats);
  writer.endObject();
  return writer.text();
}

}  // namespace postwick
