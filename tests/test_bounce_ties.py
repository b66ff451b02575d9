"""The ties a bounce comes back with: the VERP envelope sender, the DSN
parameters when the server offers DSN, and the token in the Message-ID and
the X-Postwick-Token header, for a single send and a batch."""

import json
import re

from fixtures.send import config_text, sent_log

EHLO_DSN = "250-fake.test\r\n250-8BITMIME\r\n250-DSN\r\n250 AUTH PLAIN"


def send(postwick, fake, *extra, **config):
    postwick.write_config(config_text(fake.port, host="127.0.0.1", **config))
    return postwick.run("send", "--to", "a@x.test", "--cc", "b@x.test", "-s", "Report",
                        "-b", "hello", *extra)


def envelope(fake):
    return [line for line in fake.lines if line.split(":")[0] in ("MAIL FROM", "RCPT TO")]


def headers(fake):
    return fake.data.split(b"\r\n\r\n", 1)[0].decode()


def test_a_server_offering_dsn_gets_verp_ret_envid_and_notify(postwick, fake_smtp):
    fake = fake_smtp(EHLO=EHLO_DSN)
    result = send(postwick, fake, bounce_address="bounces@example.test")
    assert result.returncode == 0, result.stdout
    [entry] = sent_log(postwick)
    token = entry["tracking_token"]
    assert envelope(fake) == [
        f"MAIL FROM:<bounces+{token}@example.test> BODY=8BITMIME RET=HDRS ENVID={token}",
        "RCPT TO:<a@x.test> NOTIFY=FAILURE,DELAY",
        "RCPT TO:<b@x.test> NOTIFY=FAILURE,DELAY",
    ]
    assert re.search(rf"\r\nMessage-ID: <{token}@[^>]+>\r\nX-Postwick-Token: {token}\r\n",
                     headers(fake) + "\r\n")


def test_without_dsn_or_with_dsn_off_the_envelope_has_no_dsn_parameters(postwick, fake_smtp):
    plain = fake_smtp()
    assert send(postwick, plain, bounce_address="bounces@example.test",
                bounce_separator="-").returncode == 0
    token = sent_log(postwick)[-1]["tracking_token"]
    assert envelope(plain) == [f"MAIL FROM:<bounces-{token}@example.test> BODY=8BITMIME",
                               "RCPT TO:<a@x.test>", "RCPT TO:<b@x.test>"]
    off = fake_smtp(EHLO=EHLO_DSN)
    assert send(postwick, off, bounce_address="bounces@example.test", dsn=False).returncode == 0
    token = sent_log(postwick)[-1]["tracking_token"]
    assert envelope(off)[0] == f"MAIL FROM:<bounces+{token}@example.test> BODY=8BITMIME"
    assert "NOTIFY" not in " ".join(envelope(off))
    assert json.loads(postwick.config_path.read_text())["dsn"] is False


def test_without_bounce_address_the_sender_stays_and_no_header_is_added(postwick, fake_smtp):
    fake = fake_smtp(EHLO=EHLO_DSN)
    assert send(postwick, fake).returncode == 0
    token = sent_log(postwick)[-1]["tracking_token"]
    mail = envelope(fake)[0]
    assert mail.startswith("MAIL FROM:<me@example.test>") and f"ENVID={token}" in mail
    assert f"Message-ID: <{token}@" in headers(fake)
    assert "X-Postwick-Token" not in headers(fake)


def test_a_dry_run_shows_the_envelope_sender_on_standard_error(postwick, fake_smtp):
    fake = fake_smtp()
    result = send(postwick, fake, "--dry-run", bounce_address="bounces@example.test")
    assert result.returncode == 0
    [line] = result.stderr.decode().splitlines()
    match = re.fullmatch(r"Envelope sender: bounces\+([0-9a-f]{32})@example\.test", line)
    assert match, line
    assert f"X-Postwick-Token: {match.group(1)}\r\n".encode() in result.stdout
    assert fake.lines == []


def test_a_batch_carries_each_rows_token(postwick, fake_smtp):
    fake = fake_smtp(EHLO=EHLO_DSN)
    postwick.write_config(config_text(fake.port, host="127.0.0.1",
                                      bounce_address="bounces@example.test"))
    (postwick.home / "list.csv").write_text("email,name\nann@x.test,Ann\n")
    result = postwick.run("send", "--recipients", "list.csv", "-s", "Hi {{.name}}", "-b", "x",
                          "--yes")
    assert result.returncode == 0, result.stdout
    [entry] = sent_log(postwick)
    token = entry["tracking_token"]
    assert envelope(fake) == [
        f"MAIL FROM:<bounces+{token}@example.test> BODY=8BITMIME RET=HDRS ENVID={token}",
        "RCPT TO:<ann@x.test> NOTIFY=FAILURE,DELAY"]
