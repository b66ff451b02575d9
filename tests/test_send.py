"""`postwick send` end to end against a real SMTP server on loopback: the
summary, the sent-log record and the message the server received."""

import json
import os

import pytest

from fixtures.send import SENDER, config_text, parse_message, pixel, sent_log, text_of
from fixtures.smtp import PASSWORD, USER

TEMPLATES = [{
    "name": "quarterly",
    "subject": "Q{{.q}} report for {{ .name }}",
    "body": "Hello {{.name}},\nsee attached.",
    "html": "<html><body><p>Hello {{.name}}</p></body></html>",
    "updated": "2025-01-31T14:05:09Z",
}]


CONTENTS = {
    "report.txt": b"r" * 100,
    "data.bin": bytes(range(256)) * 11 + b"\x00" * 184,  # 3,000 bytes
    "logs/a.csv": b"a,b\n1,2\n34",
    "logs/.hidden.csv": b"x,y\n\n",
    "logs/b.csv": b"b" * 2048,
}


@pytest.fixture
def work(tmp_path):
    """A folder of files to attach, beside the private HOME."""
    folder = tmp_path / "work"
    (folder / "logs").mkdir(parents=True)
    for name, data in CONTENTS.items():
        (folder / name).write_bytes(data)
    return folder


def test_send_with_files_glob_bcc_html_and_template(postwick, smtp_server, tls_certs, work):
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port))
    postwick.templates_path.write_text(json.dumps(TEMPLATES))
    config_before = postwick.config_path.read_bytes()

    result = postwick.run(
        "send", "--to", "ann@x.test, bob@y.test", "-c", "hidden@z.test",
        "--subject", "overridden by the template", "--template", "quarterly",
        "--vars", "q=3", "--vars", " name = Ann = A ", "--vars", "unused",
        "-f", "report.txt", "-f", "${~}/../work/data.bin", "-f", "logs//./*.csv",
        "-f", "nothing*.pdf", "-f", "[oops", "-F", "Pat Sender", "--from-domain", "corp.test",
        cwd=work, env={"SSL_CERT_FILE": tls_certs.ca})
    assert result.returncode == 0, result.stdout.decode()

    [entry] = sent_log(postwick)
    token, when = entry["tracking_token"], entry["timestamp"]
    assert result.stdout.decode() == (
        "No files matched: nothing*.pdf\n"
        "Error globbing [oops: syntax error in pattern\n"
        "=== Sent ===\n"
        "To:            ann@x.test, bob@y.test\n"
        "Bcc:           hidden@z.test\n"
        "Subject:       Q3 report for Ann = A\n"
        "From:          me@corp.test\n"
        "Files (5):     \n"
        "  report.txt   100 B\n"
        "  data.bin     2.9 KiB\n"
        "  .hidden.csv  5 B\n"
        "  a.csv        10 B\n"
        "  b.csv        2.0 KiB\n"
        "HTML:          yes\n"
        "Template:      quarterly\n"
        f"Tracking:      {token}\n"
        f"When:          {when}\n")

    # The record: no Bcc, the sender, the HTML as sent (open pixel included),
    # the paths as matched and their sizes, and no names, being the paths' own.
    assert entry["html_body"].startswith("<html><body><p>Hello Ann = A</p><img ")
    assert f"/track/open/{token}" in entry.pop("html_body")
    assert entry == {
        "to": ["ann@x.test", "bob@y.test"],
        "from": "me@corp.test",
        "subject": "Q3 report for Ann = A",
        "body": "Hello Ann = A,\nsee attached.",
        "files": ["report.txt", str(work / "data.bin"), "logs/.hidden.csv", "logs/a.csv",
                  "logs/b.csv"],
        "file_sizes": [100, 3000, 5, 10, 2048],
        "timestamp": when,
        "status": "sent",
        "tracking_token": token,
    }
    assert len(token) == 32 and set(token) <= set("0123456789abcdef")

    [received] = server.messages
    assert received.tls and received.login == (USER, PASSWORD)
    assert received.mail_from == "me@corp.test"
    assert received.rcpt_tos == ["ann@x.test", "bob@y.test", "hidden@z.test"]
    assert b"hidden@z.test" not in received.data
    message = parse_message(received)
    assert message["From"] == "Pat Sender <me@corp.test>"
    assert message["To"] == "ann@x.test, bob@y.test"
    assert message["Subject"] == "Q3 report for Ann = A"
    parts = [p for p in message.walk() if not p.is_multipart()]
    assert [p.get_content_type() for p in message.walk()][:2] == [
        "multipart/mixed", "multipart/alternative"]
    assert text_of(parts[0]) == "Hello Ann = A,\nsee attached."
    assert text_of(parts[1]) == (
        f"<html><body><p>Hello Ann = A</p>{pixel(token)}\n</body></html>")
    attachments = [(p.get_filename(), p.get_payload(decode=True)) for p in parts[2:]]
    assert attachments == [(name.split("/")[-1], CONTENTS[name]) for name in
                           ("report.txt", "data.bin", "logs/.hidden.csv", "logs/a.csv",
                            "logs/b.csv")]

    # The overrides held for this run only.
    assert postwick.config_path.read_bytes() == config_before


def test_plain_send_over_a_local_server_without_tls(postwick, smtp_server, work):
    server = smtp_server(tls=None, auth_require_tls=False)
    # --relay-host replaces the configured host for this run only.
    postwick.write_config(config_text(server.port, host="no-such-host.invalid",
                                      sender_name="Configured Name"))
    config_before = postwick.config_path.read_bytes()

    result = postwick.run("send", "-t", "ann@x.test", "--relay-host", "127.0.0.1",
                          "-b", "just text", "-f", "report.txt", "-f", "*.txt",
                          "--max-size", "10MB", cwd=work)
    assert result.returncode == 0, result.stdout.decode()
    [entry] = sent_log(postwick)
    # Two patterns naming one file attach it twice; no HTML, so no HTML row.
    assert result.stdout.decode() == (
        "=== Sent ===\n"
        "To:           ann@x.test\n"
        "Subject:      File from postwick\n"
        "Files (2):    \n"
        "  report.txt  100 B\n"
        "  report.txt  100 B\n"
        f"Tracking:     {entry['tracking_token']}\n"
        f"When:         {entry['timestamp']}\n")
    assert entry["files"] == ["report.txt", "report.txt"]

    [received] = server.messages
    assert not received.tls
    assert received.mail_from == SENDER
    message = parse_message(received)
    assert message["From"] == f"Configured Name <{SENDER}>"
    assert [p.get_filename() for p in message.walk()].count("report.txt") == 2
    assert postwick.config_path.read_bytes() == config_before


def test_template_body_gives_way_to_body_option_and_empty_patterns_send_anyway(
        postwick, smtp_server, work):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1"))
    postwick.templates_path.write_text(json.dumps(TEMPLATES))

    result = postwick.run("send", "--to", "ann@x.test", "--template", "quarterly",
                          "--body", "my own text", "--html-body", "<b>mine</b>",
                          "--vars", "q=3", "--vars", "name=Ann", "-f", "none-*.txt", cwd=work)
    assert result.returncode == 0, result.stdout.decode()
    out = result.stdout.decode()
    assert out.startswith("No files matched: none-*.txt\n=== Sent ===\n")
    assert "Files" not in out
    assert "Subject:   Q3 report for Ann\n" in out
    [entry] = sent_log(postwick)
    assert entry["files"] is None
    assert entry["body"] == "my own text"
    message = parse_message(server.messages[0])
    plain, html = [text_of(p) for p in message.walk() if not p.is_multipart()]
    assert plain == "my own text"
    assert html == "<b>mine</b>" + pixel(entry["tracking_token"])


@pytest.mark.parametrize("answers, status", [((204,), "sent"), ((500,), "failed")])
def test_webhook_is_called_after_delivery_and_recorded(postwick, smtp_server, http_receiver,
                                                       answers, status):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1",
                                      webhook_url=http_receiver.url("/configured")))
    http_receiver.script("/hook", *answers)
    url = http_receiver.url("/hook")

    result = postwick.run("send", "--to", "ann@x.test,bob@y.test", "-s", "Q3 <b>",
                          "--webhook", url)
    assert result.returncode == 0, result.stdout.decode()
    [entry] = sent_log(postwick)
    assert f"Webhook:   {url} ({status})\n" in result.stdout.decode()
    assert (entry["webhook_url"], entry["webhook_status"], entry["webhook_attempts"]) == (
        url, status, 3)
    # Only --webhook counts; the configured address is never called.
    assert {r.path for r in http_receiver.requests} == {"/hook"}
    assert len(http_receiver.requests) == (1 if status == "sent" else 3)
    assert json.loads(http_receiver.requests[0].body) == {
        "event": "email.sent", "token": entry["tracking_token"],
        "to": ["ann@x.test", "bob@y.test"], "subject": "Q3 <b>",
        "timestamp": entry["timestamp"], "status": "sent"}
    assert len(server.messages) == 1
