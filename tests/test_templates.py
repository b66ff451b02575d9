"""templates list, show and add against the local template file."""

import datetime
import json
import os
import subprocess

import pytest

from conftest import BIN
from test_setup_pty import read_until


def write_templates(postwick, templates):
    postwick.templates_path.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
    postwick.templates_path.write_text(json.dumps(templates, indent=2))


def run(postwick, *args, input=None, status=0):
    result = postwick.run("templates", *args, input=input)
    assert result.returncode == status
    assert result.stderr == b""
    return result.stdout.decode()


STORED = [
    {"name": "welcome", "subject": "Hi {{.name}}", "body": "Hello {{.name}}, plan {{.plan}}",
     "html": "<p>Hi {{.name}}</p>", "vars": ["name", "plan"], "updated": "2025-01-31T14:05:09+01:00"},
    {"name": "plain", "subject": "Plain", "body": "No vars", "updated": ""},
    {"name": "a-very-long-template-nm", "subject": "Long", "body": "", "updated": "x"},
    {"name": "caf\u00e9", "subject": "Accent", "body": "", "updated": "x"},
    {"name": "welcome", "subject": "Shadowed duplicate", "body": "", "updated": "x"},
]


@pytest.mark.parametrize(
    "args, out",
    [
        ([], "Usage: postwick templates <subcommand> [options]\nSubcommands: sync, list, show, add\n"),
        (["show"], "Usage: postwick templates show <name>\n"),
        (["add"], "Usage: postwick templates add <name>\n  Opens editor to create/edit a template.\n"),
        (["sync", "extra"], "Not linked to Tavomi. Run 'postwick link' first.\n"),
    ],
)
def test_dispatch(postwick, args, out):
    assert run(postwick, *args) == out


@pytest.mark.parametrize("args, out", [
    (["LIST"], "Unknown subcommand: LIST\n"),
    (["", "x"], "Unknown subcommand: \n"),
    (["delete"], "Usage: postwick templates delete <name>\n"),
    (["add", "t", "--html"], "Unknown flag: --html; did you mean --html-file?\n"),
    (["add", "t", "--subject"], "Error: --subject needs a value\n"),
])
def test_refusals_end_with_status_1(postwick, args, out):
    assert run(postwick, *args, status=1) == out


def test_list_pads_names_to_20_characters(postwick):
    assert run(postwick, "list") == (
        "No templates found. Use 'postwick templates sync' to fetch from Tavomi.\n")
    write_templates(postwick, STORED)
    listing = run(postwick, "list")
    assert listing == (
        "=== Templates (5) ===\n\n"
        "  welcome               Hi {{.name}}\n"
        "  plain                 Plain\n"
        "  a-very-long-template-nm  Long\n"
        "  caf\u00e9                  Accent\n"
        "  welcome               Shadowed duplicate\n"
    )
    assert run(postwick, "ls", "ignored") == listing


def test_show(postwick):
    write_templates(postwick, STORED)
    assert run(postwick, "show", "welcome") == (
        "=== Template: welcome ===\n\n"
        "Subject: Hi {{.name}}\n"
        "Variables: name, plan\n"
        "\nBody:\nHello {{.name}}, plan {{.plan}}\n"
        "\nHTML:\n<p>Hi {{.name}}</p>\n"
        "\nUpdated: 2025-01-31T14:05:09+01:00\n"
    )
    assert run(postwick, "show", "plain") == (
        "=== Template: plain ===\n\nSubject: Plain\n\nBody:\nNo vars\n\nUpdated: \n")
    assert run(postwick, "show", "Welcome") == "Template 'Welcome' not found.\n"


@pytest.mark.parametrize("args", [["list"], ["show", "x"], ["add", "x"]])
def test_invalid_file_is_reported_and_left_alone(postwick, args):
    write_templates(postwick, [])
    postwick.templates_path.write_text("{not json")
    out = run(postwick, *args, input="Subject\nBody\n")
    assert out.startswith("Error: invalid templates: ")
    assert out.count("\n") == 1
    assert postwick.templates_path.read_text() == "{not json"


def parse_time(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))


def test_add_creates_the_file(postwick):
    out = run(postwick, "add", "welcome", input="  Hello there \r\n  Body line with {{.name}} \r\n")
    assert out == ("Enter template fields (empty to skip):\nSubject []: Body []: "
                   "\u2713 Template 'welcome' saved.\n")
    text = postwick.templates_path.read_text()
    saved = json.loads(text)
    assert len(saved) == 1
    updated = saved[0].pop("updated")
    assert saved[0] == {"name": "welcome", "subject": "Hello there",
                        "body": "  Body line with {{.name}} ", "vars": ["name"]}
    now = datetime.datetime.now().astimezone()
    assert abs((now - parse_time(updated)).total_seconds()) < 60
    assert parse_time(updated).utcoffset() == now.utcoffset()  # local time with its offset
    assert postwick.templates_path.stat().st_mode & 0o777 == 0o644 & ~current_umask()

    run(postwick, "add", "plain", input="Plain\nNo variables\n")
    saved = json.loads(postwick.templates_path.read_text())
    assert [t["name"] for t in saved] == ["welcome", "plain"]
    assert "vars" not in saved[1] and "html" not in saved[1]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_add_edits_the_first_template_in_place(postwick):
    write_templates(postwick, STORED)
    out = run(postwick, "add", "welcome", input="\n\n")
    assert out.startswith("Enter template fields (empty to skip):\n"
                          "Subject [Hi {{.name}}]: Body [Hello {{.name}}, plan {{.plan}}]: ")
    saved = json.loads(postwick.templates_path.read_text())
    assert [t["name"] for t in saved] == [t["name"] for t in STORED]
    first = saved[0]
    assert first["updated"] != STORED[0]["updated"]
    # Variables are recomputed from subject, body and HTML joined end to end.
    assert (first["subject"], first["body"], first["html"], first["vars"]) == (
        STORED[0]["subject"], STORED[0]["body"], STORED[0]["html"], ["name", "plan"])
    assert saved[4] == STORED[4]
    assert '"html": "\\u003cp\\u003eHi {{.name}}\\u003c/p\\u003e"' in postwick.templates_path.read_text()


def test_add_joins_the_texts_without_a_separator(postwick):
    run(postwick, "add", "joined", input="Hi {{.na\nme}} and {{.other}}\n")
    assert json.loads(postwick.templates_path.read_text())[0]["vars"] == ["name", "other"]


@pytest.mark.parametrize(
    "body_input, body",
    [
        ("x" * 65535 + "\r\n", "x" * 65535),
        ("x" * 65536 + "\n", "old body"),
        ("\n", "old body"),
        ("", "old body"),
        ("last line without end", "last line without end"),
    ],
    ids=["longest", "too-long", "empty", "end-of-input", "unterminated"],
)
def test_add_body_line_rules(postwick, body_input, body):
    write_templates(postwick, [{"name": "t", "subject": "old", "body": "old body", "updated": ""}])
    out = run(postwick, "add", "t", input="   \n" + body_input)
    assert out.endswith("\u2713 Template 't' saved.\n")
    saved = json.loads(postwick.templates_path.read_text())[0]
    assert (saved["subject"], saved["body"]) == ("old", body)


def test_add_reports_a_save_failure(postwick):
    # A dangling link reads as a missing file, but the write through it fails.
    postwick.templates_path.parent.mkdir(parents=True, mode=0o700)
    postwick.templates_path.symlink_to(postwick.home / "missing-folder/templates.json")
    out = run(postwick, "add", "t", input="S\nB\n")
    assert out.startswith("Enter template fields (empty to skip):\nSubject []: Body []: Error saving: ")
    assert out.endswith("No such file or directory\n") and "\u2713" not in out
    assert not (postwick.home / "missing-folder").exists()


def test_add_from_options_asks_nothing_off_a_terminal(postwick, tmp_path):
    write_templates(postwick, STORED)
    (tmp_path / "body.txt").write_text("Dear {{.who}},\nline two\n")
    out = run(postwick, "add", "--subject=Multi {{.x}}", "letter", "--body-file",
              str(tmp_path / "body.txt"), "--html-file", "-", input="<p>{{.y}}</p>\n")
    assert out == "\u2713 Template 'letter' saved.\n"
    saved = json.loads(postwick.templates_path.read_text())[-1]
    assert (saved["subject"], saved["body"], saved["html"], saved["vars"]) == (
        "Multi {{.x}}", "Dear {{.who}},\nline two\n", "<p>{{.y}}</p>\n", ["x", "who", "y"])
    # What is not given stays as it was.
    assert run(postwick, "add", "welcome", "--subject", "New") == (
        "\u2713 Template 'welcome' saved.\n")
    first = json.loads(postwick.templates_path.read_text())[0]
    assert (first["subject"], first["body"], first["html"]) == (
        "New", STORED[0]["body"], STORED[0]["html"])


def test_add_with_an_unreadable_file_changes_nothing(postwick):
    write_templates(postwick, STORED)
    before = postwick.templates_path.read_text()
    out = run(postwick, "add", "welcome", "--subject", "S", "--html-file", "missing.html",
              status=1)
    assert out == "Error reading missing.html: open missing.html: No such file or directory\n"
    assert postwick.templates_path.read_text() == before


@pytest.mark.parametrize("word", ["delete", "rm"])
def test_delete(postwick, word):
    write_templates(postwick, STORED)
    assert run(postwick, word, "plain") == "\u2713 Template 'plain' deleted.\n"
    names = [t["name"] for t in json.loads(postwick.templates_path.read_text())]
    assert names == ["welcome", "a-very-long-template-nm", "caf\u00e9", "welcome"]
    # The first of two with one name goes; then the other.
    run(postwick, word, "welcome")
    run(postwick, word, "welcome")
    assert run(postwick, word, "welcome", status=1) == "Error: no template named welcome\n"
    assert [t["name"] for t in json.loads(postwick.templates_path.read_text())] == [
        "a-very-long-template-nm", "caf\u00e9"]


def test_delete_leaves_an_invalid_file_alone(postwick):
    postwick.templates_path.parent.mkdir(parents=True, mode=0o700)
    postwick.templates_path.write_text("{not json")
    assert run(postwick, "rm", "x", status=1).startswith("Error: invalid templates: ")
    assert postwick.templates_path.read_text() == "{not json"


def test_add_asks_for_what_is_missing_on_a_terminal(postwick, tmp_path):
    html = tmp_path / "page.html"
    html.write_text("<p>{{.name}}</p>")
    master, slave = os.openpty()
    proc = subprocess.Popen([BIN, "templates", "add", "t", "--html-file", str(html)],
                            stdin=slave, stdout=slave, stderr=slave, env=postwick.env,
                            start_new_session=True)
    os.close(slave)
    transcript = [""]
    try:
        for prompt, answer in [("Subject []: ", "Asked subject"), ("Body []: ", "Asked body")]:
            read_until(master, prompt, transcript)
            os.write(master, (answer + "\n").encode())
        read_until(master, "saved.", transcript)
        assert proc.wait(timeout=30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    saved = json.loads(postwick.templates_path.read_text())[0]
    assert (saved["subject"], saved["body"], saved["html"]) == (
        "Asked subject", "Asked body", "<p>{{.name}}</p>")
