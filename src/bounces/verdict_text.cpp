/*
 * Turns the verdicts of a run into plain text, one piece for each verdict line and one closing
 * line of counts. Both functions only read their arguments and build new strings, so neither
 * depends on the other having run.
 */
#include "bounces/verdict_text.h"

#include <cstdint>

#include <fmt/format.h>

namespace postwick {
namespace {

std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

std::string lineText(const VerdictLine& line) {
  const std::string tie = fmt::format("{} \u2190 token {}", line.recipient, line.token);
  // Only the bounce and complaint texts use this; the other verdicts read the same whatever
  // `counted` holds.
  const std::string_view repeat = line.counted ? "" : " (counted before)";
  switch (line.verdict) {
    case Verdict::HardBounce:
      return fmt::format("bounce hard {} {}{}", line.status, tie, repeat);
    case Verdict::SoftBounce:
      return fmt::format("bounce soft {} {}{}", line.status, tie, repeat);
    case Verdict::Complaint:
      return fmt::format("complaint {}{}", tie, repeat);
    case Verdict::Delayed:
      return fmt::format("delayed {}", tie);
    case Verdict::AutoReply:
      return "auto-reply (ignored)";
    case Verdict::NotOurs:
      return "not ours (left alone)";
    case Verdict::Unknown:
      return "unknown (left alone)";
  }
  return {};
}

std::string totalsText(const std::vector<HandledMessage>& handled) {
  // Indexed by the verdict's numeric value, so seven slots are enough only while each enumerator
  // lies from 0 to 6.
  std::int64_t counts[7] = {};
  for (const HandledMessage& message : handled) {
    for (const VerdictLine& line : message.lines) ++counts[static_cast<int>(line.verdict)];
  }
  auto count = [&](Verdict verdict) { return counts[static_cast<int>(verdict)]; };
  // Messages and verdicts are counted apart: one message with two hard-bounce lines gives "1
  // message: 2 hard bounces".
  return fmt::format("{}: {}, {}, {}, {} delayed, {}, {} not ours, {} unknown",
                     plural(static_cast<std::int64_t>(handled.size()), "message", "messages"),
                     plural(count(Verdict::HardBounce), "hard bounce", "hard bounces"),
                     plural(count(Verdict::SoftBounce), "soft bounce", "soft bounces"),
                     plural(count(Verdict::Complaint), "complaint", "complaints"),
                     count(Verdict::Delayed),
                     plural(count(Verdict::AutoReply), "auto-reply", "auto-replies"),
                     count(Verdict::NotOurs), count(Verdict::Unknown));
}

}  // namespace postwick
