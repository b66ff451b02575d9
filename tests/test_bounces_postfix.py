"""A message to an unknown user of a real Postfix on loopback comes back as
a delivery report into a real Dovecot mailbox, and `postwick bounces fetch`
turns it into a hard bounce: on the record, the suppression list, `metrics`,
and what the page reads (/api/sent/<token>, /api/metrics)."""

import json
import os
import re
import time

from fixtures.imap import USER as IMAP_USER, PASSWORD as IMAP_PASSWORD

UNKNOWN = "no-such-user@x.test"


def test_a_postfix_bounce_comes_back_by_mail_and_counts_as_hard(postwick, dovecot, postfix,
                                                                 serve):
    # The Maildir's owner: Dovecot's user (nobody when the tests run as root).
    owner = os.stat(dovecot.folder / "home")
    mx = postfix(dovecot.folder / "home", owner.st_uid, owner.st_gid)
    postwick.write_config(json.dumps({
        "host": "127.0.0.1", "port": mx.port, "user": "", "password": "",
        "from": "sender@example.test", "sender_name": "", "auth_type": "PLAIN",
        "max_sends_per_hour": 0, "bounce_address": "bounces@example.test",
        "bounce_imap_url": dovecot.imaps_url, "bounce_imap_user": IMAP_USER,
        "bounce_imap_password": IMAP_PASSWORD}))
    postwick.env["SSL_CERT_FILE"] = dovecot.ca

    sent = postwick.run("send", "--to", UNKNOWN, "-s", "Hello", "-b", "Are you there?")
    assert sent.returncode == 0, sent.stdout.decode() + mx.log
    [entry] = json.loads(postwick.sent_path.read_text())
    token = entry["tracking_token"]
    assert entry["status"] == "sent"

    # Postfix takes the message, finds no such user and mails a report to
    # bounces+<token>@example.test, which lands in Dovecot's Maildir.
    deadline = time.monotonic() + 60
    while True:
        client = dovecot.client()
        _, [count] = client.select("INBOX", readonly=True)
        client.logout()
        if int(count) > 0:
            break
        assert time.monotonic() < deadline, f"no report arrived:\n{mx.log}"
        time.sleep(0.2)
    assert f"from=<bounces+{token}@example.test>" in mx.log

    fetched = postwick.run("bounces", "fetch")
    out = fetched.stdout.decode()
    assert fetched.returncode == 0, out
    assert out.splitlines()[0] == f"bounce hard 5.1.1 {UNKNOWN} \u2190 token {token}"

    [entry] = json.loads(postwick.sent_path.read_text())
    assert (entry["status"], entry["bounce_count"], entry["bounce_status"]) == ("sent", 1, "5.1.1")
    assert "unknown user" in entry["bounce_reason"]
    suppressed = json.loads(postwick.suppressed_path.read_text())
    assert [(s["address"], s["reason"]) for s in suppressed] == [(UNKNOWN, "bounced")]
    metrics = postwick.run("metrics").stdout.decode()
    assert re.search(r"(?m)^Hard bounces:\s+1$", metrics), metrics
    assert re.search(r"(?m)^Total bounces:\s+1$", metrics), metrics

    server = serve()
    record = json.loads(server.request("GET", f"/api/sent/{token}").body)
    assert (record["bounce_count"], record["bounce_status"]) == (1, "5.1.1")
    page_metrics = json.loads(server.request("GET", "/api/metrics").body)
    assert (page_metrics["hard_bounces"], page_metrics["total_bounces"]) == (1, 1)

    # A second fetch finds nothing new.
    again = postwick.run("bounces", "fetch").stdout.decode()
    assert again.startswith("0 messages:"), again
