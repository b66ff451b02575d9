"""Who may use the service: the owner's programs only, with the access token
where other machines can reach it; and the account's credentials go only to
the hosts the configuration names."""

import json
import os
import re
import shutil
import socket
import stat
import subprocess
import threading

import pytest

from fixtures.send import config_text, sent_log
from fixtures.server import free_port

NOBODY = 65534
# A client run as another user: prints the status, then the body.
CLIENT = """
import sys, urllib.request, urllib.error
request = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode() or None)
try:
    answer = urllib.request.urlopen(request, timeout=30)
except urllib.error.HTTPError as error:
    answer = error
text = answer.read().decode(errors="replace")
sys.stdout.write(f"{answer.status}\\n{text}")
"""


def as_nobody(url, body=""):
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("running a client as another user needs root and setpriv")
    result = subprocess.run(
        ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
         "/usr/bin/python3", "-c", CLIENT, url, body],
        capture_output=True, timeout=60, env={"PATH": "/usr/bin:/bin"}, cwd="/")
    assert result.returncode == 0, result.stderr
    status, text = result.stdout.decode().split("\n", 1)
    return int(status), text


class Recorder:
    """A TCP listener that counts the connections it gets and closes them."""

    def __init__(self, host, port=0):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()

    def close(self):
        self.sock.close()


@pytest.fixture
def recorder():
    made = []

    def start(host, port=0):
        made.append(Recorder(host, port))
        return made[-1]

    yield start
    for r in made:
        r.close()


def test_another_users_programs_are_refused_and_the_owners_let_in(postwick, serve, recorder):
    smtp = recorder("127.0.0.1")
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    server = serve()
    for path, body in [("/api/send", "to=bob%40example.org&body=hi"), ("/api/sent", ""),
                       ("/", ""), ("/api/batches/preview", "")]:
        status, text = as_nobody(server.url + path, body)
        assert (status, text) == (403, "this service belongs to another user\n"), path
    assert smtp.connections == 0
    assert sent_log(postwick) is None
    # The owner's own client, through the same listener.
    assert server.request("GET", "/api/sent").status == 200


def test_the_public_listener_takes_anyone(postwick, serve):
    port = free_port()
    serve("--public", f"127.0.0.1:{port}")
    status, _ = as_nobody(f"http://127.0.0.1:{port}/track/open/abc")
    assert status == 200


def test_off_loopback_the_token_is_needed(postwick, serve):
    port = free_port()
    server = serve("--host", "0.0.0.0", "--port", str(port))
    match = re.match(rf"📬 Postwick running on http://0\.0\.0\.0:{port}/\?token=([0-9a-f]{{64}})\n",
                     server.banner.decode())
    assert match, server.banner
    token = match[1]
    kept = postwick.home / ".local/state/postwick/service-token"
    assert kept.read_text() == token + "\n"
    assert stat.S_IMODE(kept.stat().st_mode) == 0o600

    refused = server.request("GET", "/api/sent")
    assert (refused.status, refused.body) == (401, b"access token required\n")
    assert refused.header("WWW-Authenticate") == "Bearer"
    for wrong in ["Bearer " + "0" * 64, "Basic " + token, "Bearer"]:
        assert server.request("GET", "/api/sent", headers={"Authorization": wrong}).status == 401
    assert server.request("GET", "/api/sent",
                          headers={"Authorization": "Bearer " + token}).body == b"[]\n"

    # The page's address trades the token for a cookie, and leaves it.
    exchange = server.request("GET", f"/?token={token}")
    assert (exchange.status, exchange.header("Location")) == (303, "/")
    cookie = exchange.header("Set-Cookie")
    assert cookie == f"postwick_token={token}; Path=/; HttpOnly; SameSite=Strict"
    assert server.request("GET", f"/?token={'1' * 64}").status == 401
    with_cookie = server.request("GET", "/", headers={"Cookie": f"a=b; postwick_token={token}"})
    assert with_cookie.status == 200 and with_cookie.body.startswith(b"<!DOCTYPE html>")
    assert server.request("GET", "/", headers={"Cookie": "postwick_token=x"}).status == 401


def test_relay_host_must_be_one_the_configuration_names(postwick, serve, recorder):
    smtp = recorder("127.0.0.1")
    try:
        other = recorder("::1", smtp.port)
    except OSError:
        pytest.skip("no IPv6 loopback here")
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    server = serve()

    def send(relay):
        answer = server.request("POST", "/api/send", body=(
            f"to=bob%40example.org&body=hi&relay_host={relay}").encode(),
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        assert answer.status == 200
        return json.loads(answer.body)

    assert send("::1") == {"error": "relay host ::1 is not allowed: add it to relay_hosts"}
    assert other.connections == 0 and smtp.connections == 0
    assert sent_log(postwick) is None
    # The configured host itself, in any letter case, and the hosts listed.
    assert "not allowed" not in send("127.0.0.1")["error"]
    assert smtp.connections == 1
    postwick.write_config(config_text(smtp.port, host="127.0.0.1", relay_hosts=["::1"]))
    assert "not allowed" not in send("::1")["error"]
    assert other.connections == 1
