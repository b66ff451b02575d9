// `postwick send`: options, bodies from files, configuration, template and
// attachments, then the send road and the summary (or the record as JSON, or
// the composed message of a dry run). Nothing is written to disk before the
// attempt.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/columns.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/send_options.h"
#include "config/config.h"
#include "mail/composer.h"
#include "mail/file_patterns.h"
#include "mail/message_stream.h"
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
  if (!request.Cc.empty()) w.write("Cc:\t" + join(request.Cc, ", ") + "\n");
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

// Where the command's words go. Results go to standard output: the summary,
// the record as JSON, or the composed message. Notes on the way ("No files
// matched") join them there unless the output is JSON or a message, which
// they would spoil; then they go to standard error.
struct SendOutput {
  Console& console;
  bool json = false;
  bool dryRun = false;

  std::ostream& notes() const { return json || dryRun ? console.err : console.out; }

  // Ends the command with `line` (an error), as JSON when asked for.
  int failure(std::string_view line) const {
    if (json) {
      console.out << encodeErrorObject(line) << '\n';
    } else {
      notes() << line << '\n';
    }
    return 1;
  }
};

// The body text of `path`, or of standard input when it is "-".
Result<std::string> readBody(const std::string& path, Console& console) {
  if (path == "-") {
    std::string text(std::istreambuf_iterator<char>(console.in), {});
    if (console.in.bad()) return fail("read standard input: I/O error");
    return text;
  }
  return readFile(path);
}

// Fills the bodies from --body-file and --html-file. The error is the whole
// line to print.
Status readBodyFiles(SendOptions& options, Console& console) {
  if (options.bodyGiven && !options.bodyFile.empty()) {
    return fail("Error: --body and --body-file cannot be used together");
  }
  if (options.htmlGiven && !options.htmlFile.empty()) {
    return fail("Error: --html-body and --html-file cannot be used together");
  }
  if (options.bodyFile == "-" && options.htmlFile == "-") {
    return fail("Error: only one of --body-file and --html-file can read standard input");
  }
  for (auto [path, body] : {std::pair{&options.bodyFile, &options.body},
                            std::pair{&options.htmlFile, &options.htmlBody}}) {
    if (path->empty()) continue;
    auto text = readBody(*path, console);
    if (!text) return fail(fmt::format("Error reading {}: {}", *path, text.error().message()));
    *body = std::move(*text);
  }
  return {};
}

// Writes the message composed for `outcome`, CR LF line ends and all, to `out`.
Status writeMessage(const SendOutcome& outcome, const Environment& env, std::ostream& out) {
  auto message = prepareMessage(outcome.Settings, outcome.Request, ComposeEnv{env.now(), env.random});
  if (!message) return fail(message.error());
  Status written = streamMessage(*message, [&out](std::string_view bytes) -> Status {
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      return fail("write standard output: I/O error");
    }
    return {};
  });
  out.flush();
  return written;
}

}  // namespace

int cmdSend(const Args& args, Console& console, const Environment& env) {
  SendOptions options;
  Status parsed = parseSendOptions(args, options);
  const SendOutput output{console, options.json, options.dryRun};
  if (!parsed) return output.failure(parsed.error().message());
  if (options.to.empty()) {
    return output.failure(
        "Error: --to is required\nUsage: postwick send --to you@example.com [options]");
  }
  if (Status bodies = readBodyFiles(options, console); !bodies) {
    return output.failure(bodies.error().message());
  }

  auto config = loadConfig(env);
  if (!config) return output.failure("Config error: " + config.error().message());
  // The run's one limiter: each run is a process of its own, so its single
  // send is always admitted.
  RateLimiterSlot limiter;
  if (!options.templateName.empty()) {
    if (Status applied = applyTemplate(env, options); !applied) {
      return output.failure(applied.error().message());
    }
  }

  SendInput input;
  input.To = options.to;
  input.Cc = options.cc;
  input.Bcc = options.bcc;
  input.ReplyTo = options.replyTo;
  input.Subject = options.subject;
  input.Body = options.body;
  input.HTML = options.htmlBody;
  readAttachments(expandAttachments(env, options.filePatterns, output.notes()), input);
  input.MaxSize = options.maxSize;
  input.FromName = options.fromName;
  input.FromDomain = options.fromDomain;
  input.RelayHost = options.relayHost;
  input.WebhookURL = options.webhookURL;
  input.DryRun = options.dryRun;

  // The line, when shown, is erased before anything else is printed.
  std::optional<ProgressLine> progress;
  SendProgress showProgress;
  if (console.errFd >= 0 && ::isatty(console.errFd) == 1) {
    progress.emplace(console.err);
    showProgress = [&progress](std::size_t done, std::size_t total) {
      progress->update(done, total);
    };
  }
  auto sent = runSend(env, limiter, *config, input, realSendEffects(env, showProgress));
  if (progress) progress->erase();
  if (!sent) return output.failure(failureLine(sent.error()));
  if (options.dryRun) {
    if (Status written = writeMessage(*sent, env, console.out); !written) {
      return output.failure("Error sending: " + written.error().message());
    }
    return 0;
  }
  if (options.json) {
    JsonWriter writer(JsonStyle::Compact);
    writeSentEntry(writer, sent->Entry);
    console.out << writer.text() << '\n';
    if (sent->RecordError) console.err << unrecordedWarning(*sent->RecordError) << '\n';
    return 0;
  }
  console.out << summary(options, sent->Request, sent->Entry);
  if (sent->RecordError) console.out << unrecordedWarning(*sent->RecordError) << "\n";
  return 0;
}

}  // namespace postwick
