"""The record of a send is written as soon as the server accepts the message:
the webhook comes after it, and its outcome is added to that record."""

import signal
import socket
import threading

from fixtures.send import config_text, sent_log
from fixtures.smtp import wait_until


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
