"""Dot-stuffing where the client's data chunks meet, through a real SMTP
server: a body made only of lines that start with a dot, longer than a chunk,
shifted so that a chunk boundary falls before the dot, before the CR and
before the LF in turn. What the server un-stuffs must be the body itself."""

import pytest

from fixtures.smtp import PASSWORD, USER

DATA_CHUNK = 256 * 1024


@pytest.mark.parametrize("line_end, shift", [
    ("\r\n", 0), ("\r\n", 1), ("\r\n", 2), ("\n", 0), ("\n", 1)])
def test_leading_dots_survive_every_chunk_boundary(mail_probe, smtp_server, tmp_path, line_end,
                                                  shift):
    server = smtp_server(tls=None, auth_require_tls=False)
    line = "." + line_end
    body = "a" * shift + line_end + line * (2 * DATA_CHUNK // len(line) + 10)
    (tmp_path / "body.txt").write_bytes(body.encode())
    result = mail_probe({"host": "localhost", "port": server.port, "user": USER,
                         "password": PASSWORD, "config-from": "me@example.test",
                         "to": "a@x.test", "subject": "dots", "body-file": tmp_path / "body.txt"})
    assert (result.returncode, result.stdout) == (0, b"sent\n")
    [received] = server.messages
    wire_body = body.replace("\r\n", "\n").replace("\n", "\r\n").encode()
    head, blank, got = received.data.partition(b"\r\n\r\n")
    assert blank and got == wire_body
    assert len(head) + len(blank) < DATA_CHUNK < len(received.data)
