"""Stopping: `serve` on SIGINT, SIGTERM or SIGHUP lets the requests under way
finish, stops the page's batch after the message in flight (to be resumed),
leaves no stored upload, says so and ends by the signal; and a stop during
a batch's wait takes effect at once, with nothing more sent."""

import json
import signal
import socket
import subprocess
import threading
import time

import pytest

from fixtures.send import config_text, sent_log
from fixtures.server import start_server
from fixtures.smtp import wait_until
from test_batch_endpoints import figures, form, post
from test_send_batch import batch, delivered, rows, write_list
from test_send_endpoint import multipart


def holding(smtp_server, address):
    """An SMTP server that holds the reply to `address`'s RCPT until released."""
    arrived, release = threading.Event(), threading.Event()

    def hold(to):
        if to == address and not release.is_set():
            arrived.set()
            release.wait(60)

    return smtp_server(tls="starttls", on_rcpt=hold), arrived, release


@pytest.fixture
def service(postwick, smtp_server, tls_certs, tmp_path):
    """serve() with a private TMPDIR, its SMTP server holding `hold`'s RCPT."""
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    postwick.env.update(TMPDIR=str(tmpdir), SSL_CERT_FILE=tls_certs.ca)
    started = []

    def start(hold):
        smtp, arrived, release = holding(smtp_server, hold)
        postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
        started.append(release)
        return smtp, arrived, release

    yield start, tmpdir
    for release in started:
        release.set()


def ended(server, sig):
    out, err = server.proc.communicate(timeout=60)
    assert server.proc.returncode == -sig, (out, err)
    return out


def test_a_stop_lets_the_send_under_way_finish(postwick, service):
    start, tmpdir = service
    smtp, arrived, release = start("bob@x.test")
    server = start_server(postwick)
    body, kind = multipart([("to", "bob@x.test"), ("body", "hi")],
                           [("attachments", "secret-report.pdf", b"%PDF" * 100)])
    answers = []
    sending = threading.Thread(target=lambda: answers.append(
        server.request("POST", "/api/send", body, {"Content-Type": kind})))
    sending.start()
    assert arrived.wait(60)
    assert [p.name for p in tmpdir.iterdir() if p.name.startswith("postwick-")]
    server.proc.send_signal(signal.SIGTERM)
    # It accepts nothing more, but waits for the send.
    wait_until(lambda: refused(server.port), timeout=10)
    assert server.proc.poll() is None
    release.set()
    sending.join(60)
    assert json.loads(answers[0].body) == {"ok": True, "to": "bob@x.test"}
    assert ended(server, signal.SIGTERM).endswith(b"Stopped by SIGTERM\n")
    assert delivered(smtp) == ["bob@x.test"]
    assert [e["status"] for e in sent_log(postwick)] == ["sent"]
    assert list(tmpdir.iterdir()) == []


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except OSError:
        return True


def test_a_stop_ends_the_page_batch_after_the_message_in_flight(postwick, service):
    start, _ = service
    smtp, arrived, release = start("r1@x.test")
    server = start_server(postwick)
    fields, files = form(rows(5))
    status, answer = post(server, "/api/batches", fields, files)
    assert status == 200, answer
    assert arrived.wait(60)
    server.proc.send_signal(signal.SIGHUP)
    # The listeners close as the stop begins, right before the batch is told.
    wait_until(lambda: refused(server.port), timeout=10)
    release.set()
    assert ended(server, signal.SIGHUP).endswith(b"Stopped by SIGHUP\n")
    assert delivered(smtp) == ["r0@x.test", "r1@x.test"]

    # Started again from the same list, it sends to the rest only.
    server = start_server(postwick)
    status, answer = post(server, "/api/batches", fields + [("resume", "1")], files)
    assert status == 200, answer
    wait_until(lambda: figures(server, answer["id"])["state"] == "done", timeout=60)
    assert sorted(delivered(smtp)) == [f"r{i}@x.test" for i in range(5)]
    server.proc.send_signal(signal.SIGINT)
    ended(server, signal.SIGINT)


def test_a_stop_during_the_pacing_wait_sends_nothing_more(postwick, smtp_server, tls_certs):
    smtp = smtp_server(tls="starttls")
    postwick.write_config(config_text(smtp.port))
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    process = postwick.popen("send", "--subject", "x", "--body", "y", "--recipients",
                             write_list(postwick, rows(3)), "--pace", "1/m",
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert wait_until(lambda: len(smtp.messages) == 1, timeout=60)
    time.sleep(0.5)
    process.send_signal(signal.SIGINT)
    # The next message was a minute away; the stop does not wait for it.
    out, _ = process.communicate(timeout=10)
    assert process.returncode == -signal.SIGINT
    assert out.startswith(b"Stopped: interrupted by SIGINT\n1 of 3 messages sent")
    assert delivered(smtp) == ["r0@x.test"]
