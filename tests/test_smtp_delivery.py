"""Delivery to a real SMTP server (aiosmtpd) on loopback: STARTTLS with AUTH
PLAIN, certificate checks, and messages of every form checked with Python's
own e-mail parser."""

import email
import email.policy
import email.utils

import pytest

from fixtures.smtp import PASSWORD, USER

TO = ["ann@x.test", "bob@y.test"]
BCC = "hidden@z.test"


def flags(server, **extra):
    base = {"host": "localhost", "port": server.port, "user": USER, "password": PASSWORD,
            "config-from": "me@example.test", "to": TO, "bcc": BCC, "subject": "Report"}
    return {**base, **extra}


def trust(certs, ca=None):
    return {"SSL_CERT_FILE": ca or certs.ca}


def deliver(mail_probe, server, certs, files=(), ca=None, **extra):
    result = mail_probe(flags(server, **extra), files=files, env=trust(certs, ca))
    return result.returncode, result.stdout.decode().rstrip("\n")


def parse(received):
    return email.message_from_bytes(received.data, policy=email.policy.default)


@pytest.fixture
def files(tmp_path):
    made = []
    for name, content in (("data.bin", bytes(range(256)) * 40 + b"\x00\r\n.\n"),
                          ("notes.txt", b".starts with a dot\nand bare LF\n"),
                          ("empty", b"")):
        path = tmp_path / name
        path.write_bytes(content)
        made.append((path, content))
    return made


# The types of the three files by the system's media type table.
ATTACHED = ["application/octet-stream", "text/plain", "application/octet-stream"]


@pytest.mark.parametrize("body, html, attach, shape", [
    ("Hello\n.dot line\nbye", "", False, ["text/plain"]),
    ("", "<p>Hi</p>", False, ["text/html"]),
    ("", "", False, ["text/plain"]),
    ("plain text", "<p>html</p>", False,
     ["multipart/alternative", "text/plain", "text/html"]),
    ("plain text", "<p>html</p>", True,
     ["multipart/mixed", "multipart/alternative", "text/plain", "text/html", *ATTACHED]),
    ("", "", True, ["multipart/mixed", *ATTACHED]),
    ("only plain", "", True, ["multipart/mixed", "text/plain", *ATTACHED]),
])
def test_every_form_arrives_intact_over_starttls(mail_probe, smtp_server, tls_certs, files,
                                                 body, html, attach, shape):
    server = smtp_server(tls="starttls")
    attached = files if attach else []
    code, out = deliver(mail_probe, server, tls_certs, files=[(p, None) for p, _ in attached],
                        body=body, html=html)
    assert (code, out) == (0, "sent")
    [received] = server.messages
    assert received.tls and received.login == (USER, PASSWORD)
    assert received.mail_from == "me@example.test"
    assert received.rcpt_tos == TO + [BCC]
    # SMTPUTF8 only for an address that needs it.
    assert "BODY=8BITMIME" in received.mail_options and "SMTPUTF8" not in received.mail_options

    message = parse(received)
    assert message["From"] == "me@example.test"
    assert message["To"] == ", ".join(TO)
    assert message["Subject"] == "Report"
    assert BCC.encode() not in received.data
    assert email.utils.parsedate_to_datetime(message["Date"]) is not None
    assert message["Message-ID"].endswith("@example.test>")
    assert [part.get_content_type() for part in message.walk()] == shape
    # The data stage ends a message that does not end in a line break with one.
    texts = {p.get_content_type(): p.get_content().replace("\r\n", "\n") for p in message.walk()
             if p.get_content_maintype() == "text" and not p.get_content_disposition()}
    if not attach and not (body and html):
        texts = {kind: text.removesuffix("\n") for kind, text in texts.items()}
    if body:
        assert texts["text/plain"] == body
    if html:
        assert texts["text/html"] == html
    attachments = [(p.get_filename(), p.get_payload(decode=True)) for p in message.walk()
                   if p.get_content_disposition() == "attachment"]
    assert attachments == [(path.name, content) for path, content in attached]


def test_encoded_names_decode_back(mail_probe, smtp_server, tls_certs, tmp_path):
    server = smtp_server(tls="starttls")
    path = tmp_path / "upload-1234.tmp"
    path.write_bytes(b"%PDF-1.4 fake")
    subject = "Grüße aus Köln — " + "ü" * 40
    code, out = deliver(mail_probe, server, tls_certs, files=[(path, 'Résumé "final".pdf')],
                        subject=subject, **{"sender-name": "Zoë, Jane"}, body="x")
    assert (code, out) == (0, "sent")
    message = parse(server.messages[0])
    assert message["Subject"] == subject
    assert message["From"].addresses[0].display_name == "Zoë, Jane"
    assert message["From"].addresses[0].addr_spec == "me@example.test"
    [attachment] = message.iter_attachments()
    assert attachment.get_filename() == 'Résumé "final".pdf'
    assert attachment.get_content() == b"%PDF-1.4 fake"
    assert all(len(line) <= 998 for line in server.messages[0].data.split(b"\r\n"))


def test_sender_name_with_specials_stays_one_address(mail_probe, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    code, _ = deliver(mail_probe, server, tls_certs, **{"sender-name": "Doe, Jane"})
    assert code == 0
    addresses = parse(server.messages[0])["From"].addresses
    assert [(a.display_name, a.addr_spec) for a in addresses] == [("Doe, Jane", "me@example.test")]


def test_request_sender_overrides_the_configured_one(mail_probe, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    code, _ = deliver(mail_probe, server, tls_certs, **{"from": "other@custom.test"})
    assert code == 0
    assert server.messages[0].mail_from == "other@custom.test"
    assert parse(server.messages[0])["From"] == "other@custom.test"


def test_ip_literal_is_checked_against_the_certificate_address(mail_probe, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    assert deliver(mail_probe, server, tls_certs, host="127.0.0.1") == (0, "sent")


@pytest.mark.parametrize("host, other_cert, unknown, error", [
    ("localhost", False, True, "unable to get local issuer certificate"),
    ("localhost", True, False, "hostname mismatch"),
    ("127.0.0.1", True, False, "IP address mismatch"),
])
def test_certificate_failures(mail_probe, smtp_server, tls_certs, host, other_cert, unknown,
                              error):
    server = smtp_server(tls="starttls", other_cert=other_cert)
    ca = tls_certs.unknown_ca if unknown else None
    assert deliver(mail_probe, server, tls_certs, ca=ca, host=host) == (
        1, f"STARTTLS: certificate verification failed: {error}")
    assert server.logins == [] and server.messages == []


def test_refused_credentials_end_with_quit(mail_probe, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    code, out = deliver(mail_probe, server, tls_certs, password="wrong")
    assert (code, out) == (1, "auth: 535 5.7.8 Authentication credentials invalid")
    assert server.logins == [(USER, "wrong")] and server.quits == 1


@pytest.mark.parametrize("exclude, used", [
    (["PLAIN"], "LOGIN"),
    (["LOGIN"], "PLAIN"),
    ([], "PLAIN"),
])
def test_login_only_where_plain_is_not_offered(mail_probe, smtp_server, tls_certs, exclude, used):
    server = smtp_server(tls="starttls", auth_exclude=exclude)
    assert deliver(mail_probe, server, tls_certs) == (0, "sent")
    assert server.mechanisms == [used]
    [received] = server.messages
    assert received.login == (USER, PASSWORD)


def test_refused_login_ends_with_quit(mail_probe, smtp_server, tls_certs):
    server = smtp_server(tls="starttls", auth_exclude=["PLAIN"])
    code, out = deliver(mail_probe, server, tls_certs, password="wrong")
    assert (code, out) == (1, "auth: 535 5.7.8 Authentication credentials invalid")
    assert server.mechanisms == ["LOGIN"] and server.quits == 1 and server.messages == []


def test_plain_text_credentials_go_to_a_local_server(mail_probe, smtp_server, tls_certs):
    server = smtp_server(tls=None, auth_require_tls=False)
    assert deliver(mail_probe, server, tls_certs, host="127.0.0.1") == (0, "sent")
    [received] = server.messages
    assert not received.tls and received.login == (USER, PASSWORD)


def test_composition_errors_send_nothing(mail_probe, smtp_server, tls_certs, tmp_path):
    server = smtp_server(tls="starttls")
    small = tmp_path / "small"
    small.write_bytes(b"x" * 2048)
    cases = [
        ({"subject": "x\r\nBcc: victim@evil.test"}, [],
         "invalid subject: contains a line break or NUL byte"),
        ({"max-size": "1K"}, [(small, None)], "file small (2.0 KiB) exceeds max size 1.0 KiB"),
        ({}, [(tmp_path / "missing", None)],
         f"stat {tmp_path / 'missing'}: No such file or directory"),
        ({}, [(tmp_path, None)], f"reading {tmp_path}: Is a directory"),
        # Every file is checked before the first command, not only the first one.
        ({}, [(small, None), ("/dev/null", None)], "reading /dev/null: not a regular file"),
    ]
    for extra, attached, error in cases:
        assert deliver(mail_probe, server, tls_certs, files=attached, **extra) == (1, error)
    assert server.logins == [] and server.messages == []


def test_one_session_carries_several_messages(mail_probe, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    assert deliver(mail_probe, server, tls_certs, messages="3", body="again") == (0, "sent")
    assert len(server.messages) == 3
    assert len({received.peer for received in server.messages}) == 1  # one connection
    for received in server.messages:
        assert received.tls and received.login == (USER, PASSWORD)
        assert received.rcpt_tos == TO + [BCC]
        assert parse(received).get_content().rstrip("\r\n") == "again"


def test_a_read_failure_midway_ends_the_data_without_the_final_dot(mail_probe, smtp_server,
                                                                 tls_certs, tmp_path):
    # The file grows after its check, once the envelope is under way: the data
    # is cut off after the first megabytes and the server keeps nothing.
    data = tmp_path / "data.bin"
    data.write_bytes(b"\xab" * (3 << 20))

    def grow(_address):
        with open(data, "ab") as out:
            out.write(b"more")

    server = smtp_server(tls="starttls", on_rcpt=grow)
    code, out = deliver(mail_probe, server, tls_certs, files=[(data, None)])
    assert (code, out) == (1, f"reading {data}: file grew while it was being read")
    assert server.logins == [(USER, PASSWORD)]
    assert server.messages == []
