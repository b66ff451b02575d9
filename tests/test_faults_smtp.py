"""`postwick send` against an SMTP server that drops the connection or stalls
at each step of the conversation. Whatever the step, the command reports the
failure (status 1 and the error line), the sent log records a failed attempt
with that error, and nothing claims the mail went out. The SMTP time limits are
shortened through POSTWICK_TEST_SMTP_WAIT_MS in a build with the test hooks;
without them the stalls are skipped."""

import os
import re

import pytest

from fixtures.send import config_text, sent_log
from fixtures.smtp import CLOSE, SILENT, STALL
from fixtures.test_hooks import needs_test_hooks

WAIT_MS = {"POSTWICK_TEST_SMTP_WAIT_MS": "500"}
STARTTLS_OFFERED = "250-fake.test\r\n250-STARTTLS\r\n250 AUTH PLAIN"
CLOSED = "connection closed by server"
# A write into a connection the server has dropped fails one of these ways.
WRITE_LOST = rf"write: (Broken pipe|Connection reset by peer)|{CLOSED}"
TIMED_OUT = "timed out waiting for server"

# (script, whether the message carries a large attachment, the error as a regex)
DROPS = {
    "greeting": ({"GREETING": CLOSE}, False, f"SMTP client: {CLOSED}"),
    "EHLO": ({"EHLO": CLOSE}, False, f"SMTP client: {CLOSED}"),
    "STARTTLS": ({"EHLO": STARTTLS_OFFERED, "STARTTLS": CLOSE}, False, f"STARTTLS: {CLOSED}"),
    "TLS handshake": ({"EHLO": STARTTLS_OFFERED, "STARTTLS": "220 Ready" + CLOSE}, False,
                      rf"STARTTLS: (TLS handshake: {CLOSED}|Broken pipe|Connection reset by peer)"),
    "AUTH": ({"AUTH": CLOSE}, False, f"auth: {CLOSED}"),
    "MAIL": ({"MAIL": CLOSE}, False, f"from: {CLOSED}"),
    "RCPT": ({"RCPT": CLOSE}, False, f"rcpt a@x.test: {CLOSED}"),
    "DATA": ({"DATA": CLOSE}, False, f"data: {CLOSED}"),
    "mid-data": ({"MIDDATA": CLOSE}, True, WRITE_LOST),
    # The whole message reached the server, but without its verdict the send
    # cannot count as done.
    "after the final dot": ({"END": CLOSE}, False, CLOSED),
}

STALLS = {
    "greeting": ({"GREETING": SILENT}, False, f"SMTP client: {TIMED_OUT}"),
    "EHLO": ({"EHLO": SILENT}, False, f"SMTP client: {TIMED_OUT}"),
    "STARTTLS": ({"EHLO": STARTTLS_OFFERED, "STARTTLS": SILENT}, False, f"STARTTLS: {TIMED_OUT}"),
    "TLS handshake": ({"EHLO": STARTTLS_OFFERED, "STARTTLS": "220 Ready" + STALL}, False,
                      f"STARTTLS: TLS handshake: {TIMED_OUT}"),
    "AUTH": ({"AUTH": SILENT}, False, f"auth: {TIMED_OUT}"),
    "MAIL": ({"MAIL": SILENT}, False, f"from: {TIMED_OUT}"),
    "RCPT": ({"RCPT": SILENT}, False, f"rcpt a@x.test: {TIMED_OUT}"),
    "DATA": ({"DATA": SILENT}, False, f"data: {TIMED_OUT}"),
    # The server takes no more of the message: the client's writes back up.
    "mid-data": ({"MIDDATA": STALL}, True, "write: timed out writing to server"),
    "after the final dot": ({"END": SILENT}, False, TIMED_OUT),
}


def send_through(postwick, fake, large):
    postwick.write_config(config_text(fake.port, host="127.0.0.1"))
    args = ["send", "--to", "a@x.test", "-s", "Report", "-b", "hello"]
    if large:
        # Larger than what the loopback socket buffers hold.
        (postwick.home / "big.bin").write_bytes(os.urandom(16 << 20))
        args += ["-f", "big.bin"]
    return postwick.run(*args, env=WAIT_MS, timeout=60)


def assert_failure_recorded(postwick, result, error):
    out = result.stdout.decode()
    match = re.fullmatch(f"Error sending: ({error})\n", out)
    assert result.returncode == 1 and match, out
    assert "Sent" not in out and result.stderr == b""
    [entry] = sent_log(postwick)
    assert (entry["status"], entry["error"], entry["to"]) == ("failed", match.group(1), ["a@x.test"])
    assert "webhook_status" not in entry


@pytest.mark.parametrize("script, large, error", DROPS.values(), ids=DROPS.keys())
def test_a_dropped_connection_fails_the_send(postwick, fake_smtp, script, large, error):
    fake = fake_smtp(**script)
    result = send_through(postwick, fake, large)
    assert_failure_recorded(postwick, result, error)
    if "END" in script:
        assert fake.data.endswith(b"\r\n\r\nhello\r\n")


@needs_test_hooks
@pytest.mark.parametrize("script, large, error", STALLS.values(), ids=STALLS.keys())
def test_a_stalled_server_fails_the_send(postwick, fake_smtp, script, large, error):
    fake = fake_smtp(**script)
    result = send_through(postwick, fake, large)
    assert_failure_recorded(postwick, result, error)
