/*
 * Turns the words of a command line into one handler call by way of a constant table, and returns
 * the handler's result as the exit status. dispatchProgram looks at the program's name first and
 * either hands the whole argument list to cmdSendmail or goes on to dispatch, which compares the
 * first word with the table's rows in order. Before a handler runs, a help word directly after the
 * command is answered from findCommandHelp. The same table supplies the candidates suggested after
 * an unknown word, so a new row can be run and suggested at once.
 */
#include "cli/dispatch.h"

#include <ostream>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/nearest_word.h"
#include "cli/command_help.h"
#include "cli/commands.h"
#include "config/build_settings.h"

namespace postwick {
namespace {

// Written by hand, not built from kCommands: a new command needs a row there and a line here. The
// text ends without a newline, which printUsage adds.
constexpr std::string_view kUsage = R"(postwick - Send files via email from the terminal

Usage:
  postwick setup                     Configure SMTP settings
  postwick use-defaults              Reset to Tavomi managed relay
  postwick link                      Link to Tavomi account (API key)
  postwick unlink                    Remove Tavomi link
  postwick send --to ADDR [options]  Send an email
  postwick sent [--n 10] [--opens] [--bounces]  View sent history
  postwick serve [--port 5090]       Start web server
  postwick templates <subcommand>    Manage email templates
  postwick metrics                   Show delivery metrics
  postwick suppressed [list|add|remove ADDR]  Show or edit the suppression list
  postwick bounces read|fetch        Read bounce reports (files, stdin, IMAP)
  postwick sendmail [-t] [-i] [ADDR...]  Send a finished message from standard input
  postwick queue [flush|show|remove]  Show or send the messages kept in the outbox
  postwick login google|microsoft|oauth  Sign in with OAuth 2.0
  postwick logout                    Remove the OAuth sign-in
  postwick check                     Test the server and the sign-in, sending nothing
  postwick config show|get|set|unset  Show or change the settings
  postwick version                   Print the version
  postwick help [COMMAND]            This text, or the help of one command

Send options:
  --to, -t         Recipient (required, comma-separated for multiple)
  --from-name, -F  Sender display name (e.g. "Alice")
  --bcc, -c        BCC recipients (comma-separated)
  --subject, -s    Email subject (default: "File from postwick")
  --body, -b       Plain text body
  --html-body, -B  HTML body (sends multipart/alternative)
  --file, -f       Attach file (can be repeated, supports glob patterns)
  --max-size       Max attachment size (e.g. "10M", "500K", "1g")
  --from-domain    Override from domain (e.g. "mail.example.com")
  --relay-host     Override relay SMTP host
  --webhook        Callback URL for delivery notification
  --template       Use named template (renders subject + body)
  --vars           Template variables as key=value pairs (repeatable)
  --list-unsubscribe  Add one-click unsubscribe headers and footer
  --no-footer      Leave the unsubscribe footer out
  --track-links    Send the HTML body's links through the click route
  --no-track       No open pixel and no tracked links

Templates subcommands:
  postwick templates sync            Fetch templates from Tavomi
  postwick templates list            List saved templates
  postwick templates show <name>     Show template details
  postwick templates add <name>      Create/edit a template

Examples:
  postwick send --to alice@example.com --file report.pdf
  postwick send --to alice@example.com,bob@example.com --subject "Q3 numbers" --file q3.xlsx
  postwick send -t alice@example.com -F "Bob" -s "Hello" -b "See you soon"
  postwick send --to alice@example.com --bcc carol@example.org --file "*.pdf" --max-size 25M
  postwick send --to alice@example.com --from-domain mail.example.com --webhook https://hooks.example.com/sent
  postwick send --to alice@example.com --template welcome --vars name=Alice --vars plan=Pro
  postwick templates sync
  postwick sent --opens --bounces
  postwick metrics
  postwick link
  postwick serve
  postwick sent -n 5)";

void printUsage(std::ostream& out) {
  out << kUsage << '\n';
}

// The unused environment stays in the signature because withoutArguments accepts only functions of
// this form.
int cmdVersion(Console& console, const Environment&) {
  console.out << "postwick v" << version << "\n";
  return 0;
}

// Declared ahead to break a circle: cmdHelp calls it, its body reads kCommands, and kCommands
// holds the address of cmdHelp.
int unknownCommand(Console& console, const std::string& word);

// `help` alone prints the usage; `help COMMAND` that command's help.
int cmdHelp(const Args& args, Console& console, const Environment&) {
  if (args.empty()) {
    printUsage(console.out);
    return 0;
  }
  // Only the first word counts, so `help send sent` shows the help of send. A word without a help
  // text is answered like an unknown command, with status 1.
  const CommandHelp* help = findCommandHelp(args[0]);
  if (help == nullptr) return unknownCommand(console, args[0]);
  console.out << help->text;
  return 0;
}

// The test for empty comes first, since a bare command has no args[0] to read.
bool asksForHelp(const Args& args) {
  return !args.empty() && (args[0] == "--help" || args[0] == "-h");
}

using Handler = int (*)(const Args& args, Console& console, const Environment& env);

// A command that takes no arguments, called in the table's one form.
template <int (*Run)(Console&, const Environment&)>
int withoutArguments(const Args&, Console& console, const Environment& env) {
  // Run is a template argument, not a captured value, so each instantiation is a plain function
  // whose address fits Handler and can stand in a constexpr table.
  return Run(console, env);
}

// One row of the table. The word is a view, which is fine for the string literals used below
// because they live as long as the program.
struct Command {
  std::string_view word;
  Handler run;
  bool takesArguments;  // false: whatever follows the word is ignored
};

// The first row with an equal word wins, so words must stay unique. Several words may share a
// handler: `sent` and `log` both run cmdSent, and the dashed spellings of help and version are
// rows of their own.
constexpr Command kCommands[] = {
    {"setup", cmdSetup, true},
    {"use-defaults", withoutArguments<cmdUseDefaults>, false},
    {"link", withoutArguments<cmdLink>, false},
    {"unlink", withoutArguments<cmdUnlink>, false},
    {"login", cmdLogin, true},
    {"logout", withoutArguments<cmdLogout>, false},
    {"send", cmdSend, true},
    {"sent", cmdSent, true},
    {"log", cmdSent, true},
    {"serve", cmdServe, true},
    {"templates", cmdTemplates, true},
    {"check", cmdCheck, true},
    {"config", cmdConfig, true},
    {"metrics", cmdMetrics, true},
    {"suppressed", cmdSuppressed, true},
    {"bounces", cmdBounces, true},
    {"sendmail", cmdSendmail, true},
    {"queue", cmdQueue, true},
    {"version", withoutArguments<cmdVersion>, false},
    {"--version", withoutArguments<cmdVersion>, false},
    {"help", cmdHelp, true},
    {"-h", cmdHelp, true},
    {"--help", cmdHelp, true},
};

// One line to the full list rather than the whole usage, with the command
// the word most likely meant.
int unknownCommand(Console& console, const std::string& word) {
  console.out << "Unknown command: " << word << "\n";
  std::vector<std::string_view> words;
  for (const Command& command : kCommands) {
    // Dashed spellings are left out of the suggestions: for a mistyped `--versoin` the candidates
    // include `version` but not `--version`.
    if (!command.word.starts_with("-")) words.push_back(command.word);
  }
  // When nearestWord finds nothing, the line is simply left out.
  if (auto nearest = nearestWord(word, words)) console.out << "Did you mean: " << *nearest << "?\n";
  console.out << "Run postwick help to see every command.\n";
  return 1;
}

}  // namespace

int dispatchProgram(std::string_view programName, const std::vector<std::string>& argv,
                    Console& console, const Environment& env) {
  // Started through a link named sendmail, the program is sendmail: every
  // argument is one of sendmail's.
  if (baseName(programName) == "sendmail") {
    // No word is taken off as a command here: under this name, a first argument `send` reaches
    // cmdSendmail as an argument. baseName makes a start by full path, such as /usr/sbin/sendmail,
    // count as well.
    return cmdSendmail(argv, console, env);
  }
  return dispatch(argv, console, env);
}

int dispatch(const std::vector<std::string>& argv, Console& console, const Environment& env) {
  // Must come before argv[0] is read. Running without arguments counts as success, unlike an
  // unknown word, which gives status 1.
  if (argv.empty()) {
    printUsage(console.out);
    return 0;
  }
  const std::string& word = argv[0];
  for (const Command& command : kCommands) {
    if (command.word != word) continue;
    // Everything behind the command word; for `send` alone this is empty. The command word itself
    // is not passed on, so a handler's args[0] is its first real argument.
    const Args after(argv.begin() + 1, argv.end());
    // Only the word right after the command asks for help, so that a value
    // such as `send --subject -h` stays a value.
    if (asksForHelp(after)) {
      // A command without a help text falls through to its handler, which then sees `--help` or
      // `-h` as an ordinary argument if it takes any.
      if (const CommandHelp* help = findCommandHelp(word)) {
        console.out << help->text;
        return 0;
      }
    }
    // With takesArguments false the handler gets an empty list, so `version extra` prints the
    // version as usual.
    return command.run(command.takesArguments ? after : Args(), console, env);
  }
  return unknownCommand(console, word);
}

}  // namespace postwick
