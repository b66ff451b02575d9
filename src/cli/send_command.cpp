// `postwick send`: options, configuration, template and attachments, then the
// send road and the summary. Every message goes to console.out; nothing is
// written to disk before the attempt.
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/columns.h"
#include "base/files.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "cli/send_options.h"
#include "config/config.h"
#include "mail/file_patterns.h"
#include "mail/sizes.h"
#include "send/send_road.h"
#include "templates/template_engine.h"
#include "templates/template_store.h"

namespace postwick {
namespace {

// Renders the named template into the options' subject and bodies. The
// template's subject always wins; its body and HTML only where the options
// left them empty, though each is rendered (and may fail) either way. The
// error is the whole line to print.
Status applyTemplate(const Environment& env, SendOptions& options) {
  auto templates = loadTemplates(env);
  if (!templates) return fail("Error loading templates: " + templates.error().message());
  const EmailTemplate* found = nullptr;
  for (const EmailTemplate& t : *templates) {
    if (t.Name == options.templateName) {
      found = &t;
      break;
    }
  }
  if (found == nullptr) {
    return fail(fmt::format(
        "Template '{}' not found. Use 'postwick templates list' to see available templates.",
        options.templateName));
  }
  auto render = [&](const std::string& text) -> Result<std::string> {
    auto rendered = renderTemplate(text, options.vars);
    if (!rendered) return fail("Template error: " + rendered.error().message());
    return rendered;
  };
  auto subject = render(found->Subject);
  if (!subject) return fail(subject.error());
  options.subject = *subject;
  auto body = render(found->Body);
  if (!body) return fail(body.error());
  if (options.body.empty()) options.body = *body;
  if (!found->HTML.empty()) {
    auto html = render(found->HTML);
    if (!html) return fail(html.error());
    if (options.htmlBody.empty()) options.htmlBody = *html;
  }
  return {};
}

// The files the patterns name, in pattern order then match order, duplicates
// kept. A malformed pattern or one that matches nothing is reported and skipped.
std::vector<std::string> expandAttachments(const Environment& env,
                                           const std::vector<std::string>& patterns,
                                           std::ostream& out) {
  std::vector<std::string> files;
  for (const std::string& raw : patterns) {
    const std::string pattern = cleanPath(expandReferences(env, raw));
    auto matches = globFiles(pattern);
    if (!matches) {
      out << fmt::format("Error globbing {}: {}\n", pattern, matches.error().message());
      continue;
    }
    if (matches->empty()) {
      out << fmt::format("No files matched: {}\n", pattern);
      continue;
    }
    files.insert(files.end(), matches->begin(), matches->end());
  }
  return files;
}

// The files with their sizes, in order. A file whose size cannot be read
// ends the list, and the line to print for it becomes the input's FilesError.
void readAttachments(const std::vector<std::string>& paths, SendInput& input) {
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      input.FilesError = fmt::format("Error stating file {}: {}", path,
                                     Error::fromErrno("stat " + path, errno).message());
      return;
    }
    input.Files.push_back({path, baseName(path), st.st_size});
  }
}

// The command's own wording of a failure of the send road.
std::string failureLine(const SendFailure& failure) {
  switch (failure.step) {
    case SendStep::Attachments:
      return failure.message;
    case SendStep::Delivery:
      return "Error sending: " + failure.message;
    case SendStep::Admission:
    case SendStep::Token:
    case SendStep::Size:
      break;
  }
  return "Error: " + failure.message;
}

// The aligned summary of a successful send.
std::string summary(const SendOptions& options, const SendRequest& request,
                    const SentEntry& entry) {
  ColumnWriter w;
  w.write("To:\t" + join(request.To, ", ") + "\n");
  if (!request.Bcc.empty()) w.write("Bcc:\t" + join(request.Bcc, ", ") + "\n");
  w.write("Subject:\t" + request.Subject + "\n");
  if (!options.fromDomain.empty()) w.write("From:\t" + request.From + "\n");
  if (!request.Files.empty()) {
    w.write(fmt::format("Files ({}):\t\n", request.Files.size()));
    // Sizes are looked up again now; a file gone meanwhile shows "?".
    for (const Attachment& file : request.Files) {
      w.write("  " + file.Name + "\t" + fileSize(file.Path) + "\n");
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

int cmdSend(const Args& args, Console& console, const Environment& env) {
  std::ostream& out = console.out;
  SendOptions options;
  if (Status parsed = parseSendOptions(args, options); !parsed) {
    out << parsed.error().message() << "\n";
    return 1;
  }
  if (options.to.empty()) {
    out << "Error: --to is required\n"
        << "Usage: postwick send --to you@example.com [options]\n";
    return 1;
  }

  auto config = loadConfig(env);
  if (!config) {
    out << "Config error: " << config.error().message() << "\n";
    return 1;
  }
  // The run's one limiter: each run is a process of its own, so its single
  // send is always admitted.
  RateLimiterSlot limiter;
  if (!options.templateName.empty()) {
    if (Status applied = applyTemplate(env, options); !applied) {
      out << applied.error().message() << "\n";
      return 1;
    }
  }

  SendInput input;
  input.To = options.to;
  input.Bcc = options.bcc;
  input.Subject = options.subject;
  input.Body = options.body;
  input.HTML = options.htmlBody;
  readAttachments(expandAttachments(env, options.filePatterns, out), input);
  input.MaxSize = options.maxSize;
  input.FromName = options.fromName;
  input.FromDomain = options.fromDomain;
  input.RelayHost = options.relayHost;
  input.WebhookURL = options.webhookURL;

  auto sent = runSend(env, limiter, *config, input, realSendEffects(env));
  if (!sent) {
    out << failureLine(sent.error()) << "\n";
    return 1;
  }
  out << summary(options, sent->Request, sent->Entry);
  return 0;
}

}  // namespace postwick
