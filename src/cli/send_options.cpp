/*
 * Parses the arguments of a send by means of one table, whose rows tie the spellings of an option
 * to a setter for its field. The parser walks the arguments once and runs each setter as soon as
 * its option is read, so nothing is undone when a later word fails. A repeated option overwrites
 * its earlier value, except that --file appends and --vars adds or replaces one key. Conflicts
 * between options are not looked for here.
 */
#include "cli/send_options.h"

#include <functional>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "cli/long_option.h"
#include "cli/unknown_flag.h"
#include "mail/address.h"
#include "mail/sizes.h"

namespace postwick {
namespace {

using Setter = std::function<void(SendOptions&, const std::string&)>;

struct OptionWord {
  std::string_view longForm;
  std::string_view shortForm;  // empty: none
  bool flag;                   // takes no value
  Setter set;
};

void addVar(SendOptions& options, const std::string& value) {
  // Only the first "=" splits: " a = b=c " is cut at index 3, giving key "a" and value "b=c" after
  // trimming. Text without "=" adds no entry.
  const auto eq = value.find('=');
  if (eq == std::string::npos) return;
  options.vars[std::string(trimSpace(std::string_view(value).substr(0, eq)))] =
      std::string(trimSpace(std::string_view(value).substr(eq + 1)));
}

const std::vector<OptionWord>& optionWords() {
  using O = SendOptions;
  using V = const std::string&;
  // Built on the first call and kept, so pointers to its rows stay valid. The parser takes the
  // first row that matches, so spellings must be unique; note that -c belongs to --bcc, and --cc
  // has no short form.
  static const std::vector<OptionWord> words{
      {"--to", "-t", false, [](O& o, V v) { o.to = splitAddressList(v); }},
      {"--cc", "", false, [](O& o, V v) { o.cc = splitAddressList(v); }},
      {"--bcc", "-c", false, [](O& o, V v) { o.bcc = splitAddressList(v); }},
      {"--reply-to", "", false, [](O& o, V v) { o.replyTo = v; }},
      {"--subject", "-s", false,
       [](O& o, V v) {
         o.subject = v;
         o.subjectGiven = true;
       }},
      {"--body", "-b", false,
       [](O& o, V v) {
         o.body = v;
         o.bodyGiven = true;
       }},
      {"--html-body", "-B", false,
       [](O& o, V v) {
         o.htmlBody = v;
         o.htmlGiven = true;
       }},
      {"--body-file", "", false, [](O& o, V v) { o.bodyFile = v; }},
      {"--html-file", "", false, [](O& o, V v) { o.htmlFile = v; }},
      {"--file", "-f", false, [](O& o, V v) { o.filePatterns.push_back(v); }},
      {"--from-name", "-F", false, [](O& o, V v) { o.fromName = v; }},
      {"--max-size", "", false, [](O& o, V v) { o.maxSize = parseSize(v); }},
      {"--from-domain", "", false, [](O& o, V v) { o.fromDomain = v; }},
      {"--relay-host", "", false, [](O& o, V v) { o.relayHost = v; }},
      {"--webhook", "", false, [](O& o, V v) { o.webhookURL = v; }},
      {"--template", "", false, [](O& o, V v) { o.templateName = v; }},
      {"--vars", "", false, addVar},
      {"--dry-run", "", true, [](O& o, V) { o.dryRun = true; }},
      {"--json", "", true, [](O& o, V) { o.json = true; }},
      {"--recipients", "", false, [](O& o, V v) { o.recipients = v; }},
      {"--resume", "", true, [](O& o, V) { o.resume = true; }},
      {"--again", "", true, [](O& o, V) { o.again = true; }},
      {"--yes", "", true, [](O& o, V) { o.yes = true; }},
      {"--wait", "", true, [](O& o, V) { o.wait = true; }},
      {"--connections", "", false, [](O& o, V v) { o.connections = v; }},
      {"--per-connection", "", false, [](O& o, V v) { o.perConnection = v; }},
      {"--pace", "", false, [](O& o, V v) { o.pace = v; }},
      {"--retry-for", "", false, [](O& o, V v) { o.retryFor = v; }},
      {"--list-unsubscribe", "", true, [](O& o, V) { o.listUnsubscribe = true; }},
      {"--no-footer", "", true, [](O& o, V) { o.noFooter = true; }},
      {"--track-links", "", true, [](O& o, V) { o.trackLinks = true; }},
      {"--no-track", "", true, [](O& o, V) { o.noTrack = true; }},
      {"--queue", "", true, [](O& o, V) { o.queue = true; }},
  };
  return words;
}

}  // namespace

Status parseSendOptions(const std::vector<std::string>& args, SendOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const LongOption joined = splitLongOption(word);
    const OptionWord* found = nullptr;
    for (const OptionWord& option : optionWords()) {
      // A short form must be the whole word, so "-t=x" and "-tc" match nothing. Without the test
      // for an empty shortForm, an empty argument would match the first row that has none, --cc.
      if (joined.name == option.longForm ||
          (!joined.value && !option.shortForm.empty() && word == option.shortForm)) {
        found = &option;
        break;
      }
    }
    if (found == nullptr) {
      std::vector<std::string_view> longForms;
      for (const OptionWord& option : optionWords()) longForms.push_back(option.longForm);
      return fail(unknownFlag(word, longForms, sendOptionAliases()));
    }
    if (found->flag) {
      // Presence counts, not content: "--dry-run=" joins an empty value and is refused as well.
      if (joined.value) return fail("Error: " + joined.name + " takes no value");
      // Flag setters ignore their second argument; word only fills the place.
      found->set(options, word);
      continue;
    }
    // A value taken from the next argument moves i onto it, so the loop's own step then passes it:
    // with --to at 0 and its address at 1, reading goes on at 2. A joined value uses no further
    // argument.
    const auto value = optionValue(joined, args, i);
    // A dropped --file or --cc would send a message the user did not mean.
    if (!value) return fail("Error: " + word + " needs a value");
    found->set(options, *value);
  }
  return {};
}

}  // namespace postwick
