"""The bash completion (completions/postwick.bash), driven as bash drives it:
COMP_WORDS and COMP_CWORD set, the completion function called, COMPREPLY read."""

import pathlib
import subprocess

import pytest

SCRIPT = pathlib.Path(__file__).parent.parent / "completions" / "postwick.bash"

DRIVER = f"""
source {SCRIPT}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
_postwick
printf '%s\\n' "${{COMPREPLY[@]}}"
"""


def complete(home, cwd, *words):
    result = subprocess.run(["bash", "--norc", "-c", DRIVER, "bash", "postwick", *words],
                            capture_output=True, cwd=cwd, env={"HOME": str(home)}, timeout=30)
    assert result.returncode == 0 and result.stderr == b"", result.stderr
    return sorted(filter(None, result.stdout.decode().split("\n")))


@pytest.fixture
def home(postwick):
    """Two templates stored by the program itself, so the file's layout is real."""
    for name in ("welcome", "weekly"):
        result = postwick.run("templates", "add", name, input="Hi\nHello {{.name}}\n")
        assert result.returncode == 0 and b"saved" in result.stdout, result.stdout
    return postwick.home


@pytest.fixture
def cwd(tmp_path):
    folder = tmp_path / "work"
    (folder / "reports").mkdir(parents=True)
    (folder / "report.pdf").write_bytes(b"%PDF")
    (folder / "notes.txt").write_bytes(b"")
    return folder


SEND_OPTIONS = sorted("--to -t --cc --bcc -c --reply-to --subject -s --body -b --html-body -B "
                      "--body-file --html-file --file -f --from-name -F --max-size "
                      "--from-domain --relay-host --webhook --template --vars "
                      "--recipients --dry-run --json --resume --again --yes --wait --connections "
                      "--per-connection --pace --retry-for --list-unsubscribe --no-footer "
                      "--track-links --no-track --queue".split())


CASES = [
    (["se"], ["send", "sendmail", "sent", "serve", "setup"]),
    ([""], sorted(["setup", "use-defaults", "link", "unlink", "login", "logout", "send", "sent",
                   "serve", "templates", "metrics", "suppressed", "bounces", "sendmail", "queue",
                   "check", "config",
                   "version", "help"])),
    (["lo"], ["login", "logout"]),
    (["login", ""], ["--check", "--status", "google", "microsoft", "oauth"]),
    (["login", "microsoft", "--t"], ["--tenant", "--token-url"]),
    (["login", "oauth", "--scope", ""], []),
    (["login", "google", "--device", "--no"], ["--no-browser"]),
    (["templates", "s"], ["show", "sync"]),
    (["templates", "show", "we"], ["weekly", "welcome"]),
    (["templates", "add", ""], ["weekly", "welcome"]),
    (["templates", "list", ""], []),
    (["templates", "r"], ["rm"]),
    (["templates", "d"], ["delete"]),
    (["templates", "rm", "we"], ["weekly", "welcome"]),
    (["templates", "add", "x", "--"], ["--body-file", "--html-file", "--subject"]),
    (["templates", "add", "x", "--html-file", "no"], ["notes.txt"]),
    (["templates", "add", "x", "--subject", ""], []),
    (["help", "te"], ["templates"]),
    (["send", "--to", "ann@example.com", "--t"], ["--template", "--to", "--track-links"]),
    (["send", ""], SEND_OPTIONS),
    # "--file" here is the subject, so the next word is an option again.
    (["send", "-s", "--file", ""], SEND_OPTIONS),
    (["send", "--template", "w"], ["weekly", "welcome"]),
    (["send", "-t", "a@x.test", "--file", "rep"], ["report.pdf", "reports"]),
    (["send", "-f", ""], ["notes.txt", "report.pdf", "reports"]),
    (["send", "--to", ""], []),
    (["send", "--body", "rep"], []),
    (["send", "--body-file", "rep"], ["report.pdf", "reports"]),
    (["send", "--html-file", "no"], ["notes.txt"]),
    (["send", "--recipients", "no"], ["notes.txt"]),
    (["send", "--resume", "--rec"], ["--recipients"]),
    # Flags take no value: the word after one is an option again.
    (["send", "--dry-run", "--re"], ["--recipients", "--relay-host", "--reply-to", "--resume",
                                     "--retry-for"]),
    (["send", "--json", "-t", "a@x.test", "--d"], ["--dry-run"]),
    (["sent", "--"], ["--batch", "--bounces", "--csv", "--failed", "--json", "--n", "--opens",
                      "--to"]),
    (["sent", "s"], ["show"]),
    (["sent", "show", ""], []),
    (["sent", "show", "tok", ""], ["--json"]),
    (["sent", "--failed", "--to", ""], []),
    (["log", "--batch", "b1", "--c"], ["--csv"]),
    (["metrics", ""], ["--all", "--json"]),
    (["suppressed", ""], ["--json", "add", "list", "remove"]),
    (["suppressed", "add", ""], ["--json"]),
    (["bounces", ""], ["fetch", "read"]),
    (["bounces", "fetch", "--"], ["--dry-run", "--json"]),
    (["log", "-n", ""], []),
    (["serve", "--"], ["--host", "--port", "--public"]),
    (["queue", ""], ["flush", "list", "remove", "show"]),
    (["queue", "flush", ""], ["--all"]),
    (["serve", "--port", ""], []),
    (["c"], ["check", "config"]),
    (["config", ""], ["get", "set", "show", "unset"]),
    (["config", "set", "max_s"], ["max_sends_per_hour"]),
    (["config", "get", "max_sends_per_hour", ""], []),
    (["check", "--"], ["--host", "--json", "--port", "--user"]),
    (["check", "--host", ""], []),
    (["setup", ""], ["--check"]),
]


@pytest.mark.parametrize("words, expected", CASES,
                         ids=[repr(" ".join(words)) for words, _ in CASES])
def test_completes(home, cwd, words, expected):
    assert complete(home, cwd, *words) == expected


def test_template_names_without_a_templates_file(postwick, cwd):
    assert complete(postwick.home, cwd, "send", "--template", "") == []
    assert complete(postwick.home, cwd, "templates", "show", "") == []


def test_config_keys_are_those_the_program_knows(postwick, cwd):
    shown = postwick.run("config", "show").stdout.decode()
    keys = sorted(line.split()[0] for line in shown.splitlines())
    assert complete(postwick.home, cwd, "config", "set", "") == keys
    zsh = (SCRIPT.parent / "_postwick").read_text()
    listed = zsh.split("keys=(", 1)[1].split(")", 1)[0].split()
    assert sorted(listed) == keys
