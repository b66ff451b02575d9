"""The command word picks the command; usage, version and unknown words."""

import pytest


def usage_text(postwick):
    result = postwick.run("help")
    assert result.returncode == 0
    return result.stdout.decode()


def test_usage_layout(postwick):
    text = usage_text(postwick)
    lines = text.split("\n")
    assert lines[0] == "postwick - Send files via email from the terminal"
    assert lines[1] == ""
    assert lines[2] == "Usage:"
    assert text.endswith("  postwick sent -n 5\n")
    assert "  postwick sent [--n 10] [--opens] [--bounces]  View sent history\n" in text
    # The nine command forms stay as they were, whatever the commands took on since.
    forms = [l.split("  ")[1].strip() for l in lines[3:12]]
    assert forms == ["postwick setup", "postwick use-defaults", "postwick link",
                     "postwick unlink", "postwick send --to ADDR [options]",
                     "postwick sent [--n 10] [--opens] [--bounces]", "postwick serve [--port 5090]",
                     "postwick templates <subcommand>", "postwick metrics"], forms
    # Descriptions share one column within each section (the sent line aside).
    for heading, count in (("Usage:", 9), ("Send options:", 13), ("Templates subcommands:", 4)):
        start = lines.index(heading) + 1
        section = [l for l in lines[start:start + count] if "postwick sent [" not in l]
        columns = {len(l) - len(l[2:].split("  ", 1)[1].lstrip()) for l in section}
        assert len(columns) == 1, (heading, section)
    examples = lines[lines.index("Examples:") + 1:-1]
    assert len(examples) == 12 and all(l.startswith("  postwick ") for l in examples)
    assert not any(l.startswith("  postwick log ") for l in lines)


@pytest.mark.parametrize("args", [[], ["help"], ["-h"], ["--help"]])
def test_usage_words_print_usage_and_exit_0(postwick, args):
    result = postwick.run(*args)
    assert result.returncode == 0
    assert result.stdout.decode() == usage_text(postwick)
    assert result.stderr == b""


def test_version(postwick):
    result = postwick.run("version", "extra")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"postwick v0.3.1\n", b"")


@pytest.mark.parametrize("word, nearest", [
    ("--Version", "version"), ("SEND", "send"), ("", None), ("sen", "send"),
    ("frobnicate", None),
])
def test_unknown_words(postwick, word, nearest):
    result = postwick.run(word, "send")
    assert result.returncode == 1
    hint = f"Did you mean: {nearest}?\n" if nearest else ""
    assert result.stdout.decode() == (
        f"Unknown command: {word}\n{hint}Run postwick help to see every command.\n")
    assert result.stderr == b""


def test_options_before_the_word_are_not_recognised(postwick):
    result = postwick.run("--to", "x", "send")
    assert result.returncode == 1
    assert result.stdout.startswith(b"Unknown command: --to\n")
