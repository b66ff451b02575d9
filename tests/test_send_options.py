"""The send command's options for everyday use, end to end against a real SMTP
server on loopback: bodies from files and standard input, Cc and Reply-To,
the dry run, JSON output, the password from the environment and the progress
line on a terminal."""

import email
import email.policy
import json
import os
import select
import subprocess
import time

import pytest

from conftest import BIN
from fixtures.send import SENDER, config_text, parse_message, sent_log, text_of
from fixtures.smtp import PASSWORD, USER


@pytest.fixture
def server(postwick, smtp_server, tls_certs):
    started = smtp_server(tls="starttls")
    postwick.write_config(config_text(started.port))
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    return started


def test_bodies_from_a_file_and_from_standard_input(postwick, server, tmp_path):
    page = tmp_path / "page.html"
    page.write_bytes("<p>Grüße</p>".encode())
    result = postwick.run("send", "-t", "a@x.test", "--body-file", "-", "--html-file", str(page),
                          input=b"line one\nline two\n")
    assert result.returncode == 0, result.stdout
    [received] = server.messages
    plain, html = parse_message(received).get_payload()
    assert text_of(plain) == "line one\nline two\n"
    assert text_of(html).startswith("<p>Grüße</p>")
    assert sent_log(postwick)[0]["body"] == "line one\nline two\n"


@pytest.mark.parametrize("args, line", [
    (["--body", "", "--body-file", "x"], "Error: --body and --body-file cannot be used together"),
    (["--html-file", "x", "-B", "<p>"], "Error: --html-body and --html-file cannot be used together"),
    (["--body-file", "-", "--html-file", "-"],
     "Error: only one of --body-file and --html-file can read standard input"),
    (["--body-file", "missing.txt"],
     "Error reading missing.txt: open missing.txt: No such file or directory"),
    (["--html-file", "."], "Error reading .: read .: Is a directory"),
])
def test_body_file_errors_send_nothing(postwick, server, args, line):
    result = postwick.run("send", "-t", "a@x.test", *args)
    assert (result.returncode, result.stdout.decode()) == (1, line + "\n")
    assert server.messages == [] and sent_log(postwick) is None


def test_a_body_file_counts_toward_the_size_limit(postwick, server, tmp_path):
    big = tmp_path / "big.txt"
    big.write_bytes(b"x" * (35 * 1024 * 1024 + 1))
    result = postwick.run("send", "-t", "a@x.test", "--body-file", str(big))
    assert result.returncode == 1
    assert result.stdout.decode() == "Error: total message size 35.0 MiB exceeds maximum 35.0 MiB\n"
    assert server.messages == []


def test_values_joined_by_equals(postwick, server):
    result = postwick.run("send", "--to=a@x.test,b@x.test", "--subject=Hi = there",
                          "--body=-b", "--reply-to=desk@x.test", "--vars=a=b")
    assert result.returncode == 0, result.stdout
    [received] = server.messages
    assert received.rcpt_tos == ["a@x.test", "b@x.test"]
    message = parse_message(received)
    assert (message["Subject"], message["Reply-To"]) == ("Hi = there", "desk@x.test")
    assert text_of(message).startswith("-b")


def test_cc_and_reply_to(postwick, server):
    result = postwick.run("send", "-t", "a@x.test", "--cc", "c1@x.test, c2@x.test",
                          "-c", "hidden@x.test", "--reply-to", "desk@x.test", "-b", "hi")
    assert result.returncode == 0, result.stdout
    out = [line.split(None, 1) for line in result.stdout.decode().splitlines()]
    assert out[1:4] == [["To:", "a@x.test"], ["Cc:", "c1@x.test, c2@x.test"],
                        ["Bcc:", "hidden@x.test"]]
    [received] = server.messages
    assert received.rcpt_tos == ["a@x.test", "c1@x.test", "c2@x.test", "hidden@x.test"]
    headers = received.data.split(b"\r\n\r\n", 1)[0].decode().split("\r\n")
    names = [h.split(":", 1)[0] for h in headers]
    assert names[:4] == ["From", "To", "Cc", "Reply-To"]
    assert "Cc: c1@x.test, c2@x.test" in headers and "Reply-To: desk@x.test" in headers
    [entry] = sent_log(postwick)
    assert list(entry)[:5] == ["to", "cc", "reply_to", "from", "subject"]
    assert (entry["cc"], entry["reply_to"]) == (["c1@x.test", "c2@x.test"], "desk@x.test")
    assert "hidden@x.test" not in json.dumps(entry)


@pytest.mark.parametrize("flag", ["--cc", "--reply-to"])
def test_line_breaks_in_cc_or_reply_to_are_refused(postwick, server, flag):
    result = postwick.run("send", "-t", "a@x.test", flag, "x@x.test\r\nBcc: evil@x.test")
    assert result.returncode == 1
    assert result.stdout.decode() == 'Error: invalid address "x@x.test\\r\\nBcc: evil@x.test"\n'
    assert server.messages == []


def test_dry_run_writes_the_message_and_sends_nothing(postwick, server, tmp_path):
    data = tmp_path / "data.bin"
    data.write_bytes(bytes(range(256)))
    result = postwick.run("send", "-t", "a@x.test", "--cc", "c@x.test", "-s", "Dry",
                          "-b", "hello", "-B", "<p>hello</p>", "-f", str(data),
                          "-f", "none*.pdf", "--dry-run")
    assert result.returncode == 0, result.stderr
    assert result.stderr.decode() == "No files matched: none*.pdf\n"
    raw = result.stdout
    assert b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b"")
    message = email.message_from_bytes(raw, policy=email.policy.default)
    assert message["Subject"] == "Dry" and message["Cc"] == "c@x.test"
    assert message.get_content_type() == "multipart/mixed"
    [attachment] = list(message.iter_attachments())
    assert attachment.get_content() == bytes(range(256))
    assert "/track/open/" in message.get_body(("html",)).get_content()
    assert server.messages == [] and server.logins == [] and sent_log(postwick) is None


def test_dry_run_errors_go_to_standard_error(postwick, server):
    result = postwick.run("send", "-t", "a@x.test", "-s", "x\ny", "-b", "hi", "--dry-run")
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.decode() == (
        "Error sending: invalid subject: contains a line break or NUL byte\n")


def test_json_output(postwick, server):
    result = postwick.run("send", "--json", "-t", "a@x.test", "-s", "J", "-f", "none*")
    assert result.returncode == 0
    assert result.stderr.decode() == "No files matched: none*\nNote: the message has no body\n"
    [line] = result.stdout.decode().splitlines()
    assert json.loads(line) == sent_log(postwick)[0]
    assert line == json.dumps(sent_log(postwick)[0], separators=(",", ":"), ensure_ascii=False)

    sent = postwick.run("sent", "--json", "-n", "1")
    assert json.loads(sent.stdout) == sent_log(postwick)
    metrics = postwick.run("metrics", "--json")
    assert json.loads(metrics.stdout) == {"total_bounces": 0, "total_opens": 0,
                                          "total_sends": 1, "unique_opens": 0,
                                          "hard_bounces": 0, "soft_bounces": 0, "complaints": 0}


@pytest.mark.parametrize("args, out", [
    (["--json", "-t", "a@x.test", "--bogus"], '{"error":"Unknown flag: --bogus"}\n'),
    (["--bogus", "--json"], "Unknown flag: --bogus\n"),
    (["--json"], '{"error":"Error: --to is required\\nUsage: postwick send --to you@example.com [options]"}\n'),
])
def test_json_errors(postwick, server, args, out):
    result = postwick.run("send", *args)
    assert (result.returncode, result.stdout.decode()) == (1, out)


def test_json_error_of_a_failed_delivery(postwick, refusing_port):
    postwick.write_config(config_text(refusing_port, host="127.0.0.1"))
    result = postwick.run("send", "--json", "-t", "a@x.test", "-b", "hi")
    assert result.returncode == 1
    error = json.loads(result.stdout)["error"]
    assert error.startswith(f"Error sending: connecting to 127.0.0.1:{refusing_port}")


def test_password_from_the_environment(postwick, server):
    postwick.write_config(config_text(server.port, password="stale"))
    before = postwick.config_path.read_bytes()
    result = postwick.run("send", "-t", "a@x.test", "-b", "hi",
                          env={"POSTWICK_SMTP_PASSWORD": PASSWORD})
    assert result.returncode == 0, result.stdout
    assert server.logins == [(USER, PASSWORD)]
    assert postwick.config_path.read_bytes() == before
    # Empty means unset: the stored password is used (and refused here).
    result = postwick.run("send", "-t", "a@x.test", "-b", "hi", env={"POSTWICK_SMTP_PASSWORD": ""})
    assert result.returncode == 1 and server.logins[-1] == (USER, "stale")


def test_progress_on_a_terminal_only(postwick, server, tmp_path):
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(3 * 1024 * 1024))
    args = [BIN, "send", "-t", "a@x.test", "-f", str(big)]

    master, slave = os.openpty()
    process = subprocess.Popen(args, env=postwick.env, cwd=postwick.home, stdout=subprocess.PIPE,
                               stderr=slave)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        elif process.poll() is not None:
            break
    out, _ = process.communicate(timeout=60)
    os.close(master)
    assert process.returncode == 0
    assert b"\rSending " in seen and b" of 4.1 MiB" in seen
    assert seen.endswith(b"\r\x1b[K")
    assert out.startswith(b"=== Sent ===\n")

    plain = postwick.run("send", "-t", "a@x.test", "-f", str(big))
    assert plain.returncode == 0 and plain.stderr == b""
