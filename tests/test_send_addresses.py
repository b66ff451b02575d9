"""Addresses are checked before anything is sent: lists split at commas outside
quotes and angle brackets, display forms reaching the server as the bare
mailbox with the header kept, and bad items refused with no connection made,
through the send command, a batch and the HTTP service."""

import json
import re
import socket
import urllib.parse

import pytest

from fixtures.send import SENDER, config_text, parse_message, sent_log


@pytest.fixture
def listener(postwick):
    """A configuration whose SMTP server is a bare listening socket: a
    connection attempt, even one closed at once, stays queued for accept()."""
    sock = socket.create_server(("127.0.0.1", 0))
    sock.setblocking(False)
    postwick.write_config(config_text(sock.getsockname()[1], host="127.0.0.1"))
    yield sock
    sock.close()


def assert_no_connection(sock):
    with pytest.raises(BlockingIOError):
        sock.accept()


@pytest.fixture
def smtp(postwick, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port))
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    return server


def test_display_forms_reach_the_envelope_bare_and_the_header_as_given(postwick, smtp):
    result = postwick.run(
        "send", "-t", 'Ann <ann@example.com>, "Doe, Bo" <BO@example.com>,',
        "--cc", "Zoë <zoe@example.com>", "--bcc", "Audit <audit@example.com>",
        "--reply-to", "Desk <desk@example.com>", "-b", "hi")
    out = result.stdout.decode()
    assert result.returncode == 0, out
    [received] = smtp.messages
    assert received.rcpt_tos == ["ann@example.com", "BO@example.com", "zoe@example.com",
                                 "audit@example.com"]
    assert received.mail_from == SENDER
    # The trailing comma leaves no empty piece behind.
    assert b'\r\nTo: Ann <ann@example.com>, "Doe, Bo" <BO@example.com>\r\n' in received.data
    assert b"\r\nCc: =?UTF-8?B?Wm/Dqw==?= <zoe@example.com>\r\n" in received.data
    assert b"\r\nReply-To: Desk <desk@example.com>\r\n" in received.data
    assert b"audit@" not in received.data
    message = parse_message(received)
    assert message["Cc"] == "Zoë <zoe@example.com>"
    assert re.search(r'^To: +Ann <ann@example.com>, "Doe, Bo" <BO@example.com>$', out, re.M), out
    [entry] = sent_log(postwick)
    assert entry["to"] == ["Ann <ann@example.com>", '"Doe, Bo" <BO@example.com>']


def test_utf8_mailboxes_and_address_literals_are_accepted(postwick, smtp):
    result = postwick.run("send", "-t", "zoë@exämple.de, root@[127.0.0.1], x@[IPv6:::1]",
                          "-b", "hi")
    assert result.returncode == 0, result.stdout.decode()
    [received] = smtp.messages
    # The domain goes in its ASCII form (IDNA A-labels); the local part as given.
    assert received.rcpt_tos == ["zoë@xn--exmple-cua.de", "root@[127.0.0.1]", "x@[IPv6:::1]"]


@pytest.mark.parametrize("args, line", [
    (["-t", ""], "Error: --to is required"),
    (["-t", " , ,"], "Error: --to is required"),
    (["-t", "notanaddress"], 'Error: invalid address "notanaddress"'),
    (["-t", "ok@x.test, ann example@x.com"], 'Error: invalid address "ann example@x.com"'),
    (["-t", "a@x.test> NOTIFY=NEVER"], 'Error: invalid address "a@x.test> NOTIFY=NEVER"'),
    (["-t", "<a@x.test> NOTIFY=NEVER"], 'Error: invalid address "<a@x.test> NOTIFY=NEVER"'),
    (["-t", "a@x.test\r\nRCPT TO:<b@y.test>"],
     'Error: invalid address "a@x.test\\r\\nRCPT TO:<b@y.test>"'),
    (["-t", "a@x.test", "--cc", "a\x01@x.test"], 'Error: invalid address "a\\x01@x.test"'),
    (["-t", "a@x.test", "--bcc", "b@y.test>"], 'Error: invalid address "b@y.test>"'),
    (["-t", "a@x.test", "--reply-to", "desk"], 'Error: invalid address "desk"'),
    (["-t", "a@x.test", "--from-domain", "bad domain"],
     'Error: invalid address "me@bad domain"'),
])
def test_bad_addresses_end_the_command_before_any_connection(postwick, listener, args, line):
    (postwick.home / "a.txt").write_text("x")
    result = postwick.run("send", *args, "-b", "hi", "-f", "a.txt")
    assert result.returncode == 1
    out = result.stdout.decode()
    assert out.splitlines()[0] == line, out
    assert_no_connection(listener)
    assert sent_log(postwick) is None


def test_a_bad_configured_sender_is_refused(postwick, listener):
    config = json.loads(postwick.config_path.read_text())
    postwick.write_config(json.dumps({**config, "from": "Me <me@example.test>"}))
    result = postwick.run("send", "-t", "a@x.test", "-b", "hi")
    assert (result.returncode, result.stdout.decode()) == (
        1, 'Error: invalid address "Me <me@example.test>"\n')
    assert_no_connection(listener)


def test_batch_rows_with_bad_addresses_are_invalid_and_keys_ignore_case(postwick, smtp):
    path = postwick.home / "list.csv"
    path.write_text('email,name\n'
                    '"""Doe, Ann"" <ann@x.test>",A\n'
                    'ANN@X.TEST,again\n'
                    '"b@x.test, c@x.test",two\n'
                    'd@x.test> NOTIFY=NEVER,injected\n'
                    'ann example@x.com,blank\n'
                    'e@x.test,E\n')
    result = postwick.run("send", "--recipients", str(path), "-s", "Hi {{.name}}", "-b", "x")
    out = result.stdout.decode()
    assert result.returncode == 1, out
    assert [m.rcpt_tos for m in smtp.messages] == [["ann@x.test"], ["e@x.test"]]
    assert b'\r\nTo: "Doe, Ann" <ann@x.test>\r\n' in smtp.messages[0].data
    listed = out[out.index("Rows not sent:\n"):].splitlines()[1:]
    assert [re.split(r"\s{2,}", line.strip()) for line in listed] == [
        ["Row 3", "ANN@X.TEST", "skipped: duplicate of row 2"],
        ["Row 4", "b@x.test, c@x.test",
         'skipped: more than one address in "b@x.test, c@x.test"'],
        ["Row 5", "d@x.test> NOTIFY=NEVER", 'skipped: invalid address "d@x.test> NOTIFY=NEVER"'],
        ["Row 6", "ann example@x.com", 'skipped: invalid address "ann example@x.com"'],
    ]


def test_a_batch_with_a_bad_copy_address_sends_nothing(postwick, smtp):
    path = postwick.home / "list.csv"
    path.write_text("email\na@x.test\n")
    result = postwick.run("send", "--recipients", str(path), "--cc", "boss", "-b", "x")
    assert (result.returncode, result.stdout.decode()) == (1, 'Error: invalid address "boss"\n')
    assert smtp.messages == [] and sent_log(postwick) is None


def post(server, to):
    body = urllib.parse.urlencode({"to": to, "body": "hi"}).encode()
    answer = server.request("POST", "/api/send", body=body,
                            headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert answer.status == 200
    return json.loads(answer.body)


def test_the_service_checks_to_before_the_rate_limit(postwick, serve, smtp):
    config = json.loads(postwick.config_path.read_text())
    postwick.write_config(json.dumps({**config, "max_sends_per_hour": 1}))
    server = serve()
    assert post(server, "") == {"error": "to is required"}
    assert post(server, " , ") == {"error": "to is required"}
    assert post(server, "notanaddress") == {"error": 'invalid address "notanaddress"'}
    assert post(server, "a@x.test\r\nRCPT TO:<b@y.test>") == {
        "error": 'invalid address "a@x.test\\r\\nRCPT TO:<b@y.test>"'}
    assert smtp.messages == [] and sent_log(postwick) is None
    # None of the refusals used up the one send of the hour; the empty piece is dropped.
    assert post(server, "Ann <ann@x.test>, , b@y.test") == {
        "ok": True, "to": "Ann <ann@x.test>, b@y.test"}
    [received] = smtp.messages
    assert received.rcpt_tos == ["ann@x.test", "b@y.test"]
    assert b"\r\nTo: Ann <ann@x.test>, b@y.test\r\n" in received.data
