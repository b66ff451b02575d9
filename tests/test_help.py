"""`postwick help COMMAND`, `postwick COMMAND --help` and `--version`."""

import re

import pytest

COMMANDS = ["setup", "use-defaults", "link", "unlink", "login", "logout", "send", "sent",
            "serve", "templates", "metrics", "suppressed", "bounces", "sendmail", "queue",
            "check", "config", "version", "help"]

# Every option each command reads; the help must give each its own line.
OPTIONS = {
    "send": ["--to", "-t", "--cc", "--bcc", "-c", "--reply-to", "--subject", "-s", "--body", "-b",
             "--html-body", "-B", "--body-file", "--html-file", "--file", "-f", "--from-name",
             "-F", "--max-size", "--from-domain", "--relay-host", "--webhook", "--template",
             "--vars", "--dry-run", "--json", "--list-unsubscribe", "--no-footer",
             "--track-links", "--no-track", "--queue", "--recipients", "--resume", "--again", "--yes",
             "--wait",
             "--connections", "--per-connection", "--pace", "--retry-for"],
    "sent": ["-n", "--n", "--opens", "--bounces", "--failed", "--to", "--batch", "--json",
             "--csv"],
    "serve": ["--port", "--host", "--public"],
    "login": ["--user", "--client-id", "--client-secret", "--tenant", "--auth-url",
              "--token-url", "--device-url", "--scope", "--smtp-host", "--smtp-port",
              "--device", "--no-browser", "--status", "--check"],
    "metrics": ["--all", "--json"],
    "sendmail": ["-t", "-i", "-oi", "-f", "-F", "--"],
    "queue": ["list", "flush", "show", "remove", "--all"],
    "setup": ["--check"],
    "check": ["--host", "--port", "--user", "--json"],
    "config": ["show", "get", "set", "unset"],
    "suppressed": ["list", "add", "remove", "--json"],
    "bounces": ["read", "fetch", "--json", "--dry-run"],
    "templates": ["list", "show", "add", "delete", "rm", "sync", "--subject", "--body-file",
                  "--html-file"],
}


@pytest.mark.parametrize("command", COMMANDS)
def test_each_command_has_one_help_three_ways(postwick, command):
    answers = [postwick.run(*args) for args in
               (["help", command], [command, "--help"], [command, "-h"])]
    for result in answers:
        assert (result.returncode, result.stderr) == (0, b"")
        assert result.stdout == answers[0].stdout
    text = answers[0].stdout.decode()
    assert text.startswith(f"Usage: postwick {command}")
    for option in OPTIONS.get(command, []):
        lines = [l for l in text.splitlines()
                 if re.match(rf"\s+(\S+, )?{re.escape(option)}(,| |$)", l)]
        assert lines, (command, option)


def test_log_shares_the_help_of_sent(postwick):
    assert postwick.run("log", "--help").stdout == postwick.run("help", "sent").stdout


def test_help_after_an_option_is_its_value(postwick):
    # Only the word after the command asks for help; here -h is the subject.
    result = postwick.run("send", "--subject", "-h")
    assert (result.returncode, result.stdout.decode().splitlines()[0]) == (
        1, "Error: --to is required")


def test_help_lists_every_command(postwick):
    usage = postwick.run("help").stdout.decode()
    listed = {line.split()[1] for line in usage.splitlines() if line.startswith("  postwick ")}
    assert listed >= set(COMMANDS)


HINT = "Run postwick help to see every command.\n"


@pytest.mark.parametrize("args, nearest", [
    (["foo"], None), (["SEND"], "send"), ([""], None), (["sned", "--to", "a@x.test"], "send"),
    (["temp"], "templates"), (["conifg"], "config"), (["help", "stup"], "setup"),
    (["use_defaults"], "use-defaults"),
])
def test_an_unknown_command_names_the_nearest_and_the_help(postwick, args, nearest):
    result = postwick.run(*args)
    word = args[1] if args[0] == "help" else args[0]
    hint = f"Did you mean: {nearest}?\n" if nearest else ""
    assert (result.returncode, result.stdout.decode(), result.stderr) == (
        1, f"Unknown command: {word}\n{hint}{HINT}", b"")


@pytest.mark.parametrize("args, message", [
    (["send", "--attach", "a.pdf"], "Unknown flag: --attach; did you mean --file?"),
    (["send", "-a", "a.pdf"], "Unknown flag: -a; did you mean --file?"),
    (["send", "--subjet=Hi"], "Unknown flag: --subjet=Hi; did you mean --subject?"),
    (["send", "--carbon-copy", "x"], "Unknown flag: --carbon-copy; did you mean --cc?"),
    (["send", "--recipent", "x"], "Unknown flag: --recipent; did you mean --recipients?"),
    (["send", "--bogus"], "Unknown flag: --bogus"),
    (["login", "google", "--clientid", "x"], "Unknown flag: --clientid; did you mean --client-id?"),
    (["templates", "add", "t", "--subjct", "x"], "Unknown flag: --subjct; did you mean --subject?"),
    (["setup", "--chek"], "Unknown flag: --chek; did you mean --check?"),
])
def test_an_unknown_option_names_the_one_meant(postwick, args, message):
    result = postwick.run(*args)
    assert (result.returncode, result.stdout.decode()) == (1, message + "\n")


def test_version_option(postwick):
    result = postwick.run("--version")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"postwick v0.3.1\n", b"")
