#include "cli/send_batch.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/columns.h"
#include "base/json.h"
#include "base/strings.h"
#include "batch/batch_draft.h"
#include "batch/batch_id.h"
#include "batch/batch_lock.h"
#include "batch/batch_send.h"
#include "batch/batch_status.h"
#include "cli/batch_flow_options.h"
#include "cli/progress_line.h"
#include "cli/send_inputs.h"
#include "cli/stop_signals.h"
#include "cli/terminal.h"
#include "config/config.h"
#include "records/suppression.h"
#include "records/tracking.h"
#include "send/message_tracking.h"
#include "send/send_addresses.h"
#include "send/smtp_secret.h"

namespace postwick {
namespace {

// A row that was not sent, for the summary.
struct Unsent {
  std::size_t row;
  std::string address;
  // The text from rowLine, with its "failed: " or "skipped: " prefix.
  std::string what;
};

std::string rowLine(const BatchRow& row) {
  switch (row.outcome) {
    case RowOutcome::Sent:
      break;
    case RowOutcome::Failed:
      return "failed: " + row.error;
    case RowOutcome::Deferred:
      return row.error;  // "deferred: " and the last reply
    case RowOutcome::Invalid:
    case RowOutcome::Duplicate:
    case RowOutcome::Suppressed:
      return "skipped: " + row.error;
  }
  return "sent";
}

// The JSON object of a row: its record when an attempt was made, else its
// number, address and why it was not sent.
std::string rowJson(const BatchRow& row) {
  JsonWriter writer(JsonStyle::Compact);
  if (row.record != nullptr) {
    writeSentEntry(writer, *row.record);
    return writer.text();
  }
  writer.beginObject();
  writer.key("row");
  writer.value(static_cast<std::int64_t>(row.number));
  writer.key("email");
  writer.value(row.address);
  writer.key("error");
  writer.value(rowLine(row));
  writer.endObject();
  return writer.text();
}

std::string totalsJson(const std::string& id, const BatchTotals& t, double seconds) {
  JsonWriter writer(JsonStyle::Compact);
  writer.beginObject();
  writer.key("batch");
  writer.value(id);
  for (auto [key, count] : {std::pair{"rows", t.rows}, std::pair{"sent", t.sent},
                            std::pair{"already_sent", t.alreadySent}, std::pair{"failed", t.failed},
                            std::pair{"deferred", t.deferred}, std::pair{"invalid", t.invalid},
                            std::pair{"duplicates", t.duplicates},
                            std::pair{"suppressed", t.suppressed}, std::pair{"unsent", t.unsent}}) {
    writer.key(key);
    writer.value(static_cast<std::int64_t>(count));
  }
  writer.key("seconds");
  writer.raw(fmt::format("{:.3f}", seconds));
  if (!t.stop.empty()) {
    writer.key("stopped");
    writer.value(t.stop);
  }
  writer.endObject();
  return writer.text();
}

std::string summary(const std::string& id, const BatchTotals& t, double seconds, bool resume,
                    const std::vector<Unsent>& unsent) {
  ColumnWriter w;
  w.write("Batch:\t" + id + "\n");
  w.write(fmt::format("Rows:\t{}\n", t.rows));
  w.write(fmt::format("Sent:\t{}\n", t.sent));
  if (resume) w.write(fmt::format("Already sent:\t{}\n", t.alreadySent));
  w.write(fmt::format("Failed:\t{}\n", t.failed));
  if (t.deferred > 0) w.write(fmt::format("Deferred:\t{}\n", t.deferred));
  w.write(fmt::format("Skipped:\t{}\n", t.invalid + t.duplicates));
  if (t.suppressed > 0) w.write(fmt::format("Suppressed:\t{}\n", t.suppressed));
  if (t.unsent > 0) w.write(fmt::format("Unsent:\t{}\n", t.unsent));
  w.write(fmt::format("Time:\t{:.1f} s\n", seconds));
  std::string text = "=== Batch ===\n" + w.flush();
  if (unsent.empty()) return text;
  text += "Rows not sent:\n";
  for (const Unsent& row : unsent) {
    // An address with a line break would break the table: it is shown quoted.
    const std::string address =
        hasLineBreakOrNul(row.address) ? fmt::format("{:?}", row.address) : row.address;
    w.write(fmt::format("  Row {}\t{}\t{}\n", row.row, address, row.what));
  }
  return text + w.flush();
}

// A batch of more messages than this asks before it starts, on a terminal.
constexpr std::size_t kAskAbove = 100;

// "about 1 h 10 min": a wait in whole minutes, at least one.
std::string aboutText(std::chrono::seconds wait) {
  const long long minutes = std::max<long long>(1, (wait.count() + 30) / 60);
  if (minutes < 60) return fmt::format("about {} min", minutes);
  if (minutes % 60 == 0) return fmt::format("about {} h", minutes / 60);
  return fmt::format("about {} h {} min", minutes / 60, minutes % 60);
}

// The question before a batch: how many messages, and, when the hourly
// limit cuts it short, how many go now and how long all would take.
std::string batchQuestion(const BatchTotals& totals, bool waiting) {
  std::string text = fmt::format("Send {} messages? ", totals.toSend);
  if (totals.forecast && totals.forecast->now < totals.toSend) {
    text += fmt::format(
        "The hourly limit ({}) lets {} go now; {} the rest as the limit allows "
        "({} in all). ",
        totals.hourlyLimit, totals.forecast->now, waiting ? "--wait sends" : "add --wait to send",
        aboutText(totals.forecast->total));
  }
  return text + "[y/N] ";
}

bool isTerminal(int fd) {
  return fd >= 0 && ::isatty(fd) == 1;
}

// The command's refusal of a batch already sent, or whose addresses other
// batches reached.
std::string holdLine(const BatchHold& hold, std::time_t now) {
  if (const auto* sent = std::get_if<AlreadySentHit>(&hold)) {
    return fmt::format(
        "Error: batch {} was already sent to {} recipients: add --resume to skip them, or --again "
        "to send to everyone again",
        sent->id, sent->recipients);
  }
  const auto& hit = std::get<CrossBatchHit>(hold);
  return fmt::format(
      "Error: {} of these recipients got batch {} (\"{}\") {} ago: add --resume to skip everyone "
      "already reached, or --again to send to them anyway",
      hit.recipients, hit.newest.batch, hit.newest.subject, durationText(now - hit.newest.at));
}

// The line a refused draft ends the command with.
std::string refusalLine(const DraftRefusal& refusal) {
  switch (refusal.check) {
    case DraftCheck::TemplateStore:
      return "Error loading templates: " + refusal.error.message();
    case DraftCheck::TemplateName:
      return fmt::format(
          "Template '{}' not found. Use 'postwick templates list' to see available templates.",
          refusal.name);
    case DraftCheck::Texts:
      return "Template error: " + refusal.error.message();
    case DraftCheck::MissingVariable:
      return fmt::format("Error: the template uses {{{{.{}}}}}, which no column or --vars gives",
                         refusal.name);
    case DraftCheck::Size:
      return failureLine(*refusal.size);
    case DraftCheck::Attachment:
      return fmt::format("Error reading {}: {}", refusal.path, refusal.error.message());
    case DraftCheck::NothingToSend:
    case DraftCheck::Addresses:
      break;
  }
  return "Error: " + refusal.error.message();
}

// What a run would skip or stop at, as notes: a run is refused, or skips the
// addresses already reached.
Status noteWhatARunSkips(BatchPlan plan, const SendOutput& output, const Environment& env,
                         std::string_view digest, const GenerationChoice& choice) {
  auto chosen = chooseGeneration(env, digest, choice, plan);
  if (!chosen) {
    output.notes() << "Note: a run would stop: Error: " << chosen.error().message() << '\n';
  } else if (*chosen) {
    output.notes() << "Note: a run would stop: " << holdLine(**chosen, env.now()) << '\n';
  } else if (!plan.alreadySent.empty()) {
    // Counted as a run counts them: a suppressed address is skipped as such.
    auto suppressions = loadSuppressions(env);
    if (!suppressions) return fail(suppressions.error());
    auto tally = tallyBatchList(plan, suppressedKeys(*suppressions));
    if (!tally) return fail(tally.error());
    output.notes() << fmt::format("Note: a run would skip {} recipients already reached\n",
                                  tally->alreadySent);
  }
  return {};
}

// The message of the list's first valid row, composed and written out, after
// notes on what a run would skip.
int dryRun(const BatchPlan& plan, const Config& config, const SendOutput& output,
           const Environment& env, std::string_view digest, const GenerationChoice& choice) {
  if (Status noted = noteWhatARunSkips(plan, output, env, digest, choice); !noted) {
    return output.failure("Error: " + noted.error().message());
  }
  auto row = firstValidRow(plan.list);
  if (!row) return output.failure("Error: " + row.error().message());
  if (!*row) return output.failure("Error: the recipient list has no row to send to");
  std::string token, unsubscribe;
  if (plan.common.listUnsubscribe) {
    auto drawn = generateTrackingToken(env.random);
    if (!drawn) return output.failure("Error: " + drawn.error().message());
    token = std::move(*drawn);
    unsubscribe = unsubscribeUrl(config, token);
  }
  auto input = batchInput(plan, **row, unsubscribe);
  if (!input) return output.failure("Template error: " + input.error().message());
  input->trackingToken = token;
  input->dryRun = true;
  RateLimiterSlot limiter;
  auto sent = runSend(env, limiter, config, *input, realSendEffects(env));
  if (!sent) return output.failure(failureLine(sent.error()));
  if (Status written = writeMessage(*sent, env, output.console.out, output.console.err); !written) {
    return output.failure("Error sending: " + written.error().message());
  }
  return 0;
}

}  // namespace

int sendBatch(SendOptions& options, Console& console, const Environment& env) {
  const SendOutput output{console, options.json, options.dryRun};
  if (!options.to.empty()) {
    return output.failure("Error: --to and --recipients cannot be used together");
  }
  if (options.again && options.resume) {
    return output.failure("Error: --again and --resume cannot be used together");
  }
  auto flow = batchFlowOptions(options);
  if (!flow) return output.failure(flow.error().message());
  if (options.recipients == "-" && (options.bodyFile == "-" || options.htmlFile == "-")) {
    return output.failure(
        "Error: only one of --recipients and the body files can read standard input");
  }
  if (Status bodies = readBodyFiles(options, console); !bodies) {
    return output.failure(bodies.error().message());
  }
  auto text = readBody(options.recipients, console);
  if (!text) {
    return output.failure(
        fmt::format("Error reading {}: {}", options.recipients, text.error().message()));
  }
  auto list = RecipientList::open(*text);
  if (!list) return output.failure("Error: " + list.error().message());

  auto config = loadConfig(env);
  if (!config) return output.failure("Config error: " + config.error().message());

  BatchRequest request{.list = *text,
                       .templateName = options.templateName,
                       .subject = options.subject,
                       .subjectGiven = options.subjectGiven,
                       .body = options.body,
                       .html = options.htmlBody,
                       .vars = options.vars,
                       .listUnsubscribe = options.listUnsubscribe,
                       .maxSize = options.maxSize,
                       .common = [&] { return sharedSendInput(env, options, output.notes()); }};
  auto draft = draftBatch(env, *config, request, *list);
  // The note comes once the texts have passed, as the attachments' notes do.
  if ((draft || draft.error().check >= DraftCheck::Addresses) &&
      !batchUnsubscribes(request, *config)) {
    console.err << "Note: no tracking_url is set: batch messages carry no unsubscribe link\n";
  }
  if (!draft) return output.failure(refusalLine(draft.error()));
  BatchPlan& plan = draft->plan;
  const std::string& digest = draft->digest;
  const GenerationChoice choice{options.resume, options.again, config->BatchGuardHours};
  if (options.dryRun) return dryRun(plan, *config, output, env, digest, choice);

  // Held until the batch ends: the same batch in the service or another
  // command would find the same addresses unsent.
  auto lock = lockBatch(env, digest);
  if (!lock) return output.failure("Error: " + lock.error().message());
  auto chosen = chooseGeneration(env, digest, choice, plan);
  if (!chosen) return output.failure("Error: " + chosen.error().message());
  if (*chosen) return output.failure(holdLine(**chosen, env.now()));
  plan.flow = *flow;

  std::optional<ProgressLine> progress;
  if (isTerminal(console.errFd)) progress.emplace(console.err);
  std::vector<Unsent> unsent;
  // Set once the batch is under way: a signal then stops it between messages.
  std::optional<StopSignals> stopSignals;
  bool declined = false;
  BatchHooks hooks;
  hooks.started = [&](const BatchTotals& totals) {
    if (options.resume) {
      output.notes() << fmt::format("Resuming batch {}: {} rows already sent are skipped\n",
                                    plan.id, totals.alreadySent);
    }
    // The limit stops a batch it cuts short unless --wait is given: the
    // question says so before anything goes.
    const bool cut = totals.forecast && totals.forecast->now < totals.toSend;
    if ((totals.toSend > kAskAbove || (cut && !options.wait)) && !options.yes &&
        isTerminal(console.inFd) && isTerminal(console.errFd)) {
      console.err << batchQuestion(totals, options.wait) << std::flush;
      const auto answer = readWord(console.in);
      declined = !answer || (asciiLower(*answer) != "y" && asciiLower(*answer) != "yes");
      if (declined) return false;
    }
    stopSignals.emplace();
    return true;
  };
  hooks.row = [&](const BatchRow& row, const BatchTotals& totals) {
    if (options.json) {
      if (progress) progress->erase();
      console.out << rowJson(row) << '\n';
    } else if (row.outcome != RowOutcome::Sent) {
      unsent.push_back({row.number, row.address, rowLine(row)});
    }
    if (progress) {
      progress->updateBatch(totals.sent + totals.failed + totals.deferred, totals.toSend,
                            totals.failed + totals.deferred);
    }
  };
  hooks.waiting = [&](std::chrono::seconds left, const BatchTotals& totals) {
    if (progress) {
      progress->waitBatch(totals.sent + totals.failed + totals.deferred, totals.toSend, left);
    }
  };
  hooks.stopping = [&]() -> std::string {
    if (!stopSignals || stopSignals->caught() == 0) return "";
    return fmt::format("interrupted by {}", signalName(stopSignals->caught()));
  };
  // A stop asked for by a signal ends the way that signal would have, once
  // the report is out.
  auto finish = [&](int status) {
    if (!stopSignals || stopSignals->caught() == 0) return status;
    const int signal = stopSignals->caught();
    console.out.flush();
    console.err.flush();
    stopSignals.reset();
    endBySignal(signal);
  };
  const auto start = std::chrono::steady_clock::now();
  auto totals = runBatch(env, *config, plan, hooks);
  if (progress) progress->erase();
  if (!totals) return finish(output.failure("Error: " + totals.error().message()));
  if (declined) return output.failure("Nothing was sent.");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!totals->stop.empty()) {
    output.notes() << "Stopped: " << totals->stop << '\n';
    if (std::string advice = totals->stopError ? refusalAdvice(*totals->stopError) : "";
        !advice.empty()) {
      output.notes() << advice << '\n';
    }
    output.notes() << fmt::format(
        "{} of {} messages sent; run the same command with --resume to continue later.\n",
        totals->sent, totals->toSend);
    if (totals->stopKind == BatchStop::RateLimit) {
      output.notes() << fmt::format(
          "The hourly limit is {}: raise it with postwick config set max_sends_per_hour N, or add "
          "--wait to send the rest as the limit allows.\n",
          totals->hourlyLimit);
    }
  }
  if (!totals->foldError.empty()) {
    output.notes() << "Warning: the records stay in the sent log's journal: " << totals->foldError
                   << '\n';
  }
  if (options.json) {
    console.out << totalsJson(plan.id, *totals, seconds) << '\n';
  } else {
    console.out << summary(plan.id, *totals, seconds, options.resume, unsent);
  }
  // A stop by signal ends the process by that signal (finish) before these.
  return finish(batchExitStatus(*totals));
}

}  // namespace postwick
