"""A webhook receiver that hangs, answers 500 or resets the connection, behind
both front ends. The mail went out, so the send stays a success; the record
says the webhook failed after its three attempts. The attempts' time limit is
shortened through POSTWICK_TEST_WEBHOOK_TIMEOUT_S in a build with the test hooks;
without them the hanging receiver is skipped."""

import json
import socket
import struct
import threading
from urllib.parse import urlencode

import pytest

from fixtures.send import config_text, sent_log
from fixtures.test_hooks import needs_test_hooks

FAST = {"POSTWICK_TEST_WEBHOOK_TIMEOUT_S": "1"}
RECEIVERS = [pytest.param("hang", marks=needs_test_hooks), "500", "reset"]


class BadReceiver:
    """Takes every connection, reads the request head, then misbehaves."""

    def __init__(self, how):
        self.how = how
        self.connections = 0
        self._held = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}/hook"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            self.connections += 1
            conn.settimeout(10)
            try:
                head = b""
                while b"\r\n\r\n" not in head and (chunk := conn.recv(65536)):
                    head += chunk
            except OSError:
                pass
            if self.how == "hang":
                self._held.append(conn)
                continue
            if self.how == "500":
                conn.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
            else:  # a reset: linger on with a zero time-out
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()

    def close(self):
        self._listener.close()
        for conn in self._held:
            conn.close()


@pytest.fixture
def bad_receiver():
    made = []

    def start(how):
        made.append(BadReceiver(how))
        return made[-1]

    yield start
    for receiver in made:
        receiver.close()


@pytest.fixture
def delivering(postwick, smtp_server):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1"))
    postwick.env.update(FAST)
    return server


def assert_recorded_as_webhook_failure(postwick, receiver):
    [entry] = sent_log(postwick)
    assert (entry["status"], entry["webhook_url"], entry["webhook_status"],
            entry["webhook_attempts"]) == ("sent", receiver.url, "failed", 3)
    assert "error" not in entry
    assert receiver.connections == 3


@pytest.mark.parametrize("how", RECEIVERS)
def test_send_command(postwick, delivering, bad_receiver, how):
    receiver = bad_receiver(how)
    result = postwick.run("send", "--to", "a@x.test", "-b", "hi", "--webhook", receiver.url)
    out = result.stdout.decode()
    assert result.returncode == 0, out
    assert out.startswith("=== Sent ===\n") and f"Webhook:   {receiver.url} (failed)\n" in out
    assert len(delivering.messages) == 1
    assert_recorded_as_webhook_failure(postwick, receiver)


@pytest.mark.parametrize("how", RECEIVERS)
def test_send_endpoint(postwick, delivering, bad_receiver, serve, how):
    receiver = bad_receiver(how)
    server = serve()
    form = urlencode({"to": "a@x.test", "body": "hi", "webhook_url": receiver.url}).encode()
    answer = server.request("POST", "/api/send", body=form,
                            headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert json.loads(answer.body) == {"ok": True, "to": "a@x.test"}
    assert len(delivering.messages) == 1
    assert_recorded_as_webhook_failure(postwick, receiver)
    assert server.request("GET", "/").status == 200

