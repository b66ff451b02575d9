"""`postwick send` refusals and size limits: the message, the status, and
whether the attempt reached the sent log. Runs that end before delivery
write nothing; the ones that pass the checks here go to a port that refuses
connections, so they end as recorded failed deliveries."""

import json
import os

import pytest

from fixtures.send import config_text, pixel, sent_log

USAGE = "Error: --to is required\nUsage: postwick send --to you@example.com [options]\n"
TEMPLATE = {"name": "t", "subject": "s", "body": "b", "updated": ""}


def template_file(postwick, **fields):
    postwick.templates_path.write_text(json.dumps([{**TEMPLATE, **fields}]))


def dangling_link(postwick):
    os.symlink(postwick.home / "gone", postwick.home / "gone.txt")


def over_limit_file(postwick):
    (postwick.home / "big.bin").write_bytes(b"x" * 1025)


@pytest.mark.parametrize("args, setup, expected", [
    (["report.pdf"], None, "Unknown flag: report.pdf\n"),
    (["--to", "a@x.test", "--bogus=b@x.test"], None, "Unknown flag: --bogus=b@x.test\n"),
    (["--to", "a@x.test", "--dry-run=yes"], None, "Error: --dry-run takes no value\n"),
    (["-tc", "a@x.test"], None, "Unknown flag: -tc\n"),
    ([], None, USAGE),
    (["--subject", "s", "--to"], None, "Error: --to needs a value\n"),
    (["--to", "a@x.test"], lambda p: p.write_config("{"),
     "Config error: invalid config: parse error at line 1, column 2: "),
    (["--to", "a@x.test", "--template", "t"], lambda p: p.templates_path.write_text("[1]"),
     "Error loading templates: invalid templates: "),
    (["--to", "a@x.test", "--template", "T"], lambda p: template_file(p),
     "Template 'T' not found. Use 'postwick templates list' to see available templates.\n"),
    # The template body is rendered, and fails, even though --body wins.
    (["--to", "a@x.test", "--template", "t", "--body", "mine"],
     lambda p: template_file(p, body="{{.a"),
     "Template error: template parse error: template: email:1: unclosed action\n"),
    (["--to", "a@x.test", "--template", "t"], lambda p: template_file(p, html="x\n{{if}}"),
     "Template error: template parse error: template: email:2: "),
    (["--to", "a@x.test", "-f", "gone.*"], dangling_link,
     "Error stating file gone.txt: stat gone.txt: No such file or directory\n"),
    (["--to", "a@x.test", "-f", "big.bin", "--max-size", "1K"], over_limit_file,
     "Error: file big.bin (1.0 KiB) exceeds max attachment size 1.0 KiB\n"),
])
def test_refusals_before_delivery_write_nothing(postwick, refusing_port, args, setup, expected):
    postwick.write_config(config_text(refusing_port, host="127.0.0.1"))
    if setup:
        setup(postwick)
    result = postwick.run("send", *args)
    out = result.stdout.decode()
    assert result.returncode == 1
    assert out == expected if expected.endswith("\n") else out.startswith(expected), out
    assert result.stderr == b""
    assert not postwick.sent_path.exists()


def test_failed_delivery_is_recorded_and_calls_no_webhook(postwick, refusing_port,
                                                          http_receiver):
    postwick.write_config(config_text(refusing_port, host="127.0.0.1"))
    hook = http_receiver.url("/hook")
    result = postwick.run("send", "--to", "a@x.test", "-b", "hi", "--webhook", hook)
    error = f"connecting to 127.0.0.1:{refusing_port}: Connection refused"
    assert (result.returncode, result.stdout.decode()) == (1, f"Error sending: {error}\n")
    [entry] = sent_log(postwick)
    assert entry == {"to": ["a@x.test"], "from": entry["from"], "subject": "File from postwick",
                     "body": "hi", "files": None, "timestamp": entry["timestamp"], "status": "failed",
                     "error": error, "webhook_url": hook,
                     "tracking_token": entry["tracking_token"]}
    assert http_receiver.requests == []


MiB = 1 << 20
HTML = "<p>x</p>"
PIXEL = len(pixel("0" * 32))


def sized_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)  # sparse: cheap to make, reads back as zeros


@pytest.mark.parametrize("size, args, config, refusal", [
    (25 * MiB, [], {}, None),
    (25 * MiB + 1, [], {}, "Error: file big.bin (25.0 MiB) exceeds max attachment size 25.0 MiB"),
    # A --max-size text that does not parse, or 0, leaves the configured limit.
    (1001, ["--max-size", "10MB"], {"max_attachment_size": 1000},
     "Error: file big.bin (1001 B) exceeds max attachment size 1000 B"),
    (1001, ["--max-size", "0"], {"max_attachment_size": 1000},
     "Error: file big.bin (1001 B) exceeds max attachment size 1000 B"),
    (1001, ["--max-size", "2K"], {"max_attachment_size": 1000}, None),
    # A negative --max-size turns the per-file check off; the total still holds.
    (30 * MiB, ["--max-size", "-1"], {}, None),
    (35 * MiB - len(HTML) - PIXEL - 2, ["--max-size", "-1", "-b", "hi", "-B", HTML], {}, None),
    (35 * MiB - len(HTML) - PIXEL - 1, ["--max-size", "-1", "-b", "hi", "-B", HTML], {},
     "Error: total message size 35.0 MiB exceeds maximum 35.0 MiB"),
])
def test_size_limits_and_their_boundaries(postwick, refusing_port, size, args, config, refusal):
    postwick.write_config(config_text(refusing_port, host="127.0.0.1", **config))
    sized_file(postwick.home / "big.bin", size)
    result = postwick.run("send", "--to", "a@x.test", "-f", "big.bin", *args)
    assert result.returncode == 1
    if refusal:
        assert result.stdout.decode() == refusal + "\n"
        assert not postwick.sent_path.exists()
    else:
        # Past every check: the message was composed and the delivery attempted.
        assert result.stdout.decode() == (
            f"Error sending: connecting to 127.0.0.1:{refusing_port}: Connection refused\n")
        assert [e["status"] for e in sent_log(postwick)] == ["failed"]


def test_empty_recipient_is_refused_before_delivery(postwick, refusing_port):
    postwick.write_config(config_text(refusing_port, host="127.0.0.1"))
    result = postwick.run("send", "--to", "")
    assert result.returncode == 1
    assert result.stdout.decode() == (
        "Error: --to is required\nUsage: postwick send --to you@example.com [options]\n")
    assert sent_log(postwick) is None


def test_a_damaged_sent_log_does_not_fail_a_send(postwick, smtp_server):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1"))
    postwick.sent_path.parent.mkdir(parents=True)
    postwick.sent_path.write_text("not json")
    result = postwick.run("send", "--to", "a@x.test", "-b", "hi")
    assert result.returncode == 0
    out = result.stdout.decode()
    assert out.startswith("=== Sent ===\n")
    # The record waits in the journal, and the log is not folded over.
    assert out.splitlines()[-1].startswith("When:"), out
    assert result.stderr.decode().startswith(
        f"Warning: the sent log's journal was not folded into it: parsing {postwick.sent_path}: "
    ), result.stderr
    assert len(server.messages) == 1
    assert postwick.sent_path.read_text() == "not json"  # never replaced by a shorter log
