"""`postwick bounces fetch` against a real Dovecot on loopback: only new
messages are looked at, classified ones are marked read, bounces and
complaints move, and every other message keeps its flags."""

import json
import pathlib
import socket
import threading

import pytest

from fixtures.history import write_history
from fixtures.smtp import wait_until
from fixtures.test_hooks import needs_test_hooks

FIXTURES = pathlib.Path(__file__).parent / "fixtures" / "bounces"
TOKEN = "3f9c0a1b2c3d4e5f60718293a4b5c6d7"


def seed(postwick):
    write_history(postwick.sent_path, [{
        "to": ["ann@example.net"], "subject": "Hello", "body": "b", "files": None,
        "timestamp": "2027-01-02T09:59:50Z", "status": "sent", "tracking_token": TOKEN}])


def configure(postwick, url, **keys):
    config = {"bounce_imap_url": url, "bounce_imap_user": "bounces@example.test",
              "bounce_imap_password": "imap pass", **keys}
    postwick.write_config(json.dumps(config))


def fetch(postwick, dovecot, *args):
    result = postwick.run("bounces", "fetch", *args, env={"SSL_CERT_FILE": dovecot.ca})
    return result.returncode, result.stdout.decode()


def mailbox(dovecot, folder="INBOX"):
    """(Subject, flags) of every message in the folder, in UID order; \\Recent,
    which belongs to a session, left out."""
    client = dovecot.client()
    try:
        client.select(f'"{folder}"', readonly=True)
        _, data = client.uid("FETCH", "1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        found = []
        for item in data:
            if not isinstance(item, tuple):
                continue
            flags = item[0].decode().split("FLAGS (")[1].split(")")[0].split()
            subject = item[1].decode().strip().removeprefix("Subject: ")
            found.append((subject, sorted(f for f in flags if f != "\\Recent")))
        return found
    finally:
        client.logout()


def put(dovecot, names, flags=None):
    client = dovecot.client()
    try:
        for name in names:
            client.append("INBOX", (flags or {}).get(name), None, (FIXTURES / name).read_bytes())
    finally:
        client.logout()


def test_fetch_classifies_marks_moves_and_leaves_the_rest_alone(postwick, dovecot):
    seed(postwick)
    client = dovecot.client()
    client.create("Bounces")
    client.logout()
    put(dovecot, ["dsn-hard-headers.eml", "ordinary.eml", "arf-complaint.eml",
                  "autoreply-microsoft.eml", "dsn-delayed.eml", "plain-no-status.eml"],
        flags={"ordinary.eml": "(\\Flagged)"})
    configure(postwick, dovecot.imaps_url, bounce_imap_move_to="Bounces")

    status, out = fetch(postwick, dovecot, "--dry-run")
    assert status == 0 and out.splitlines()[-1] == "Dry run: nothing was changed."
    assert [f for _, f in mailbox(dovecot)] == [[], ["\\Flagged"], [], [], [], []]

    status, out = fetch(postwick, dovecot)
    assert status == 0, out
    assert out.splitlines() == [
        f"bounce hard 5.1.1 ann@example.net \u2190 token {TOKEN}",
        "not ours (left alone)",
        f"complaint fay@example.com \u2190 token {TOKEN}",
        "auto-reply (ignored)",
        f"delayed ann@example.net \u2190 token {TOKEN}",
        "unknown (left alone)",
        "6 messages: 1 hard bounce, 0 soft bounces, 1 complaint, 1 delayed, 1 auto-reply, "
        "1 not ours, 1 unknown",
    ]
    assert mailbox(dovecot) == [
        ("Re: Hello", ["\\Flagged"]),
        ("Automatic reply: Hello", ["\\Seen"]),
        ("Delayed Mail (still being retried)", ["\\Seen"]),
        ("Returned mail: see transcript for details", []),
    ]
    assert mailbox(dovecot, "Bounces") == [
        ("Undelivered Mail Returned to Sender", ["\\Seen"]),
        ("complaint about message from 192.0.2.9", ["\\Seen"]),
    ]
    [entry] = json.loads(postwick.sent_path.read_text())
    assert (entry["bounce_count"], entry["bounce_status"]) == (1, "5.1.1")
    assert "complained_at" in entry
    suppressed = json.loads(postwick.suppressed_path.read_text())
    assert [(s["address"], s["reason"]) for s in suppressed] == [
        ("ann@example.net", "bounced"), ("fay@example.com", "complained")]

    # A second fetch looks at nothing it has seen.
    log = postwick.sent_path.read_text()
    assert fetch(postwick, dovecot) == (0, "0 messages: 0 hard bounces, 0 soft bounces, "
                                           "0 complaints, 0 delayed, 0 auto-replies, "
                                           "0 not ours, 0 unknown\n")
    assert postwick.sent_path.read_text() == log
    assert len(mailbox(dovecot)) == 4

    put(dovecot, ["dsn-soft-rewritten-id.eml"])
    status, out = fetch(postwick, dovecot, "--json")
    assert status == 0
    assert [(l["result"], l["kind"]) for l in json.loads(out)] == [("bounce", "soft")]


def test_fetch_over_starttls_with_a_password_command(postwick, dovecot):
    seed(postwick)
    put(dovecot, ["dsn-hard-headers.eml"])
    postwick.write_config(json.dumps({
        "bounce_imap_url": dovecot.imap_url, "bounce_imap_user": "bounces@example.test",
        "bounce_imap_password_command": "printf 'imap pass\\n'"}))
    status, out = fetch(postwick, dovecot)
    assert (status, out.splitlines()[0]) == (
        0, f"bounce hard 5.1.1 ann@example.net \u2190 token {TOKEN}")
    assert mailbox(dovecot) == [("Undelivered Mail Returned to Sender", ["\\Seen"])]


def test_an_unreachable_or_untrusted_mailbox_fails(postwick, dovecot, tls_certs):
    seed(postwick)
    put(dovecot, ["dsn-hard-headers.eml"])
    configure(postwick, dovecot.imaps_url)
    result = postwick.run("bounces", "fetch", env={"SSL_CERT_FILE": tls_certs.unknown_ca})
    assert result.returncode == 1
    assert result.stdout.decode().startswith("Error: cannot reach the bounce mailbox: ")
    configure(postwick, dovecot.imaps_url, bounce_imap_password="wrong")
    assert fetch(postwick, dovecot)[0] == 1
    configure(postwick, dovecot.imaps_url.replace("imaps", "https"))
    assert fetch(postwick, dovecot) == (
        1, "Error: bounce_imap_url must be imaps://HOST/MAILBOX or imap://HOST/MAILBOX: "
           f"{dovecot.imaps_url.replace('imaps', 'https')}\n")
    postwick.write_config(json.dumps({"bounce_imap_url": dovecot.imaps_url}))
    assert fetch(postwick, dovecot) == (1, "Error: bounce_imap_user is not set\n")
    assert "bounce_count" not in postwick.sent_path.read_text()
    assert mailbox(dovecot) == [("Undelivered Mail Returned to Sender", [])]


@pytest.fixture
def imap_without_starttls():
    """A server that greets and lists capabilities without STARTTLS."""
    listener = socket.create_server(("127.0.0.1", 0))
    seen = []

    def serve():
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        with connection:
            connection.sendall(b"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n")
            for line in connection.makefile("rb"):
                seen.append(line)
                tag = line.split(b" ", 1)[0]
                if b"CAPABILITY" in line.upper():
                    connection.sendall(b"* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag +
                                       b" OK done\r\n")
                else:
                    connection.sendall(tag + b" BAD no\r\n")

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    yield listener.getsockname()[1], seen
    listener.close()
    thread.join(timeout=5)


def test_plain_imap_without_starttls_is_refused(postwick, imap_without_starttls):
    port, seen = imap_without_starttls
    configure(postwick, f"imap://127.0.0.1:{port}/INBOX")
    result = postwick.run("bounces", "fetch")
    assert result.returncode == 1
    assert result.stdout.decode().startswith("Error: cannot reach the bounce mailbox: ")
    # No password went over the plain connection.
    assert not any(b"pass" in line.lower() or b"AUTHENTICATE" in line for line in seen)


@needs_test_hooks
def test_serve_fetches_at_its_start_and_then_every_interval(postwick, dovecot, serve):
    seed(postwick)
    put(dovecot, ["dsn-hard-headers.eml"])
    configure(postwick, dovecot.imaps_url, bounce_fetch_minutes=1)
    postwick.env.update({"SSL_CERT_FILE": dovecot.ca, "POSTWICK_TEST_BOUNCE_FETCH_S": "1"})
    server = serve()

    def record():
        return json.loads(server.request("GET", f"/api/sent/{TOKEN}").body)

    assert wait_until(lambda: record().get("bounce_count") == 1), \
        "the bounce was not fetched at the start"
    put(dovecot, ["dsn-soft-rewritten-id.eml"])
    assert wait_until(lambda: record().get("soft_bounce_count") == 1), \
        "the second bounce was not fetched"
    metrics = json.loads(server.request("GET", "/api/metrics").body)
    assert (metrics["hard_bounces"], metrics["soft_bounces"]) == (1, 1)
    assert record()["bounce_count"] == 1
