// `postwick bounces read [FILE...]` and `postwick bounces fetch`: delivery
// reports, complaints and auto-replies from files, Maildir folders, mbox
// files, standard input or the bounce mailbox, one line for each, then totals.
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "bounces/fetch_bounces.h"
#include "bounces/message_sources.h"
#include "bounces/report_handling.h"
#include "bounces/verdict_text.h"
#include "cli/commands.h"
#include "config/config.h"
#include "send/bounce_login.h"

namespace postwick {
namespace {

constexpr std::string_view kUsage =
    "Usage: postwick bounces read [--json] [--dry-run] [FILE|MAILDIR|MBOX...]\n"
    "       postwick bounces fetch [--json] [--dry-run]";

struct BouncesOptions {
  std::string action;
  std::vector<std::string> files;
  bool json = false;
  bool dryRun = false;
};

// Walks the arguments once and checks the action only at the end, so "--json read a.eml" and "read
// a.eml --json" give the same options. Null stands for a usage error, which includes fetch with a
// file name.
std::optional<BouncesOptions> parseOptions(const Args& args) {
  BouncesOptions options;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (options.action.empty()) {
      // The first word that is neither known flag is taken as the action, whatever it looks like.
      // An unknown flag in first place therefore fails at the final check, and a later one fails
      // in the next branch. A single "-" is no flag and goes on to the files.
      options.action = arg;
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.action == "read") return options;
  if (options.action == "fetch" && options.files.empty()) return options;
  return std::nullopt;
}

// Both kinds of bounce share one word here; writeLine tells them apart in the separate "kind"
// member.
std::string_view verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::HardBounce:
    case Verdict::SoftBounce:
      return "bounce";
    case Verdict::Complaint:
      return "complaint";
    case Verdict::Delayed:
      return "delayed";
    case Verdict::AutoReply:
      return "auto-reply";
    case Verdict::NotOurs:
      return "not ours";
    case Verdict::Unknown:
      return "unknown";
  }
  return "unknown";
}

// Which members an object has depends on the verdict. A hard bounce has all seven, a delayed line
// only source, result, recipient and token, and an auto-reply only source and result, so a reader
// of the JSON must expect members to be absent.
void writeLine(JsonWriter& writer, const std::string& source, const VerdictLine& line) {
  writer.beginObject();
  writer.key("source");
  writer.value(source);
  writer.key("result");
  writer.value(verdictWord(line.verdict));
  const bool bounce = line.verdict == Verdict::HardBounce || line.verdict == Verdict::SoftBounce;
  if (bounce) {
    writer.key("kind");
    writer.value(line.verdict == Verdict::HardBounce ? "hard" : "soft");
    writer.key("status");
    writer.value(line.status);
  }
  if (bounce || line.verdict == Verdict::Complaint || line.verdict == Verdict::Delayed) {
    writer.key("recipient");
    writer.value(line.recipient);
    writer.key("token");
    writer.value(line.token);
  }
  if (bounce || line.verdict == Verdict::Complaint) {
    writer.key("counted");
    writer.value(line.counted);
  }
  writer.endObject();
}

// The JSON form is one flat array: a message with two lines gives two objects with the same
// source, and one without lines gives none. The totals and the dry-run note are left out there,
// because text after the array would make the output invalid as a single JSON value.
void printHandled(Console& console, const std::vector<HandledMessage>& handled,
                  const BouncesOptions& options) {
  if (options.json) {
    JsonWriter writer(JsonStyle::Indented);
    writer.beginArray();
    for (const HandledMessage& message : handled) {
      for (const VerdictLine& line : message.lines) writeLine(writer, message.source, line);
    }
    writer.endArray();
    console.out << writer.text() << '\n';
    return;
  }
  for (const HandledMessage& message : handled) {
    for (const VerdictLine& line : message.lines) console.out << lineText(line) << '\n';
  }
  console.out << totalsText(handled) << '\n';
  if (options.dryRun) console.out << "Dry run: nothing was changed.\n";
}

// Returns the exit status, so callers can return the call itself. Errors go to the same stream as
// results, which is why they have to be JSON too when JSON was asked for.
int failWith(Console& console, bool json, const std::string& message) {
  console.out << (json ? encodeErrorObject(message) : message) << '\n';
  return 1;
}

// Every message of the named sources (standard input for none or "-"); the
// first that cannot be read is the error.
Result<std::vector<IncomingMessage>> readSources(Console& console,
                                                 const std::vector<std::string>& files) {
  std::vector<IncomingMessage> messages;
  const std::vector<std::string> none = {"-"};
  for (const std::string& file : files.empty() ? none : files) {
    if (file == "-") {
      // Standard input is taken whole as one message, while a named source may give several. All
      // are appended in the order the sources were named.
      std::string text{std::istreambuf_iterator<char>(console.in), {}};
      if (console.in.bad()) return fail("reading standard input failed");
      messages.push_back({"-", std::move(text)});
      continue;
    }
    auto read = readMessages(file);
    if (!read) return fail(read.error());
    for (IncomingMessage& message : *read) messages.push_back(std::move(message));
  }
  return messages;
}

// All sources are read before the run starts, so an unreadable last file ends the command before
// the first message is handled.
int readBounces(Console& console, const Environment& env, const Config& config,
                const BouncesOptions& options) {
  auto messages = readSources(console, options.files);
  if (!messages) {
    return failWith(console, options.json, "Error reading messages: " + messages.error().message());
  }
  auto run = BounceRun::start(env, bounceSeparator(config), options.dryRun);
  if (!run) return failWith(console, options.json, "Error: " + run.error().message());
  std::vector<HandledMessage> handled;
  for (IncomingMessage& message : *messages) {
    auto done = run->handle(std::move(message.source), message.bytes);
    if (!done) {
      // The totals printed here cover only the messages handled before the failure. With --json
      // they are dropped, since an array followed by an error object would be two JSON values.
      if (!options.json && !handled.empty()) printHandled(console, handled, options);
      return failWith(console, options.json, "Error recording a bounce: " + done.error().message());
    }
    handled.push_back(std::move(*done));
  }
  printHandled(console, handled, options);
  return 0;
}

// The login is worked out first, so a failure there ends the command before a run is started. The
// fetch result carries its list of handled messages beside the status, which lets a failed fetch
// still show what it got through.
int fetchBouncesCommand(Console& console, const Environment& env, const Config& config,
                        const BouncesOptions& options) {
  auto login = bounceMailboxLogin(env, config);
  if (!login) return failWith(console, options.json, "Error: " + login.error().message());
  auto run = BounceRun::start(env, bounceSeparator(config), options.dryRun);
  if (!run) return failWith(console, options.json, "Error: " + run.error().message());
  FetchSettings settings{
      .login = std::move(*login), .moveTo = config.BounceImapMoveTo, .dryRun = options.dryRun};
  FetchResult result = fetchBounces(env, *run, settings);
  if (!result.status) {
    // What was done before the failure stays done: say so.
    if (!options.json && !result.handled.empty()) printHandled(console, result.handled, options);
    return failWith(console, options.json, "Error: " + result.status.error().message());
  }
  printHandled(console, result.handled, options);
  return 0;
}

}  // namespace

// The arguments are checked before the configuration is loaded, so a usage error shows even when
// the configuration cannot be read. The usage is printed as plain text whatever the flags, because
// failed parsing hands back no options to ask.
int cmdBounces(const Args& args, Console& console, const Environment& env) {
  auto options = parseOptions(args);
  if (!options) return failWith(console, false, std::string(kUsage));
  auto config = loadConfig(env);
  if (!config) return failWith(console, options->json, "Error: " + config.error().message());
  // parseOptions lets only "read" and "fetch" through, so whatever is not "read" here is "fetch";
  // a new action needs a branch of its own.
  if (options->action == "read") return readBounces(console, env, *config, *options);
  return fetchBouncesCommand(console, env, *config, *options);
}

}  // namespace postwick
