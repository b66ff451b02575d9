#include "cli/send_options.h"

#include <string_view>

#include "base/strings.h"
#include "mail/sizes.h"

namespace postwick {

Result<SendOptions> parseSendOptions(const std::vector<std::string>& args) {
  SendOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto is = [&](std::string_view longForm, std::string_view shortForm = {}) {
      return word == longForm || (!shortForm.empty() && word == shortForm);
    };
    bool known = is("--to", "-t") || is("--bcc", "-c") || is("--subject", "-s") ||
                 is("--body", "-b") || is("--html-body", "-B") || is("--file", "-f") ||
                 is("--from-name", "-F") || is("--max-size") || is("--from-domain") ||
                 is("--relay-host") || is("--webhook") || is("--template") || is("--vars");
    if (!known) return fail("Unknown flag: " + word);
    if (i + 1 >= args.size()) break;  // an option without a value is ignored
    const std::string& value = args[++i];
    if (is("--to", "-t")) {
      options.to = splitAddresses(value);
    } else if (is("--bcc", "-c")) {
      options.bcc = splitAddresses(value);
    } else if (is("--subject", "-s")) {
      options.subject = value;
    } else if (is("--body", "-b")) {
      options.body = value;
    } else if (is("--html-body", "-B")) {
      options.htmlBody = value;
    } else if (is("--file", "-f")) {
      options.filePatterns.push_back(value);
    } else if (is("--from-name", "-F")) {
      options.fromName = value;
    } else if (is("--max-size")) {
      options.maxSize = parseSize(value);
    } else if (is("--from-domain")) {
      options.fromDomain = value;
    } else if (is("--relay-host")) {
      options.relayHost = value;
    } else if (is("--webhook")) {
      options.webhookURL = value;
    } else if (is("--template")) {
      options.templateName = value;
    } else if (auto eq = value.find('='); eq != std::string::npos) {  // --vars
      options.vars[std::string(trimSpace(std::string_view(value).substr(0, eq)))] =
          std::string(trimSpace(std::string_view(value).substr(eq + 1)));
    }
  }
  return options;
}

}  // namespace postwick
