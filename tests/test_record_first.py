"""The record of a send is written as soon as the server accepts the message:
the webhook comes after it, and its outcome follows as an event on that record."""

import json
import signal
import socket
import threading

from fixtures.history import write_history
from fixtures.send import config_text, sent_log


def silent_hook():
    """A webhook address that takes connections and never answers; the event
    is set when the first one comes."""
    listener = socket.create_server(("127.0.0.1", 0))
    called = threading.Event()
    held = []

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            held.append(conn)
            called.set()

    threading.Thread(target=accept, daemon=True).start()
    return f"http://127.0.0.1:{listener.getsockname()[1]}/hook", called, listener


def test_a_kill_while_the_webhook_runs_leaves_the_record(postwick, smtp_server, tls_certs):
    smtp = smtp_server(tls="starttls")
    postwick.write_config(config_text(smtp.port))
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    url, called, listener = silent_hook()
    try:
        process = postwick.popen("send", "--to", "bob@x.test", "--body", "hi", "--webhook", url)
        assert called.wait(60)
        process.send_signal(signal.SIGKILL)
        process.wait(60)
    finally:
        listener.close()
    assert len(smtp.messages) == 1
    [entry] = sent_log(postwick)
    assert entry["status"] == "sent" and entry["to"] == ["bob@x.test"]
    assert not entry.get("webhook_status")


def test_the_webhooks_outcome_is_added_to_the_record(postwick, serve, smtp_server, tls_certs,
                                                      http_receiver):
    smtp = smtp_server(tls="starttls")
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    server = serve()
    answer = server.request("POST", "/api/send", body=(
        f"to=bob%40x.test&body=hi&webhook_url={http_receiver.url('/hook')}").encode(),
        headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert answer.status == 200 and b'"ok":true' in answer.body
    [entry] = sent_log(postwick)
    assert (entry["status"], entry["webhook_status"], entry["webhook_attempts"]) == ("sent", "sent", 3)
    assert len(http_receiver.requests) == 1


def test_on_a_large_history_the_outcome_is_one_more_journal_line(postwick, smtp_server,
                                                                   http_receiver):
    smtp = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    # Past the size that is folded at every change: sent.json stays as it is.
    old = [{"to": [f"n{i}@x.test"], "subject": "old", "body": "b" * 100_000, "files": None,
            "timestamp": "2025-01-31T14:05:09+01:00", "status": "sent",
            "tracking_token": f"{i:032x}"} for i in range(12)]
    write_history(postwick.sent_path, old)
    before = postwick.sent_path.read_bytes()

    sent = postwick.run("send", "--to", "bob@x.test", "--body", "hi",
                        "--webhook", http_receiver.url("/hook"))
    assert sent.returncode == 0, sent.stdout
    assert postwick.sent_path.read_bytes() == before
    record, outcome = postwick.sent_path.with_name("sent.json.journal").read_text().splitlines()
    token = json.loads(record)["tracking_token"]
    assert "webhook_status" not in json.loads(record)
    event = json.loads(outcome)
    assert (event["event"], event["token"], event["webhook_status"], event["webhook_attempts"]) == (
        "webhook", token, "sent", 3)
    [shown] = json.loads(postwick.run("sent", "--json", "-n", "1").stdout)
    assert (shown["tracking_token"], shown["webhook_status"]) == (token, "sent")


def test_a_batch_adds_each_webhooks_outcome_to_its_record(postwick, smtp_server, http_receiver):
    smtp = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    recipients = postwick.home / "list.csv"
    recipients.write_text("email\na@x.test\nb@x.test\nc@x.test\n")
    result = postwick.run("send", "--recipients", str(recipients), "--subject", "Hi",
                          "--body", "hi", "--webhook", http_receiver.url("/hook"))
    assert result.returncode == 0, result.stdout
    assert len(smtp.messages) == 3 and len(http_receiver.requests) == 3
    records = sent_log(postwick)
    assert [(r["to"], r["webhook_status"], r["webhook_attempts"]) for r in records] == [
        ([to], "sent", 3) for to in ("a@x.test", "b@x.test", "c@x.test")]
    assert postwick.sent_path.with_name("sent.json.journal").read_text() == ""
