// postwick: send files and messages by e-mail from the terminal.
//
// main() picks one command by the first argument and hands it the rest. Every
// command writes to standard output and returns the exit status.
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace postwick {
namespace {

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

int dispatch(const std::vector<std::string>& argv, Console& console) {
  if (argv.empty()) {
    printUsage(console.out);
    return 0;
  }
  const std::string& word = argv[0];
  const Args rest(argv.begin() + 1, argv.end());
  if (word == "setup") return cmdSetup(console);
  if (word == "use-defaults") return cmdUseDefaults(console);
  if (word == "link") return cmdLink(console);
  if (word == "unlink") return cmdUnlink(console);
  if (word == "send") return cmdSend(rest, console);
  if (word == "sent" || word == "log") return cmdSent(rest, console);
  if (word == "serve") return cmdServe(rest, console);
  if (word == "templates") return cmdTemplates(rest, console);
  if (word == "metrics") return cmdMetrics(console);
  if (word == "version") {
    console.out << "postwick v0.3.1\n";
    return 0;
  }
  if (word == "help" || word == "-h" || word == "--help") {
    printUsage(console.out);
    return 0;
  }
  console.out << "Unknown command: " << word << "\n\n";
  printUsage(console.out);
  return 1;
}

}  // namespace
}  // namespace postwick

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  postwick::Console console{std::cin, std::cout, STDIN_FILENO};
  int status = postwick::dispatch(args, console);
  std::cout.flush();
  return status;
}
