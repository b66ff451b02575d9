// `postwick send`: options, configuration, rate limit, template, attachments
// and their sizes, then one send attempt and the summary. Every message goes to
// console.out; nothing is written to disk before the attempt.
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/columns.h"
#include "base/files.h"
#include "base/strings.h"
#include "commands.h"
#include "config/config.h"
#include "mail/file_patterns.h"
#include "mail/send_attempt.h"
#include "mail/send_options.h"
#include "mail/sizes.h"
#include "records/tracking.h"
#include "server/rate_limiter.h"
#include "templates/template_engine.h"
#include "templates/template_store.h"

namespace postwick {
namespace {

// Renders the named template into the options' subject and bodies. The
// template's subject always wins; its body and HTML only where the options
// left them empty, though each is rendered (and may fail) either way. The
// error is the whole line to print.
Status applyTemplate(SendOptions& options) {
  auto templates = loadTemplates();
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
std::vector<std::string> expandAttachments(const std::vector<std::string>& patterns,
                                           std::ostream& out) {
  std::vector<std::string> files;
  for (const std::string& raw : patterns) {
    const std::string pattern = cleanPath(expandReferences(raw));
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

// Checks each file against `limit` (none when 0 or less) and the bodies plus
// all files against the total limit. The error is the whole line to print.
Status checkSizes(const std::vector<std::string>& files, std::int64_t limit,
                  std::int64_t bodyBytes) {
  std::int64_t total = bodyBytes;
  for (const std::string& path : files) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return fail(fmt::format("Error stating file {}: {}", path,
                              Error::fromErrno("stat " + path, errno).message()));
    }
    if (auto sized = checkAttachmentSize(baseName(path), st.st_size, limit); !sized) {
      return fail(sized.error().wrap("Error"));
    }
    total += st.st_size;
  }
  if (auto sized = checkTotalSize(total); !sized) return fail(sized.error().wrap("Error"));
  return {};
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

int cmdSend(const Args& args, Console& console) {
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

  auto config = loadConfig();
  if (!config) {
    out << "Config error: " << config.error().message() << "\n";
    return 1;
  }
  if (Status allowed = Allow(getRateLimiter(*config), rateLimitKey(*config)); !allowed) {
    out << "Error: " << allowed.error().message() << "\n";
    return 1;
  }

  std::int64_t limit = options.maxSize;  // negative: no per-file check
  if (limit == 0)
    limit = config->MaxAttachmentSize > 0 ? config->MaxAttachmentSize : kDefaultAttachmentLimit;

  if (!options.templateName.empty()) {
    if (Status applied = applyTemplate(options); !applied) {
      out << applied.error().message() << "\n";
      return 1;
    }
  }

  // Overrides for this run only; the configuration file is never written here.
  if (!options.fromName.empty()) config->SenderName = options.fromName;
  if (!options.relayHost.empty()) config->Host = options.relayHost;

  auto token = generateTrackingToken();
  if (!token) {
    out << "Error: " << token.error().message() << "\n";
    return 1;
  }
  std::string html = options.htmlBody;
  if (!html.empty()) html = injectOpenPixel(html, *token);

  std::vector<std::string> files = expandAttachments(options.filePatterns, out);
  const auto bodyBytes = static_cast<std::int64_t>(options.body.size() + html.size());
  if (Status sized = checkSizes(files, limit, bodyBytes); !sized) {
    out << sized.error().message() << "\n";
    return 1;
  }

  SendRequest request;
  request.To = options.to;
  request.Bcc = options.bcc;
  request.Subject = options.subject;
  request.Body = options.body;
  request.HTML = html;
  for (const std::string& path : files) request.Files.push_back({path, baseName(path)});
  request.MaxSize = limit;
  request.From = resolveFromAddress(*config, options.fromDomain);
  request.WebhookURL = options.webhookURL;
  request.TrackingToken = *token;

  auto entry = attemptSend(*config, request);
  if (!entry) {
    out << "Error sending: " << entry.error().message() << "\n";
    return 1;
  }
  out << summary(options, request, *entry);
  return 0;
}

}  // namespace postwick
