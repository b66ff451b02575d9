"""`postwick help COMMAND`, `postwick COMMAND --help` and `--version`."""

import re

import pytest

COMMANDS = ["setup", "use-defaults", "link", "unlink", "login", "logout", "send", "sent",
            "serve", "templates", "metrics", "suppressed", "bounces", "sendmail", "queue",
            "version", "help"]

# Every option each command reads; the help must give each its own line.
OPTIONS = {
    "send": ["--to", "-t", "--cc", "--bcc", "-c", "--reply-to", "--subject", "-s", "--body", "-b",
             "--html-body", "-B", "--body-file", "--html-file", "--file", "-f", "--from-name",
             "-F", "--max-size", "--from-domain", "--relay-host", "--webhook", "--template",
             "--vars", "--dry-run", "--json", "--list-unsubscribe", "--no-footer",
             "--track-links", "--no-track", "--queue", "--recipients", "--resume", "--again", "--yes",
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


@pytest.mark.parametrize("word", ["foo", "SEND", ""])
def test_help_of_an_unknown_command(postwick, word):
    result = postwick.run("help", word)
    usage = postwick.run("help").stdout.decode()
    assert (result.returncode, result.stdout.decode()) == (
        1, f"Unknown command: {word}\n\n" + usage)


def test_version_option(postwick):
    result = postwick.run("--version")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"postwick v0.3.1\n", b"")
