/*
 * Turns parsed options into the inputs of a send, and the outcome of a send into text or message
 * bytes. Errors from body files and the template carry the full line to print, while trouble with
 * attachments travels inside SendInput as filesError, beside the files collected before it.
 * Attachments take two passes, patterns to paths and then paths to sizes, and both may set that
 * one field. Composing a message needs a finished SendOutcome, and its bytes pass through a
 * line-end transform on their way out.
 */
#include "cli/send_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "mail/composer.h"
#include "mail/file_patterns.h"
#include "mail/message_stream.h"
#include "mail/smtp_client.h"
#include "mail/smtp_delivery.h"
#include "send/smtp_secret.h"

namespace postwick {

// Returns 1 in both forms, so a caller can hand the result straight back as its status. The JSON
// object goes to standard output even under dryRun, while a plain line follows notes() and so
// stays out of a composed message.
int SendOutput::failure(std::string_view line) const {
  if (json) {
    console.out << encodeErrorObject(line) << '\n';
  } else {
    notes() << line << '\n';
  }
  return 1;
}

Result<std::string> readBody(const std::string& path, Console& console) {
  if (path == "-") {
    std::string text(std::istreambuf_iterator<char>(console.in), {});
    if (console.in.bad()) return fail("read standard input: I/O error");
    return text;
  }
  return readFile(path);
}

Status readBodyFiles(SendOptions& options, Console& console) {
  // The flag is tested rather than the text, so --body "" together with --body-file is a conflict
  // too. All three checks come before any reading, so a conflict leaves the bodies and standard
  // input untouched.
  if (options.bodyGiven && !options.bodyFile.empty()) {
    return fail("Error: --body and --body-file cannot be used together");
  }
  if (options.htmlGiven && !options.htmlFile.empty()) {
    return fail("Error: --html-body and --html-file cannot be used together");
  }
  // Standard input can be read to its end only once; a second read would find nothing and give an
  // empty HTML body.
  if (options.bodyFile == "-" && options.htmlFile == "-") {
    return fail("Error: only one of --body-file and --html-file can read standard input");
  }
  // The pairs hold pointers, so the loop writes into options itself. Text goes first: if the HTML
  // file then fails, body already holds the text that was read.
  for (auto [path, body] : {std::pair{&options.bodyFile, &options.body},
                            std::pair{&options.htmlFile, &options.htmlBody}}) {
    if (path->empty()) continue;
    auto text = readBody(*path, console);
    if (!text) return fail(fmt::format("Error reading {}: {}", *path, text.error().message()));
    *body = std::move(*text);
  }
  return {};
}

Result<EmailTemplate> findTemplate(const Environment& env, const std::string& name) {
  auto templates = loadTemplates(env);
  if (!templates) return fail("Error loading templates: " + templates.error().message());
  // This call picks the overload that searches a loaded list and gives null for no match. The list
  // is local to this function, so the entry is moved into the result instead of being returned by
  // pointer.
  if (EmailTemplate* found = findTemplate(*templates, name)) return std::move(*found);
  return fail(fmt::format(
      "Template '{}' not found. Use 'postwick templates list' to see available templates.", name));
}

namespace {

bool isReadableRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while a directory or a pipe
  // does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The files the patterns name, in pattern order then match order, duplicates
// kept. A malformed pattern, or a wildcard pattern that matches nothing, is
// reported to `out` and skipped. A path without wildcards names the one file
// the user meant: when it is not there, the message must not go without it,
// so the list ends there and input.filesError holds the line to print.
std::vector<std::string> expandAttachments(const Environment& env,
                                           const std::vector<std::string>& patterns,
                                           SendInput& input, std::ostream& out) {
  std::vector<std::string> files;
  for (const std::string& raw : patterns) {
    const std::string pattern = cleanPath(expandReferences(env, raw));
    auto matches = globFiles(pattern);
    if (!matches) {
      out << fmt::format("Error globbing {}: {}\n", pattern, matches.error().message());
      continue;
    }
    // A directory or an unreadable file counts as missing here. The emptiness test must come
    // first, since front() on an empty list is undefined.
    if (!hasWildcards(pattern) && (matches->empty() || !isReadableRegularFile(matches->front()))) {
      input.filesError = fmt::format("Error: no such file: {}", pattern);
      // For the patterns a.txt, gone.txt, b.txt with only gone.txt missing, the list returned is
      // a.txt alone; b.txt is never looked at.
      break;
    }
    if (matches->empty()) {
      out << fmt::format("No files matched: {}\n", pattern);
      continue;
    }
    files.insert(files.end(), matches->begin(), matches->end());
  }
  return files;
}

// The files with their sizes, in order, into input.files. A file whose size
// cannot be read ends the list, and the line to print for it becomes the
// input's filesError (replacing a later file's, being the first failure).
void readAttachments(const std::vector<std::string>& paths, SendInput& input) {
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      input.filesError = fmt::format("Error stating file {}: {}", path,
                                     Error::fromErrno("stat " + path, errno).message());
      return;
    }
    input.files.push_back({path, baseName(path), st.st_size});
  }
}

}  // namespace

SendInput sharedSendInput(const Environment& env, const SendOptions& options, std::ostream& notes) {
  SendInput input;
  input.cc = options.cc;
  input.bcc = options.bcc;
  input.replyTo = options.replyTo;
  // The expansion is an argument, so it has finished, and may have set filesError, before the
  // sizes are read. Neither step returns a status; a caller learns of a failure from that field.
  readAttachments(expandAttachments(env, options.filePatterns, input, notes), input);
  input.maxSize = options.maxSize;
  input.fromName = options.fromName;
  input.fromDomain = options.fromDomain;
  input.relayHost = options.relayHost;
  input.webhookURL = options.webhookURL;
  input.listUnsubscribe = options.listUnsubscribe;
  input.noFooter = options.noFooter;
  input.trackLinks = options.trackLinks;
  input.noTrack = options.noTrack;
  return input;
}

std::string failureLine(const SendFailure& failure) {
  switch (failure.step) {
    case SendStep::Attachments:
      // No prefix is added here: the filesError lines built above already begin with "Error".
      return failure.message();
    case SendStep::Delivery:
      if (std::string advice = refusalAdvice(failure.error); !advice.empty()) {
        return "Error sending: " + failure.message() + "\n" + advice;
      }
      return "Error sending: " + failure.message();
    case SendStep::Addresses:
    case SendStep::Admission:
    case SendStep::Token:
    case SendStep::Size:
    case SendStep::SignIn:
    case SendStep::Refused:
      break;
  }
  return "Error: " + failure.message();
}

Status writeMessage(const SendOutcome& outcome, const Environment& env, std::ostream& out,
                    std::ostream& err) {
  // This goes to err before composing starts, so out carries message bytes only. If the sender or
  // the composing fails, nothing has been written to out.
  if (!outcome.settings.BounceAddress.empty()) {
    auto sender = envelopeSender(outcome.settings, outcome.request);
    if (!sender) return fail(sender.error());
    err << "Envelope sender: " << *sender << '\n';
  }
  auto message =
      prepareMessage(outcome.settings, outcome.request, ComposeEnv{env.now(), env.random});
  if (!message) return fail(message.error());
  // CR LF throughout, as the server gets it (the BDAT form: no dot-stuffing).
  DotStuffer lineEnds(false);
  // One buffer serves every piece and is cleared before each, so put never sees bytes of the piece
  // before. lineEnds also outlives the pieces, so its state carries over where one ends and the
  // next begins.
  std::string wire;
  auto put = [&out](std::string_view bytes) -> Status {
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      return fail("write standard output: I/O error");
    }
    return {};
  };
  Status written = streamMessage(*message, [&](std::string_view bytes) -> Status {
    wire.clear();
    lineEnds.transform(bytes, wire);
    return put(wire);
  });
  // finish belongs after the last piece. It is skipped after a failure, so the first error is the
  // one returned.
  if (written) {
    wire.clear();
    lineEnds.finish(wire);
    written = put(wire);
  }
  out.flush();
  return written;
}

}  // namespace postwick
