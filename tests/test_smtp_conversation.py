"""The conversation at its edges, end to end against the scriptable server of
fixtures/pipelining_smtp.py: a refused BDAT chunk ends the message (no byte of
it can be read as commands), SIZE on MAIL and the refusal of a message over
the server's limit, servers without AUTH, SMTPUTF8 and IDNA in the envelope,
QUIT and the EHLO name."""

import email
import email.policy
import json
import re

import pytest

from fixtures.pipelining_smtp import BOTH, OFFERS
from fixtures.send import config_text, ehlo_name, parse_message, sent_log, text_of

FAST_RETRY = {"POSTWICK_TEST_RETRY_MS": "20"}
REFUSAL = "552 5.3.4 Message size exceeds maximum permitted"

# A body of SMTP command lines, several BDAT chunks long: a server that took
# a chunk after a refusal for commands would accept a message to injected@.
INJECTION = ("MAIL FROM:<evil@x.test>\r\nRCPT TO:<injected@localhost>\r\nDATA\r\n"
             "Subject: injected\r\n\r\nhi\r\n.\r\n") * 40_000


@pytest.fixture
def server_for(postwick, pipelining_smtp):
    def start(extensions=BOTH, offers=OFFERS, signed_in=True, config=None, **hooks):
        server = pipelining_smtp(extensions, offers, **hooks)
        credentials = {} if signed_in else {"user": "", "password": ""}
        postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=-1,
                                          **credentials, **(config or {})))
        return server
    return start


def run_batch(postwick, names, *args, body="Dear {{.name}}"):
    path = postwick.home / "list.csv"
    path.write_text("email,name\n" + "".join(f"r{i}@x.test,{name}\n"
                                             for i, name in enumerate(names)))
    body_file = postwick.home / "body.txt"
    body_file.write_text(body)
    return postwick.run("send", "--recipients", str(path), "--subject", "Hi",
                        "--body-file", str(body_file), "--json", *args, env=FAST_RETRY)


def records(postwick):
    return {r["to"][0]: r for r in sent_log(postwick) or []}


def mail_lines(server):
    return [c for c in server.commands if c.upper().startswith("MAIL FROM:")]


@pytest.mark.parametrize("extensions, offers, signed_in", [
    (BOTH, OFFERS, True),
    (("CHUNKING",), OFFERS, True),
    ((*BOTH, "SIZE 100000000", "SMTPUTF8"), OFFERS, True),
    (BOTH, (), False),
], ids=["pipelining", "chunking-alone", "size-smtputf8", "no-8bitmime-no-auth"])
def test_a_refused_chunk_ends_its_message_and_nothing_of_it_becomes_commands(
        postwick, server_for, extensions, offers, signed_in):
    refused = []

    def on_chunk(number, size):
        if not refused:
            refused.append(size)
            return REFUSAL
        return None

    server = server_for(extensions, offers, signed_in, on_chunk=on_chunk)
    result = run_batch(postwick, ["A", "B", "C"], body=INJECTION + "{{.name}}")
    assert result.returncode == 1, result.stdout
    after = bytes(server.after_refusal[1])
    # The next message's transaction, after RSET: no more of the refused one.
    assert after.startswith(b"RSET\r\nMAIL FROM:<"), after[:200]
    assert b"injected" not in after.split(b"BDAT", 1)[0]
    assert all(m.rcpt_tos != ["injected@localhost"] for m in server.messages)
    assert sorted(m.rcpt_tos[0] for m in server.messages) == ["r1@x.test", "r2@x.test"]
    # Their bodies arrived whole.
    assert all(m.data.endswith(b"\r\n\r\n" + INJECTION.encode() + name + b"\r\n")
               for m, name in zip(server.messages, (b"B", b"C")))
    # One attempt per row, and the refusal is the row's outcome.
    assert len(mail_lines(server)) == 3
    found = records(postwick)
    assert found["r0@x.test"]["status"] == "failed"
    assert found["r0@x.test"]["error"] == "data: " + REFUSAL
    totals = json.loads(result.stdout.splitlines()[-1])
    assert (totals["sent"], totals["failed"], totals["deferred"]) == (2, 1, 0)


def test_a_refused_last_chunk_leaves_only_quit(postwick, server_for):
    server = server_for(on_chunk=lambda number, size: REFUSAL if number == 2 else None)
    result = run_batch(postwick, ["A"], body=INJECTION)
    assert result.returncode == 1, result.stdout
    assert bytes(server.after_refusal[1]) == b"QUIT\r\n"
    assert server.messages == [] and len(mail_lines(server)) == 1


def test_a_chunk_closed_with_421_is_sent_again_on_a_new_connection(postwick, server_for):
    closed = []

    def on_chunk(number, size):
        if not closed:
            closed.append(number)
            return "421 4.3.2 Shutting down"
        return None

    server = server_for(on_chunk=on_chunk)
    result = run_batch(postwick, ["A"], body=INJECTION)
    assert result.returncode == 0, result.stdout
    assert [m.connection for m in server.messages] == [2]
    assert server.messages[0].rcpt_tos == ["r0@x.test"]


@pytest.mark.parametrize("extensions", [(*BOTH, "SIZE 1048576"), ("PIPELINING", "SIZE 1048576")],
                         ids=["bdat", "data"])
def test_size_carries_the_wire_size_and_a_row_over_the_limit_fails_before_mail(
        postwick, server_for, extensions):
    server = server_for(extensions)
    # Bare LFs in the body: the declared size counts them as CR LF.
    result = run_batch(postwick, ["A", "x" * 2_000_000, "C"], body="line\nline\n{{.name}}")
    assert result.returncode == 1, result.stdout
    found = records(postwick)
    assert re.fullmatch(r"the message is 2\.0 MiB; the server takes at most 1\.0 MiB",
                        found["r1@x.test"]["error"]), found["r1@x.test"]["error"]
    assert sorted(m.rcpt_tos[0] for m in server.messages) == ["r0@x.test", "r2@x.test"]
    lines = mail_lines(server)
    assert len(lines) == 2
    for line, message in zip(lines, server.messages):
        assert f" SIZE={len(message.data)}" in line, line


def test_a_single_send_over_the_limit_is_refused_before_mail(postwick, server_for):
    server = server_for(("SIZE 1048576",))
    big = postwick.home / "big.bin"
    big.write_bytes(b"\x00" * (3 << 20))
    result = postwick.run("send", "--to", "a@x.test", "-b", "x", "--file", str(big))
    assert result.returncode == 1
    assert re.fullmatch(rb"Error: the message is 4\.1 MiB; the server takes at most 1\.0 MiB\n",
                        result.stdout), result.stdout
    assert mail_lines(server) == []
    assert sent_log(postwick)[0]["status"] == "failed"

    # Within the limit: the exact size, and QUIT after the verdict.
    result = postwick.run("send", "--to", "a@x.test", "-b", "small\nbody")
    assert result.returncode == 0, result.stdout
    [message] = server.messages
    assert mail_lines(server)[0].endswith(f" SIZE={len(message.data)} BODY=8BITMIME")
    assert server.commands[-1] == "QUIT" and server.quits == 2


@pytest.mark.parametrize("offers", [("8BITMIME",), OFFERS], ids=["no-auth", "auth-offered"])
def test_no_credentials_send_without_auth(postwick, server_for, offers):
    server = server_for((), offers, signed_in=False)
    result = postwick.run("send", "--to", "a@x.test", "-b", "x")
    assert result.returncode == 0, result.stdout
    assert not [c for c in server.commands if c.upper().startswith("AUTH")]
    assert len(server.messages) == 1


def test_credentials_for_a_server_without_auth_are_an_error(postwick, server_for):
    server = server_for((), ("8BITMIME",))
    result = postwick.run("send", "--to", "a@x.test", "-b", "x")
    assert result.returncode == 1
    assert result.stdout == (b"Error: the server offers no sign-in (AUTH); leave the user name "
                             b"and password empty to send without one\n")
    assert mail_lines(server) == [] and server.commands[-1] == "QUIT"

    result = run_batch(postwick, ["A"])
    assert result.returncode == 1
    assert mail_lines(server) == []


@pytest.mark.parametrize("config, name", [({}, None), ({"helo_name": "mx.example.org"},
                                                        "mx.example.org")],
                         ids=["machine-name", "helo_name"])
def test_ehlo_names_the_machine_and_every_session_ends_with_quit(postwick, server_for, config,
                                                                 name):
    server = server_for(config=config)
    assert postwick.run("send", "--to", "a@x.test", "-b", "x").returncode == 0
    assert run_batch(postwick, ["A", "B"]).returncode == 0
    assert server.ehlo == [name or ehlo_name()] * 2
    assert server.quits == 2 and server.connections == 2


def test_a_certificate_that_fails_its_check_stops_a_batch_for_good(postwick, smtp_server,
                                                                   tls_certs):
    server = smtp_server(tls="starttls", other_cert=True)
    postwick.write_config(config_text(server.port, host="localhost", max_sends_per_hour=-1))
    path = postwick.home / "list.csv"
    path.write_text("email\nr0@x.test\n")
    result = postwick.run("send", "--recipients", str(path), "-s", "Hi", "-b", "x",
                          env={"SSL_CERT_FILE": tls_certs.ca, **FAST_RETRY})
    # Trying again later would meet the same certificate: status 1, not 75.
    assert result.returncode == 1, result.stdout
    assert b"certificate verification failed: hostname mismatch" in result.stdout
    assert server.messages == []


BODIES = {
    "ascii": ("Plain ASCII\nsecond line\n", None, None),
    "8bit": ("Grüße, Zoë\nzweite Zeile: 3 €\n", "8bit", "quoted-printable"),
    "line-998": ("a" * 998 + "\nshort\n", None, None),
    "line-999": ("a" * 999 + "\nshort\n", "quoted-printable", "quoted-printable"),
    "line-5000": ("b c " * 1250 + "\n", "quoted-printable", "quoted-printable"),
    "dots-at-soft-breaks": ("." * 2000 + "\n.\n", "quoted-printable", "quoted-printable"),
    "8bit-long": ("é" * 600 + "\n", "quoted-printable", "quoted-printable"),
}


@pytest.mark.parametrize("eight_bit_mime", [True, False], ids=["8bitmime", "no-8bitmime"])
@pytest.mark.parametrize("name", list(BODIES))
def test_text_parts_travel_in_a_form_the_server_takes_and_decode_exactly(
        postwick, server_for, name, eight_bit_mime):
    body, with_8bit, without_8bit = BODIES[name]
    offers = OFFERS if eight_bit_mime else ("AUTH PLAIN LOGIN",)
    server = server_for((), offers)
    (postwick.home / "body.txt").write_text(body)
    result = postwick.run("send", "--to", "a@x.test", "-s", "Hi", "--body-file", "body.txt")
    assert result.returncode == 0, result.stdout
    [received] = server.messages
    message = parse_message(received)
    expected = with_8bit if eight_bit_mime else without_8bit
    assert message["Content-Transfer-Encoding"] == expected
    assert text_of(message) == body
    assert all(len(line) <= 998 for line in received.data.split(b"\r\n"))
    mail = mail_lines(server)[0]
    assert ("BODY=8BITMIME" in mail) == eight_bit_mime
    if not eight_bit_mime:
        assert all(byte < 0x80 for byte in received.data)


def test_a_batch_to_a_server_without_8bitmime_sends_quoted_printable(postwick, server_for):
    server = server_for(BOTH, ("AUTH PLAIN LOGIN",))
    html = "<p>" + "Grüße " * 2000 + "</p>"
    (postwick.home / "page.html").write_text(html)
    result = run_batch(postwick, ["Zoë"], "--html-file", "page.html", body="Liebe {{.name}}\n")
    assert result.returncode == 0, result.stdout
    [received] = server.messages
    assert all(byte < 0x80 for byte in received.data)
    plain, rich = parse_message(received).get_payload()
    assert text_of(plain) == "Liebe Zoë\n"
    assert rich["Content-Transfer-Encoding"] == "quoted-printable"
    assert html.removesuffix("</p>") in rich.get_content()


def test_long_header_lines_fold_at_78(postwick, server_for):
    server = server_for(())
    subject = " ".join(["word"] * 60)
    to = ",".join(f"reader{i}@example.test" for i in range(12))
    result = postwick.run("send", "--to", to, "-s", subject, "-b", "x")
    assert result.returncode == 0, result.stdout
    [received] = server.messages
    head = received.data.split(b"\r\n\r\n", 1)[0]
    for line in head.split(b"\r\n"):
        if not line.startswith((b"Content-Type: multipart", b"Message-ID")):
            assert len(line) <= 78, line
    message = parse_message(received)
    assert message["Subject"] == subject
    assert message["To"].addresses[11].addr_spec == "reader11@example.test"


def test_a_dry_run_writes_what_an_8bitmime_server_gets_with_crlf(postwick, server_for):
    server_for()
    (postwick.home / "body.txt").write_text("Grüße\nzwei\n" + "x" * 1200 + "\n")
    result = postwick.run("send", "--to", "a@x.test", "-s", "Hi", "--body-file", "body.txt",
                          "--dry-run")
    assert result.returncode == 0, result.stderr
    assert b"\n" not in result.stdout.replace(b"\r\n", b"")
    assert result.stdout.endswith(b"\r\n")
    message = email.message_from_bytes(result.stdout, policy=email.policy.default)
    assert message["Content-Transfer-Encoding"] == "quoted-printable"
    assert text_of(message) == "Grüße\nzwei\n" + "x" * 1200 + "\n"


def test_a_non_ascii_domain_goes_in_its_ascii_form(postwick, server_for):
    server = server_for((), (*OFFERS, "SMTPUTF8"))
    result = postwick.run("send", "--to", "Zoë <zoe@exämple.de>", "-s", "Hi", "-b", "x")
    assert result.returncode == 0, result.stdout
    assert "RCPT TO:<zoe@xn--exmple-cua.de>" in server.commands
    # No address needs SMTPUTF8, so none is declared and the headers stay ASCII.
    assert "SMTPUTF8" not in mail_lines(server)[0]
    [received] = server.messages
    assert received.rcpt_tos == ["zoe@xn--exmple-cua.de"]
    head = received.data.split(b"\r\n\r\n", 1)[0]
    assert all(byte < 0x80 for byte in head)
    assert parse_message(received)["To"].addresses[0].addr_spec == "zoe@xn--exmple-cua.de"


def test_a_non_ascii_local_part_needs_smtputf8(postwick, server_for):
    server = server_for((), (*OFFERS, "SMTPUTF8"))
    result = postwick.run("send", "--to", "zoë@exämple.de", "-s", "Hi", "-b", "x")
    assert result.returncode == 0, result.stdout
    assert mail_lines(server)[0].endswith(" SMTPUTF8")
    assert "RCPT TO:<zoë@xn--exmple-cua.de>" in server.commands
    [received] = server.messages
    assert "To: zoë@exämple.de\r\n".encode() in received.data

    server = server_for((), OFFERS)
    result = postwick.run("send", "--to", "zoë@exämple.de", "-s", "Hi", "-b", "x")
    assert result.returncode == 1
    assert result.stdout.decode() == ("Error: the server does not accept the non-ASCII address "
                                      "zoë@xn--exmple-cua.de (no SMTPUTF8)\n")
    assert mail_lines(server) == []


def test_a_batch_row_that_needs_smtputf8_fails_alone(postwick, server_for):
    server = server_for()
    path = postwick.home / "list.csv"
    path.write_text("email\nr0@x.test\nzoë@x.test\nr2@x.test\n")
    result = postwick.run("send", "--recipients", str(path), "-s", "Hi", "-b", "x", "--json",
                          env=FAST_RETRY)
    assert result.returncode == 1, result.stdout
    assert sorted(m.rcpt_tos[0] for m in server.messages) == ["r0@x.test", "r2@x.test"]
    assert records(postwick)["zoë@x.test"]["error"] == (
        "the server does not accept the non-ASCII address zoë@x.test (no SMTPUTF8)")
    assert len(mail_lines(server)) == 2
