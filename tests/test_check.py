"""`postwick check`: the opening steps of a send against real servers on
loopback, one line each, with nothing sent."""

import json
import os
import socket
import subprocess
import time

import pytest

from conftest import BIN
from fixtures.send import config_text
from fixtures.test_hooks import needs_test_hooks
from fixtures.smtp import PASSWORD, USER


def check(postwick, *args, env=None):
    result = postwick.run("check", *args, env=env)
    assert result.stderr == b""
    return result.returncode, result.stdout.decode()


def test_starttls_server_with_a_trusted_certificate(postwick, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port))
    status, out = check(postwick, env={"SSL_CERT_FILE": tls_certs.ca})
    lines = out.splitlines()
    assert status == 0, out
    assert lines[0] == f"\u2713 Connected to localhost:{server.port}"
    assert lines[1] == "\u2713 Greeting and EHLO answered"
    assert lines[2].startswith("\u2713 TLS: TLSv1.") and lines[2].endswith(" (STARTTLS)")
    assert lines[3].startswith("\u2713 Certificate: CN=server, issued by CN=postwick test ca, expires ") and \
        lines[3].endswith(", verified"), lines[3]
    assert " expires " in lines[3]
    assert lines[4] == "\u2713 Offers: 8BITMIME, SMTPUTF8, AUTH LOGIN PLAIN"
    assert lines[5] == f"\u2713 Sign-in: accepted for {USER}"
    assert len(lines) == 6
    assert server.logins == [(USER, PASSWORD)] and server.messages == []
    assert server.quits == 1


def test_an_untrusted_certificate_is_a_failure_with_its_reason(postwick, smtp_server):
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port))
    status, out = check(postwick, env={"SSL_CERT_FILE": "/nonexistent"})
    assert status == 1
    last = out.splitlines()[-1]
    assert last.startswith("\u274c Certificate: CN=server, issued by CN=postwick test ca")
    assert "not verified: " in last and server.logins == []


def test_a_wrong_password_fails_the_sign_in_line_only(postwick, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port, password="wrong"))
    status, out = check(postwick, env={"SSL_CERT_FILE": tls_certs.ca})
    marks = [line[0] for line in out.splitlines()]
    assert status == 1 and marks == ["\u2713"] * 5 + ["\u274c"], out
    assert out.splitlines()[-1].startswith("\u274c Sign-in: 535")


OFFERING = ("250-fake.test\r\n250-SIZE 1048576\r\n250-PIPELINING\r\n250-CHUNKING\r\n"
            "250-8BITMIME\r\n250-SMTPUTF8\r\n250-DSN\r\n250 AUTH PLAIN LOGIN")


def test_a_plain_local_server_and_every_extension(postwick, fake_smtp):
    fake = fake_smtp(EHLO=OFFERING)
    postwick.write_config(config_text(fake.port, host="127.0.0.1", user="", password=""))
    status, out = check(postwick)
    assert (status, out) == (0, (
        f"\u2713 Connected to 127.0.0.1:{fake.port}\n"
        "\u2713 Greeting and EHLO answered\n"
        "\u2713 TLS: not encrypted (local)\n"
        "\u2713 Offers: SIZE (at most 1.0 MiB), PIPELINING, CHUNKING, 8BITMIME, SMTPUTF8, DSN, "
        "AUTH PLAIN LOGIN\n"
        "\u2713 Sign-in: none (no user name or password is set)\n"))
    assert fake.closed.wait(10)
    assert fake.commands == ["EHLO", "QUIT"]


def test_json_and_the_options_over_the_configuration(postwick, fake_smtp, refusing_port):
    fake = fake_smtp(EHLO="250-fake.test\r\n250 SIZE 2000")
    postwick.write_config(config_text(refusing_port, host="127.0.0.1"))
    status, out = check(postwick, "--json", "--host", "127.0.0.1", f"--port={fake.port}",
                        "--user", USER)
    got = json.loads(out)
    assert status == 1
    assert (got["host"], got["port"], got["ok"], got["tls"]) == ("127.0.0.1", fake.port, False,
                                                                  None)
    assert got["offer"] == {"size": 2000, "pipelining": False, "chunking": False,
                            "8bitmime": False, "smtputf8": False, "dsn": False, "auth": None}
    assert [(s["step"], s["ok"]) for s in got["steps"]] == [
        ("connection", True), ("greeting", True), ("tls", True), ("extensions", True),
        ("sign_in", False)]
    assert "offers no sign-in" in got["steps"][-1]["text"]


@pytest.mark.parametrize("args, message", [
    (["--port", "0"], "Error: --port must be a number from 1 to 65535\n"),
    (["--hots", "x"], "Unknown flag: --hots; did you mean --host?\n"),
    (["--user"], "Error: --user needs a value\n"),
])
def test_bad_options(postwick, args, message):
    assert check(postwick, *args) == (1, message)


def test_a_refused_connection(postwick, refusing_port):
    postwick.write_config(config_text(refusing_port, host="127.0.0.1"))
    status, out = check(postwick)
    assert (status, out) == (
        1, f"\u274c Connection to 127.0.0.1:{refusing_port}: Connection refused\n")


def run_on_terminal(postwick, *args, env):
    """Runs the program with its output on a pseudo-terminal; its status and all it wrote."""
    master, slave = os.openpty()
    proc = subprocess.Popen([BIN, *args], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                            env={**postwick.env, **env}, cwd=postwick.home)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the program has ended and closed its side
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return proc.wait(timeout=30), out.decode()


def slow_greeting(line):
    time.sleep(1.5)
    return "220 slow.test ESMTP"


@needs_test_hooks
def test_a_slow_greeting_is_told_on_a_terminal_and_erased(postwick, fake_smtp):
    fake = fake_smtp(GREETING=slow_greeting)
    postwick.write_config(config_text(fake.port, host="127.0.0.1", user="", password=""))
    status, out = run_on_terminal(postwick, "check", env={"POSTWICK_TEST_NOTICE_MS": "300"})
    assert status == 0, out
    wait = "\rWaiting for 127.0.0.1 to answer (greeting)\u2026\x1b[K"
    assert out.index(wait) < out.index("\r\x1b[K", out.index(wait) + 1) < out.index("\u2713")
    assert out.count("Waiting for") == 1


@needs_test_hooks
def test_no_wait_line_without_a_terminal_or_below_the_threshold(postwick, fake_smtp):
    fake = fake_smtp(GREETING=slow_greeting)
    postwick.write_config(config_text(fake.port, host="127.0.0.1", user="", password=""))
    result = postwick.run("check", env={"POSTWICK_TEST_NOTICE_MS": "300"})
    assert result.returncode == 0 and b"Waiting" not in result.stdout + result.stderr
    fake = fake_smtp(GREETING=slow_greeting)
    postwick.write_config(config_text(fake.port, host="127.0.0.1", user="", password=""))
    status, out = run_on_terminal(postwick, "check", env={})  # 10 s: not reached
    assert status == 0 and "Waiting" not in out


@needs_test_hooks
def test_a_slow_connection_is_told_too(postwick):
    # A listener whose queue is full drops further SYNs: the connecting hangs.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    try:
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
            fillers.append(filler)
        time.sleep(0.2)
        postwick.write_config(config_text(port, host="127.0.0.1", user="", password=""))
        status, out = run_on_terminal(postwick, "check", env={
            "POSTWICK_TEST_NOTICE_MS": "300", "POSTWICK_TEST_SMTP_WAIT_MS": "1500"})
    finally:
        for filler in fillers:
            filler.close()
        listener.close()
    wait = "\rWaiting for 127.0.0.1 to answer (connection)\u2026\x1b[K"
    assert status == 1, out
    assert out.index(wait) < out.index("\r\x1b[K", out.index(wait) + 1) < out.index(
        f"\u274c Connection to 127.0.0.1:{port}: timed out connecting")
