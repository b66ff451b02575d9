/*
 * Holds the help texts in a table built at compile time and finds one by its command word. The
 * texts are written by hand and tied to no parser or constant: batchFlowOptions takes its upper
 * bound from kMaxConnections, for instance, so changing that constant alters its error message but
 * not the "1 to 10" in the text of "send". The lookup hands out pointers into the table, which
 * stay valid until the program ends and must not be freed.
 */
#include "cli/command_help.h"

namespace postwick {
namespace {

// The texts are raw literals, so each line break, quote and leading blank is part of what they
// hold, and indenting them to match the code would change the help itself. The closing mark stands
// at the start of its own line, which gives each text its final newline. A closing parenthesis
// directly followed by a double quote would end the literal early; the reverse order, as after
// "File from postwick" in the text of "send", does no harm. A backslash is kept as it is, so
// escapes do not work here.
constexpr CommandHelp kHelp[] = {
    {"setup", R"(Usage: postwick setup [--check]

Asks for the SMTP settings (host, port, user, password, sender) and saves them.
On a terminal it offers the current values and tests the server before saving.

Options:
  --check    Test the server before saving also when the answers are piped in
)"},
    {"use-defaults", R"(Usage: postwick use-defaults

Resets the configuration to the Tavomi managed relay.
)"},
    {"link", R"(Usage: postwick link

Asks for a Tavomi API key and stores it (used by templates sync).
)"},
    {"unlink", R"(Usage: postwick unlink

Removes the stored Tavomi API key.
)"},
    {"login", R"(Usage: postwick login google|microsoft|oauth [options]
       postwick login --status | --check

Signs in with OAuth 2.0 and makes that account the configuration.

Options:
  --user ADDR            Mailbox to sign in as (default: from the sign-in)
  --client-id ID         OAuth client id
  --client-secret TEXT   OAuth client secret
  --tenant NAME          Microsoft tenant (default: common)
  --auth-url URL         Authorization endpoint (oauth)
  --token-url URL        Token endpoint (oauth)
  --device-url URL       Device authorization endpoint (oauth with --device)
  --scope TEXT           Scope to ask for (oauth)
  --smtp-host HOST       SMTP host (oauth)
  --smtp-port N          SMTP port (oauth)
  --device               Use the device grant: enter a code on another device
  --no-browser           Do not open a browser; paste the address it ended on
  --status               Show the provider, mailbox and token expiry
  --check                Connect and sign in without sending
)"},
    {"logout", R"(Usage: postwick logout

Removes the OAuth tokens.
)"},
    {"send", R"(Usage: postwick send --to ADDR [options]
       postwick send --recipients FILE [options]

Sends one message, or one personalised message to each row of a CSV list.

Options:
  --to, -t ADDRS          Recipients (required without --recipients; comma-separated)
  --cc ADDRS              Copy recipients (comma-separated)
  --bcc, -c ADDRS         BCC recipients (comma-separated)
  --reply-to ADDR         Reply-To address
  --subject, -s TEXT      Email subject (default: "File from postwick")
  --body, -b TEXT         Plain text body
  --html-body, -B HTML    HTML body (sends multipart/alternative)
  --body-file PATH        Plain body from a file ("-": standard input)
  --html-file PATH        HTML body from a file ("-": standard input)
  --file, -f PATTERN      Attach file (can be repeated, supports glob patterns)
  --from-name, -F NAME    Sender display name
  --max-size SIZE         Max attachment size (e.g. "10M", "500K", "1g")
  --from-domain DOMAIN    Override from domain
  --relay-host HOST       Override relay SMTP host
  --webhook URL           Callback URL for delivery notification
  --template NAME         Use named template (renders subject + body)
  --vars NAME=VALUE       Template variable (repeatable)
  --dry-run               Write the message to standard output instead of sending it
  --json                  Print the record as JSON instead of the summary
  --list-unsubscribe      Add one-click unsubscribe headers and footer
  --no-footer             Leave the unsubscribe footer out
  --track-links           Send the HTML body's links through the click route
  --no-track              No open pixel and no tracked links
  --queue                 Keep the message in the outbox when sending fails for now

Batch options:
  --recipients FILE       Send to every row of a CSV list ("-": standard input)
  --resume                Skip the rows this or a recent other batch reached
  --again                 Send to every row, also those reached before
  --yes                   Do not ask before a batch of more than 100 messages
  --wait                  Wait at the hourly limit instead of stopping (Ctrl+C stops)
  --connections N         Send over N connections at once (1 to 10, default 1)
  --per-connection M      New connection after M messages (default 100)
  --pace N/s|N/m|N/h      At most N messages in any second, minute or hour
  --retry-for DURATION    How long a deferred row is tried again (default 10m)

Every option that takes a value also takes it joined: --to=ADDR.
)"},
    {"sent", R"(Usage: postwick sent [options]
       postwick sent show TOKEN [--json]

Shows the newest records of the sent history (also: postwick log).

Options:
  -n, --n N          How many of the newest records to show (default 10)
  --opens            Add the opens of each tracked message
  --bounces          Add the bounces of each tracked message
  --failed           Only failed sends
  --to ADDR          Only sends to this address (any recipient)
  --batch ID         Only the sends of this batch
  --json             The records as a JSON array
  --csv              The whole history as CSV (filters apply, -n does not)

show TOKEN prints one record in full; with --json as one JSON object.
)"},
    {"serve", R"(Usage: postwick serve [options]

Starts the local web service and page.

Options:
  --port N            TCP port (default 5090)
  --host ADDR         Listen on ADDR instead of loopback
  --public ADDR:PORT  A second listener for the recipient routes only
)"},
    {"templates", R"(Usage: postwick templates <subcommand> [options]

Subcommands:
  list, ls               List saved templates
  show NAME              Show template details
  add NAME [options]     Create/edit a template
  delete, rm NAME        Delete a template
  sync                   Fetch templates from Tavomi

Options of add (what is not given is asked on a terminal):
  --subject TEXT         Subject
  --body-file PATH       Plain body from a file ("-": standard input)
  --html-file PATH       HTML body from a file ("-": standard input)
)"},
    {"metrics", R"(Usage: postwick metrics [options]

Shows delivery totals and rates over the whole history.

Options:
  --all    Add clicks, click rate, unsubscribes and suppressed addresses
  --json   Print the totals as JSON
)"},
    {"suppressed", R"(Usage: postwick suppressed [list|add ADDR|remove ADDR] [--json]

Shows or edits the addresses a batch never sends to.

Subcommands:
  list         Show the list (the default)
  add ADDR     Add an address
  remove ADDR  Remove an address

Options:
  --json       Print the list as JSON
)"},
    {"bounces", R"(Usage: postwick bounces read [options] [FILE|MAILDIR|MBOX...]
       postwick bounces fetch [options]

Reads delivery reports (bounces), complaints and auto-replies and records
the bounces and complaints on the history and the suppression list.

Subcommands:
  read     Read messages from files, Maildir folders or mbox files, or one
           message from standard input (none given, or "-")
  fetch    Read the new messages of the bounce mailbox (bounce_imap_url)

Options:
  --json       Print the results as one JSON array
  --dry-run    Change nothing: no record, list, flag or mailbox
)"},
    {"sendmail", R"(Usage: postwick sendmail [options] [--] [ADDR...]
       sendmail [options] [--] [ADDR...]   (the program started as sendmail)

Sends one finished message read from standard input as it is, to the
addresses given (names such as root through ~/.config/postwick/aliases).
A failure that passes keeps it in the outbox; messages go to standard error
and the exit status follows sysexits.h.

Options:
  -t        Recipients from the To, Cc and Bcc (or Resent-) fields too
  -i, -oi   A line holding one dot does not end the message
  -f ADDR   Envelope sender (default: the configured sender)
  -F NAME   Name of the From field added when the message has none
  --        Everything after it is an address
  Taken and ignored: -odi -odb -oem -oee -om -m -v -B7BIT -B8BITMIME -bm -G -Lx -Nx -Rx -Vx -X FILE
)"},
    {"queue", R"(Usage: postwick queue [list | flush [--all] | show ID | remove ID...]

Shows and sends the messages kept in the outbox after a failure that passes.

Subcommands:
  list         The kept messages: id, age, recipients, subject, last error, next attempt
  flush        Try each message that is due
  show ID      One message: its envelope, its attempts and its text
  remove ID    Take messages out of the outbox unsent

Options:
  --all        With flush: try every message now
)"},
    {"check", R"(Usage: postwick check [options]

Connects to the SMTP server and signs in as a send would, sending no mail:
one line for the connection, TLS and the certificate, what the server offers
and the sign-in. Ends with status 0 only when every line is fine.

Options:
  --host HOST    Test this server instead of the configured one
  --port N       Test this port
  --user NAME    Sign in as this user
  --json         Print the outcome as one JSON object
)"},
    {"config", R"(Usage: postwick config show
       postwick config get KEY
       postwick config set KEY VALUE
       postwick config unset KEY

Shows or changes one setting of ~/.config/postwick/config.json; every value is
checked for its key's kind (ports, addresses, sizes such as 10M, addresses on
the web, whole numbers, lists). Secrets are shown as (set).

Subcommands:
  show           Every key and its value (the default)
  get KEY        One key's value
  set KEY VALUE  Change one key
  unset KEY      Put a key back to its empty or default value
)"},
    {"version", R"(Usage: postwick version
       postwick --version

Prints the version.
)"},
    {"help", R"(Usage: postwick help [COMMAND]
       postwick COMMAND --help

Prints the usage, or the help of one command.
)"},
};

}  // namespace

// Compares the whole word, case included, with one entry after the other. "send" therefore does
// not stop at "sendmail", and "Send" finds nothing. The subcommand aliases named in the texts,
// such as "ls" and "rm" of templates, are no command words and give null as well. Callers have to
// test for null before they read the text.
const CommandHelp* findCommandHelp(std::string_view word) {
  // The view is a copy, so pointing it at another literal leaves the caller's word alone. The
  // entry found then carries "sent" as its word, so a caller that wants to show "log" has to keep
  // what was typed.
  if (word == "log") word = "sent";
  // This has to be a reference: with a copy, the address returned below would point at a loop
  // variable that is gone once the function returns. The table needs no sorted order, but a word
  // listed twice would only ever give its first entry.
  for (const CommandHelp& help : kHelp) {
    if (help.word == word) return &help;
  }
  // An empty word ends up here too, since no entry has an empty one.
  return nullptr;
}

}  // namespace postwick
