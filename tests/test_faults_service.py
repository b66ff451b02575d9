"""`postwick serve` under hostile clients: slow clients holding every
connection slot, more clients than slots, truncated and mis-sized bodies,
invalid UTF-8 in every field. The service stays up, serves the next client
once a slot frees, and leaks neither a temporary file nor a descriptor. The
POSTWICK_TEST_SERVE_CONNECTIONS and POSTWICK_TEST_SERVE_IDLE_S shrink the
connection cap and the idle time-outs in a build with the test hooks; the
tests that rely on them skip without."""

import json
import os
import socket
import threading
import time

import pytest

from fixtures.send import config_text, sent_log
from fixtures.smtp import wait_until
from fixtures.test_hooks import needs_test_hooks

SLOTS = 4
IDLE_S = 2
BOUNDARY = "b0undary"
HEAD = (b"POST /api/send HTTP/1.1\r\nHost: localhost\r\n"
        b"Content-Type: multipart/form-data; boundary=" + BOUNDARY.encode() + b"\r\n")


def part(name: bytes, value: bytes, filename: bytes = None) -> bytes:
    disposition = b'form-data; name="' + name + b'"'
    if filename is not None:
        disposition += b'; filename="' + filename + b'"'
    return (b"--" + BOUNDARY.encode() + b"\r\nContent-Disposition: " + disposition +
            b"\r\n\r\n" + value + b"\r\n")


CLOSING = b"--" + BOUNDARY.encode() + b"--\r\n"
FORM = part(b"to", b"a@x.test") + part(b"body", b"hi") + part(
    b"attachments", os.urandom(200_000), filename=b"data.bin")


class Service:
    """A running service with a private temporary folder, and what it holds."""

    def __init__(self, postwick, server, smtp, tmpdir):
        self.postwick, self.server, self.smtp, self.tmpdir = postwick, server, smtp, tmpdir

    def fds(self):
        return len(os.listdir(f"/proc/{self.server.proc.pid}/fd"))

    def settled_fds(self):
        """The descriptor count once the connections of earlier requests are gone."""
        count = self.fds()
        for _ in range(30):
            time.sleep(IDLE_S / 4)
            last, count = count, self.fds()
            if count == last:
                break
        return count

    def temp_files(self):
        return sorted(os.listdir(self.tmpdir))

    def raw(self, data: bytes, shut=True, timeout=30) -> bytes:
        """Sends `data` on a connection of its own (then ends the sending side
        when `shut`) and returns all the service answered before closing."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=timeout) as conn:
            conn.sendall(data)
            if shut:
                conn.shutdown(socket.SHUT_WR)
            reply = b""
            while chunk := recv_or_reset(conn):
                reply += chunk
            return reply

    def alive(self) -> bool:
        return self.server.proc.poll() is None and self.server.request("GET", "/").status == 200

    def assert_nothing_leaked(self, fds, temp_files=()):
        # Connection threads close their sockets as they end, shortly after the client.
        assert wait_until(lambda: self.fds() == fds, timeout=15), (self.fds(), fds)
        assert self.temp_files() == list(temp_files)


def recv_or_reset(conn):
    try:
        return conn.recv(65536)
    except ConnectionResetError:
        return b""


@pytest.fixture
def service(postwick, serve, smtp_server, tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    smtp = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    postwick.env.update(TMPDIR=str(tmpdir), POSTWICK_TEST_SERVE_CONNECTIONS=str(SLOTS),
                        POSTWICK_TEST_SERVE_IDLE_S=str(IDLE_S))
    started = Service(postwick, serve(), smtp, tmpdir)
    assert started.alive()  # and the threads and descriptors of a first request exist
    return started


def slow_client(port, first=b"GET / HTTP/1.1\r\nHost: local"):
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    conn.sendall(first)
    return conn


def answered_within(conn, seconds):
    conn.settimeout(seconds)
    try:
        return conn.recv(65536)
    except TimeoutError:
        return None


@needs_test_hooks
class TestSlots:
    def test_a_freed_slot_serves_the_waiting_client(self, service):
        fds = service.settled_fds()
        holders = [slow_client(service.server.port) for _ in range(SLOTS)]
        stop = threading.Event()

        def trickle():
            # A byte now and then keeps each holder short of the idle time-out.
            while not stop.wait(IDLE_S / 4):
                for conn in holders[1:]:
                    conn.sendall(b"h")

        keeper = threading.Thread(target=trickle)
        keeper.start()
        try:
            waiting = socket.create_connection(("127.0.0.1", service.server.port), timeout=30)
            waiting.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            # The first holder sends nothing more: the idle time-out drops it
            # and its slot goes to the waiting client.
            reply = answered_within(waiting, 60)
            assert reply and reply.startswith(b"HTTP/1.1 200 OK\r\n")
            # Dropped with an error answer at most.
            dropped = b"".join(iter(lambda: recv_or_reset(holders[0]), b""))
            assert dropped == b"" or dropped.startswith(b"HTTP/1.1 4"), dropped
            waiting.close()
        finally:
            stop.set()
            keeper.join()
            for conn in holders:
                conn.close()
        assert service.alive()
        service.assert_nothing_leaked(fds)

    def test_no_client_is_served_while_every_slot_is_held(self, service):
        holders = [slow_client(service.server.port) for _ in range(SLOTS)]
        waiting = socket.create_connection(("127.0.0.1", service.server.port), timeout=30)
        waiting.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        try:
            early = answered_within(waiting, IDLE_S / 4)
            assert early is None, early
            holders[0].close()
            reply = answered_within(waiting, 30)
            assert reply and reply.startswith(b"HTTP/1.1 200 OK\r\n")
        finally:
            waiting.close()
            for conn in holders:
                conn.close()

    def test_more_clients_than_slots(self, service):
        fds = service.settled_fds()
        statuses = []

        def fetch():
            statuses.append(service.server.request("GET", "/api/sent").status)

        threads = [threading.Thread(target=fetch) for _ in range(SLOTS * 10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert statuses == [200] * (SLOTS * 10)
        service.assert_nothing_leaked(fds)


# Bodies that do not add up; each goes on a connection of its own.
MALFORMED = {
    "truncated multipart": HEAD + b"Content-Length: %d\r\n\r\n" % len(FORM[:-5000]) + FORM[:-5000],
    "no closing boundary": HEAD + b"Content-Length: %d\r\n\r\n" % len(FORM) + FORM,
    "shorter than announced": HEAD + b"Content-Length: %d\r\n\r\n" % (len(FORM) + len(CLOSING) + 1000)
                              + FORM + CLOSING,
    "longer than announced": HEAD + b"Content-Length: %d\r\n\r\n" % (len(FORM) // 2) + FORM + CLOSING,
}


@pytest.mark.parametrize("shut", [True, pytest.param(False, marks=needs_test_hooks)],
                         ids=["client ends", "client stalls"])
def test_malformed_bodies_leak_nothing(service, shut):
    fds = service.settled_fds()
    for name, data in MALFORMED.items():
        reply = service.raw(data, shut=shut)
        # An answer, when one comes, is the endpoint's own; a stalled client is
        # dropped after the idle time-out.
        assert reply == b"" or reply.startswith((b"HTTP/1.1 200 ", b"HTTP/1.1 400 ")), name
        assert service.alive(), name
    service.assert_nothing_leaked(fds)


INVALID = b"\xff\xfe\xc3("  # a lone continuation, a byte never valid, a cut sequence
FIELDS = {
    "to": b"a@x.test", "subject": b"S", "body": b"B", "html_body": b"<p>H</p>",
    "from_domain": b"", "relay_host": b"127.0.0.1", "webhook_url": b"",
}


@pytest.mark.parametrize("field", [*FIELDS, "field name", "file name", "file"])
def test_invalid_utf8_in_every_field(service, field, http_receiver):
    fds = service.settled_fds()
    fields = dict(FIELDS)
    if field == "webhook_url":
        fields[field] = http_receiver.url("/hook").encode() + INVALID
    elif field == "field name":
        fields[INVALID] = b"x"
    elif field in fields:
        fields[field] += INVALID
    form = b"".join(part(name.encode() if isinstance(name, str) else name, value)
                    for name, value in fields.items())
    form += part(b"attachments", b"data" + (INVALID if field == "file" else b""),
                 filename=b"f" + (INVALID if field == "file name" else b"") + b".txt")
    form += CLOSING
    reply = service.server.request("POST", "/api/send", body=form, headers={
        "Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
    assert reply.status == 200
    answer = json.loads(reply.body)  # valid UTF-8 JSON whatever came in
    assert answer.get("ok") is True or "error" in answer
    assert service.alive()
    if field in ("to", "from_domain"):
        # Such an address (the recipient, or the sender it makes) is refused
        # before anything is sent or recorded.
        expected = {"to": "a@x.test", "from_domain": "me@"}[field] + "\\xff\\xfe\\xc3("
        assert answer == {"error": f'invalid address "{expected}"'}
        assert sent_log(service.postwick) is None
    elif field == "relay_host":
        # Not the configured host: refused before anything is sent or recorded.
        assert answer == {"error": "relay host 127.0.0.1\ufffd\ufffd\ufffd( is not allowed: add"
                                   " it to relay_hosts"}
        assert sent_log(service.postwick) is None
    else:
        # The record of the attempt reads back as JSON too.
        assert len(sent_log(service.postwick)) == 1
    service.assert_nothing_leaked(fds)
