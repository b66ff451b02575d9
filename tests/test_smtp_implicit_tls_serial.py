"""Implicit TLS on port 465. Binding 465 needs root (CI has it); the tests in
this file run alone, since they share that port."""

import email
import email.policy
import os
import socket
import threading

import pytest

from fixtures.smtp import PASSWORD, USER

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="binding port 465 needs root")

FLAGS = {"host": "localhost", "port": 465, "user": USER, "password": PASSWORD,
         "config-from": "me@example.test", "to": "ann@x.test", "bcc": "bob@y.test",
         "subject": "Over 465", "body": "plain", "html": "<p>html</p>"}


def test_delivery_over_implicit_tls(mail_probe, smtp_server, tls_certs, tmp_path):
    # aiosmtpd only knows about TLS from STARTTLS; over implicit TLS it must
    # be told not to require it for AUTH.
    server = smtp_server(tls="implicit", port=465, auth_require_tls=False)
    attachment = tmp_path / "a.bin"
    attachment.write_bytes(os.urandom(100_000))
    result = mail_probe(FLAGS, files=[(attachment, None)], env={"SSL_CERT_FILE": tls_certs.ca})
    assert (result.returncode, result.stdout) == (0, b"sent\n")
    [received] = server.messages
    assert received.login == (USER, PASSWORD)
    assert received.rcpt_tos == ["ann@x.test", "bob@y.test"]
    message = email.message_from_bytes(received.data, policy=email.policy.default)
    [part] = message.iter_attachments()
    assert part.get_content() == attachment.read_bytes()


def test_unknown_ca_on_port_465(mail_probe, smtp_server, tls_certs):
    server = smtp_server(tls="implicit", port=465, auth_require_tls=False)
    result = mail_probe(FLAGS, env={"SSL_CERT_FILE": tls_certs.unknown_ca})
    assert (result.returncode, result.stdout.decode()) == (
        1, "TLS connect to localhost:465: certificate verification failed: "
           "unable to get local issuer certificate\n")
    assert server.logins == [] and server.messages == []


def test_first_bytes_on_465_are_a_tls_handshake(mail_probe):
    listener = socket.create_server(("127.0.0.1", 465))
    first = {}

    def accept():
        conn, _ = listener.accept()
        with conn:
            first["bytes"] = conn.recv(5)

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    try:
        result = mail_probe({**FLAGS, "host": "127.0.0.1"})
    finally:
        thread.join(10)
        listener.close()
    # A TLS record header: handshake (22), protocol major version 3. No SMTP
    # command (and so no STARTTLS) ever goes out in the clear.
    assert first["bytes"][:2] == b"\x16\x03"
    assert result.returncode == 1
    assert result.stdout.decode().startswith("TLS connect to 127.0.0.1:465: TLS handshake: ")
