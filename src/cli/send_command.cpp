// `postwick send`: options, bodies from files, configuration, template and
// attachments, then the send road and the summary (or the record as JSON, or
// the composed message of a dry run). Nothing is written to disk before the
// attempt. With --recipients the command sends a batch (send_batch.h).
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "base/columns.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "cli/kept_in_outbox.h"
#include "cli/progress_line.h"
#include "cli/send_batch.h"
#include "cli/send_inputs.h"
#include "cli/send_options.h"
#include "cli/wait_notice.h"
#include "config/config.h"
#include "mail/address.h"
#include "mail/sizes.h"
#include "records/tracking.h"
#include "send/message_tracking.h"
#include "send/queued_send.h"
#include "send/send_road.h"
#include "templates/message_texts.h"

namespace postwick {
namespace {

// Renders the named template's texts, each of which may fail, and takes them
// into the options (takeTemplateTexts). A name that the texts going into the
// message print and no --vars gives is refused, as it would print
// "<no value>"; names only tested by conditions may stay unset. The error is
// the whole line to print.
Status applyTemplate(const Environment& env, SendOptions& options) {
  auto found = findTemplate(env, options.templateName);
  if (!found) return fail(found.error());
  auto rendered = renderMessageTexts({{&found->Subject},
                                      {&found->Body, TextKind::Plain, options.body.empty()},
                                      {&found->HTML, TextKind::Html, options.htmlBody.empty()}},
                                     options.vars);
  if (!rendered) return fail("Template error: " + rendered.error().message());
  if (*rendered) {
    return fail(
        fmt::format("Error: the template uses {{{{.{}}}}}, which no --vars gives", **rendered));
  }
  takeTemplateTexts(*found, options.subject, options.body, options.htmlBody);
  return {};
}

// The aligned summary of a successful send.
std::string summary(const SendOptions& options, const SendRequest& request,
                    const SentEntry& entry) {
  ColumnWriter w;
  w.write("To:\t" + join(request.To, ", ") + "\n");
  if (!request.Cc.empty()) w.write("Cc:\t" + join(request.Cc, ", ") + "\n");
  if (!request.Bcc.empty()) w.write("Bcc:\t" + join(request.Bcc, ", ") + "\n");
  w.write("Subject:\t" + request.Subject + "\n");
  if (!options.fromDomain.empty()) w.write("From:\t" + request.From + "\n");
  if (!request.Files.empty()) {
    w.write(fmt::format("Files ({}):\t\n", request.Files.size()));
    // Sizes are looked up again now; a file gone meanwhile shows "?".
    for (const Attachment& file : request.Files) {
      w.write("  " + file.name + "\t" + fileSize(file.path) + "\n");
    }
  }
  if (!request.HTML.empty()) w.write("HTML:\tyes\n");
  if (!options.templateName.empty()) w.write("Template:\t" + options.templateName + "\n");
  if (!request.TrackingToken.empty()) w.write("Tracking:\t" + request.TrackingToken + "\n");
  if (!request.WebhookURL.empty()) {
    w.write(fmt::format("Webhook:\t{} ({})\n", request.WebhookURL, entry.WebhookStatus));
  }
  w.write("When:\t" + entry.Timestamp + "\n");
  return "=== Sent ===\n" + w.flush();
}

}  // namespace

namespace {

int send(const Args& args, Console& console, const Environment& env) {
  SendOptions options;
  Status parsed = parseSendOptions(args, options);
  const SendOutput output{console, options.json, options.dryRun};
  if (!parsed) return output.failure(parsed.error().message());
  if (options.queue && !options.recipients.empty()) {
    return output.failure("Error: --queue does not go with --recipients");
  }
  if (!options.recipients.empty()) return sendBatch(options, console, env);
  for (auto [given, word] :
       {std::pair{options.resume, "--resume"}, std::pair{options.again, "--again"},
        std::pair{options.yes, "--yes"}, std::pair{options.wait, "--wait"},
        std::pair{!options.connections.empty(), "--connections"},
        std::pair{!options.perConnection.empty(), "--per-connection"},
        std::pair{!options.pace.empty(), "--pace"},
        std::pair{!options.retryFor.empty(), "--retry-for"}}) {
    if (given) return output.failure(fmt::format("Error: {} needs --recipients", word));
  }
  if (options.queue && options.dryRun) {
    return output.failure("Error: --queue does not go with --dry-run");
  }
  if (options.to.empty()) {
    return output.failure(
        "Error: --to is required\nUsage: postwick send --to you@example.com [options]");
  }
  // The sender is checked with the configuration, on the send road.
  for (const auto& list :
       {options.to, options.cc, options.bcc, splitAddressList(options.replyTo)}) {
    if (Status checked = checkAddressList(list); !checked) {
      return output.failure("Error: " + checked.error().message());
    }
  }
  if (Status bodies = readBodyFiles(options, console); !bodies) {
    return output.failure(bodies.error().message());
  }

  auto config = loadConfig(env);
  if (!config) return output.failure("Config error: " + config.error().message());
  // The hourly limit is every process's (send/shared_limit.h).
  RateLimiterSlot limiter;
  // The token is drawn first when a template can name the unsubscribe address.
  std::string token;
  if (options.listUnsubscribe && !options.templateName.empty()) {
    auto drawn = generateTrackingToken(env.random);
    if (!drawn) return output.failure("Error: " + drawn.error().message());
    token = std::move(*drawn);
    options.vars["unsubscribe_url"] = unsubscribeUrl(*config, token);
  }
  if (!options.templateName.empty()) {
    if (Status applied = applyTemplate(env, options); !applied) {
      return output.failure(applied.error().message());
    }
  }

  SendInput input = sharedSendInput(env, options, output.notes());
  input.to = options.to;
  input.subject = options.subject;
  input.body = options.body;
  input.html = options.htmlBody;
  input.dryRun = options.dryRun;
  input.trackingToken = token;
  // The default subject is no content of the user's; a template's is.
  const bool ownSubject = options.subjectGiven || !options.templateName.empty();
  if (nothingToSend(ownSubject ? input.subject : "", input)) {
    return output.failure(fmt::format("Error: {}", kNothingToSend));
  }
  if (hasNoContent(input)) console.err << "Note: the message has no body\n";

  // The line, when shown, is erased before anything else is printed.
  std::optional<ProgressLine> progress;
  SendProgress showProgress;
  if (console.errFd >= 0 && ::isatty(console.errFd) == 1) {
    progress.emplace(console.err);
    showProgress = [&progress](std::size_t done, std::size_t total) {
      progress->update(done, total);
    };
  }
  KeptForLater kept;
  auto sent = runSend(env, limiter, *config, input,
                      options.queue ? queueingSendEffects(env, kept, showProgress)
                                    : realSendEffects(env, showProgress));
  if (progress) progress->erase();
  if (!sent && kept.error) {
    auto id =
        keepInOutboxAndTell(console.err, env, kept.envelope, kept.message, kept.error->message());
    if (id) return 0;
    console.err << "Error: the message could not be kept in the outbox: " << id.error().message()
                << "\n";
  }
  if (!sent) return output.failure(failureLine(sent.error()));
  if (options.dryRun) {
    if (Status written = writeMessage(*sent, env, console.out, console.err); !written) {
      return output.failure("Error sending: " + written.error().message());
    }
    return 0;
  }
  if (options.json) {
    JsonWriter writer(JsonStyle::Compact);
    writeSentEntry(writer, sent->entry);
    console.out << writer.text() << '\n';
    if (sent->recordError) console.err << unrecordedWarning(*sent->recordError) << '\n';
    return 0;
  }
  console.out << summary(options, sent->request, sent->entry);
  if (sent->recordError) console.out << unrecordedWarning(*sent->recordError) << "\n";
  return 0;
}

}  // namespace

int cmdSend(const Args& args, Console& console, const Environment& env) {
  return send(args, console, withWaitNotice(env, console));
}

}  // namespace postwick
