// One run over incoming messages: each is classified, tied to its record by
// its token and, unless the run is a dry run, takes effect on the record and
// the suppression list once (records/bounce_effects.h).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "bounces/seen_reports.h"

namespace postwick {

enum class Verdict { HardBounce, SoftBounce, Complaint, Delayed, AutoReply, NotOurs, Unknown };

// One line of a run's output.
struct VerdictLine {
  VerdictLine() = default;
  explicit VerdictLine(Verdict v) : verdict(v) {}
  VerdictLine(Verdict v, std::string status, std::string recipient, std::string token)
      : verdict(v),
        status(std::move(status)),
        recipient(std::move(recipient)),
        token(std::move(token)) {}

  Verdict verdict = Verdict::NotOurs;
  std::string status;     // bounces only
  std::string recipient;  // bounces, complaints and delayed notices
  std::string token;
  bool counted = false;  // it took effect now (or would, in a dry run); false for a repeat
};

struct HandledMessage {
  std::string source;
  std::vector<VerdictLine> lines;  // one, or one for each recipient a report names
};

// Whether the message was classified (a bounce, complaint, delayed notice or
// auto-reply) and so is marked read in the mailbox.
bool isClassified(const HandledMessage& message);
// Whether it is a bounce or complaint, which go to the folder for them.
bool isBounceOrComplaint(const HandledMessage& message);

class BounceRun {
 public:
  // Reads the log's tokens and takes the lock of the seen reports.
  // `separator` is the one between the bounce address's local part and the token.
  static Result<BounceRun> start(const Environment& env, std::string separator, bool dryRun);

  // Classifies `bytes` and applies what it reports. Errors: the log or the
  // suppression list cannot be written.
  Result<HandledMessage> handle(std::string source, std::string_view bytes);

 private:
  BounceRun(const Environment& env, std::string separator, bool dryRun, SeenReports seen)
      : env_(env), separator_(std::move(separator)), dryRun_(dryRun), seen_(std::move(seen)) {}

  const Environment& env_;
  std::string separator_;
  bool dryRun_;
  SeenReports seen_;
  std::unordered_set<std::string> tokens_;
};

}  // namespace postwick
