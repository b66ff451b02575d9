"""Every step of the SMTP conversation against a scripted server: what goes
on the wire, and the exact error of each failure."""

import base64
import socket

import pytest

from fixtures.send import ehlo_name
from fixtures.smtp import CLOSE, SILENT, wait_until

FLAGS = {"host": "127.0.0.1", "user": "me", "password": "pw", "config-from": "me@example.test",
         "to": ["a@x.test", "b@y.test"], "bcc": "c@z.test", "subject": "Hi",
         "body": ".hidden dot\nbare LF\r\nCRLF"}


def deliver(mail_probe, fake, **extra):
    result = mail_probe({**FLAGS, "port": fake.port, **extra})
    return result.returncode, result.stdout.decode().rstrip("\n")


def test_successful_conversation_ends_with_quit_after_the_verdict(mail_probe, fake_smtp):
    fake = fake_smtp()
    assert deliver(mail_probe, fake) == (0, "sent")
    assert wait_until(fake.closed.is_set)
    plain = base64.b64encode(b"\0me\0pw").decode()
    assert fake.lines == [
        f"EHLO {ehlo_name()}", f"AUTH PLAIN {plain}", "MAIL FROM:<me@example.test> BODY=8BITMIME",
        "RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "RCPT TO:<c@z.test>", "DATA", "QUIT"]
    # Dot-stuffing and bare LF made into CR LF; the body is the last thing.
    assert fake.data.endswith(b"\r\n\r\n..hidden dot\r\nbare LF\r\nCRLF\r\n")


def test_a_quit_left_unanswered_does_not_change_the_verdict(mail_probe, fake_smtp):
    fake = fake_smtp(QUIT=SILENT)
    assert deliver(mail_probe, fake, **{"reply-ms": 300}) == (0, "sent")
    assert fake.lines[-1] == "QUIT"


def test_smtputf8_is_asked_for_only_by_an_address_that_needs_it(mail_probe, fake_smtp):
    fake = fake_smtp(EHLO="250-fake.test\r\n250-SMTPUTF8\r\n250-8BITMIME\r\n250 AUTH PLAIN")
    assert deliver(mail_probe, fake) == (0, "sent")
    assert "MAIL FROM:<me@example.test> BODY=8BITMIME" in fake.lines


def test_helo_when_ehlo_is_refused(mail_probe, fake_smtp):
    fake = fake_smtp(EHLO="502 5.5.1 Not implemented")
    # Without EHLO there is no AUTH: only a send without credentials goes on.
    assert deliver(mail_probe, fake, user="", password="") == (0, "sent")
    assert fake.commands[:3] == ["EHLO", "HELO", "MAIL"]
    # Without EHLO nothing is announced, so no BODY parameter.
    assert "MAIL FROM:<me@example.test>" in fake.lines


@pytest.mark.parametrize("script, error, last", [
    ({"GREETING": "554 5.3.2 No service here"}, "SMTP client: 554 5.3.2 No service here", None),
    ({"GREETING": CLOSE}, "SMTP client: connection closed by server", None),
    ({"GREETING": "220-first\r\n221 other"}, 'SMTP client: malformed server reply: "221 other"', None),
    ({"EHLO": "502 no", "HELO": "501 5.5.4 Go away"}, "SMTP client: 501 5.5.4 Go away", "HELO"),
    ({"EHLO": "250-fake.test\r\n250 STARTTLS"}, "STARTTLS: 454 4.7.0 TLS not available", "STARTTLS"),
    ({"AUTH": "535 5.7.8 Authentication credentials invalid"},
     "auth: 535 5.7.8 Authentication credentials invalid", "QUIT"),
    ({"AUTH": "334 "}, "auth: unexpected server challenge", "QUIT"),
    ({"MAIL": "550 5.7.1 Sender rejected"}, "from: 550 5.7.1 Sender rejected", "MAIL"),
    ({"RCPT": lambda line: "550 5.1.1 No such user" if "b@y" in line else "250 Ok"},
     "rcpt b@y.test: 550 5.1.1 No such user", "RCPT"),
    ({"RCPT": lambda line: "550 5.1.1 No" if "c@z" in line else "250 Ok"},
     "rcpt c@z.test: 550 5.1.1 No", "RCPT"),
    ({"DATA": "554 5.5.1 No valid recipients"}, "data: 554 5.5.1 No valid recipients", "DATA"),
    ({"END": "552-5.3.4 Message too big\r\n552 5.3.4 for this server"},
     "552 5.3.4 Message too big\n5.3.4 for this server", "DATA"),
])
def test_failure_steps(mail_probe, fake_smtp, script, error, last):
    fake = fake_smtp(**script)
    assert deliver(mail_probe, fake) == (1, error)
    commands = fake.commands
    if last in ("MAIL", "RCPT", "DATA"):
        # Once signed in, the dialogue ends with QUIT whatever the transaction's fate.
        assert wait_until(fake.closed.is_set) and commands[-1] == "QUIT"
        commands = commands[:-1]
    if last:
        assert commands[-1] == last
    assert "DATA" not in fake.commands or last == "DATA"


def test_auth_cancels_a_challenge_before_quitting(mail_probe, fake_smtp):
    fake = fake_smtp(AUTH="334 ")
    deliver(mail_probe, fake)
    assert wait_until(fake.closed.is_set)
    assert fake.lines[-2:] == ["*", "QUIT"]


def test_login_cancels_a_challenge_after_the_password(mail_probe, fake_smtp):
    # The fake takes each Base64 answer for a command word: "me" is bWU=, "pw" cHc=.
    fake = fake_smtp(EHLO="250-fake.test\r\n250 AUTH LOGIN CRAM-MD5", AUTH="334 VXNlcm5hbWU6",
                     **{"BWU=": "334 UGFzc3dvcmQ6", "CHC=": "334 "})
    assert deliver(mail_probe, fake) == (1, "auth: unexpected server challenge")
    assert wait_until(fake.closed.is_set)
    assert fake.lines[1:] == ["AUTH LOGIN", "bWU=", "cHc=", "*", "QUIT"]


def test_refused_recipient_stops_the_rest(mail_probe, fake_smtp):
    fake = fake_smtp(RCPT=lambda line: "550 5.1.1 No" if "b@y" in line else "250 Ok")
    deliver(mail_probe, fake)
    assert wait_until(fake.closed.is_set)
    assert fake.lines[-3:] == ["RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "QUIT"]


def test_credentials_never_go_in_clear_to_a_non_local_server(mail_probe, fake_smtp):
    # 127.0.0.2 is loopback, but not a name the client treats as local.
    fake = fake_smtp(host="127.0.0.2")
    code, out = deliver(mail_probe, fake, host="127.0.0.2")
    assert (code, out) == (1, "auth: refusing to send credentials over an unencrypted "
                              "connection to 127.0.0.2")
    assert wait_until(fake.closed.is_set)
    assert fake.lines == [f"EHLO {ehlo_name()}", "QUIT"]


@pytest.mark.parametrize("script, flag", [
    ({"GREETING": SILENT}, "reply-ms"),
    ({"MAIL": SILENT}, "reply-ms"),
    ({"END": SILENT}, "final-ms"),
])
def test_a_silent_server_times_out(mail_probe, fake_smtp, script, flag):
    fake = fake_smtp(**script)
    code, out = deliver(mail_probe, fake, **{flag: 300})
    assert code == 1
    prefix = {"GREETING": "SMTP client: ", "MAIL": "from: ", "END": ""}[next(iter(script))]
    assert out == prefix + "timed out waiting for server"


def test_connection_refused(mail_probe):
    # A port that is bound but not listening refuses connections.
    with socket.socket() as bound:
        bound.bind(("127.0.0.1", 0))
        port = bound.getsockname()[1]
        result = mail_probe({**FLAGS, "port": port})
    assert (result.returncode, result.stdout.decode()) == (
        1, f"connecting to 127.0.0.1:{port}: Connection refused\n")


def test_unknown_host(mail_probe):
    result = mail_probe({**FLAGS, "host": "no-such-host.invalid", "port": 25})
    out = result.stdout.decode()
    assert result.returncode == 1
    assert out.startswith("connecting to no-such-host.invalid:25: lookup no-such-host.invalid: ")


def test_server_closing_during_the_data_fails_the_write(mail_probe, fake_smtp, tmp_path):
    big = tmp_path / "big.bin"
    big.write_bytes(b"\xab" * (16 << 20))
    fake = fake_smtp(DATA="354 go" + CLOSE)
    result = mail_probe({**FLAGS, "port": fake.port}, files=[(big, None)])
    assert result.returncode == 1
    assert result.stdout.decode() in ("write: Broken pipe\n", "write: Connection reset by peer\n")
