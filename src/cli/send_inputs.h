// What both forms of `postwick send` (one message, or a batch from a
// recipient list) read besides their options: body files, the stored
// template, the attachments; and where the command's words go.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "cli/console.h"
#include "cli/send_options.h"
#include "send/send_road.h"
#include "templates/template_store.h"

namespace postwick {

// Where the command's words go. Results go to standard output: the summary,
// the records as JSON, or the composed message. Notes on the way ("No files
// matched") join them there unless the output is JSON or a message, which
// they would spoil; then they go to standard error.
struct SendOutput {
  Console& console;
  bool json = false;
  bool dryRun = false;

  std::ostream& notes() const { return json || dryRun ? console.err : console.out; }

  // Ends the command with `line` (an error), as JSON when asked for.
  int failure(std::string_view line) const;
};

// The body text of `path`, or of standard input when it is "-".
Result<std::string> readBody(const std::string& path, Console& console);

// Fills the bodies from --body-file and --html-file. The error is the whole
// line to print.
Status readBodyFiles(SendOptions& options, Console& console);

// The first stored template named `name`. The error is the whole line to print.
Result<EmailTemplate> findTemplate(const Environment& env, const std::string& name);

// What every message of the command shares: Cc, Bcc, Reply-To, the
// attachments (notes on the patterns go to `notes`), the limits and overrides,
// and the webhook. The recipients, texts and dry-run flag are the caller's.
SendInput sharedSendInput(const Environment& env, const SendOptions& options, std::ostream& notes);

// The command's own wording of a failure of the send road.
std::string failureLine(const SendFailure& failure);

// Writes the message composed for `outcome` as a server offering 8BITMIME gets
// it, every line ending in CR LF, to `out`; with bounce_address set, first the
// envelope sender that carries the token ("Envelope sender: %s") to `err`.
Status writeMessage(const SendOutcome& outcome, const Environment& env, std::ostream& out,
                    std::ostream& err);

}  // namespace postwick
