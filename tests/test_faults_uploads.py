"""/api/send with uploads the service cannot keep: a temporary folder that does
not exist, a file size limit hit while the body is spilled, a stored file that
cannot be made. The request ends with "storing upload <name>: <error>"; no
mail goes out, nothing is recorded and no temporary file is left."""

import json
import os

import pytest

from fixtures.send import config_text
from fixtures.server import start_server, stop_server
from test_faults_files import SizeLimited
from test_send_endpoint import multipart


class Service:
    def __init__(self, postwick, server, smtp):
        self.postwick, self.server, self.smtp = postwick, server, smtp

    def send(self, files=(), fields=(("to", "a@x.test"), ("body", "hi"))):
        body, ctype = multipart(fields, files)
        answer = self.server.request("POST", "/api/send", body=body,
                                     headers={"Content-Type": ctype})
        assert answer.status == 200
        return json.loads(answer.body)

    def assert_nothing_sent(self):
        assert self.smtp.messages == []
        assert not self.postwick.sent_path.exists()


@pytest.fixture
def running(postwick, smtp_server, tmp_path):
    """start(tmpdir, limit=None): the service with TMPDIR `tmpdir`, under a file
    size limit of `limit` bytes when given, sending to a loopback SMTP server."""
    smtp = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    started = []

    def start(tmpdir, limit=None):
        postwick.env["TMPDIR"] = str(tmpdir)
        server = start_server(SizeLimited(postwick, limit) if limit else postwick)
        started.append(server)
        return Service(postwick, server, smtp)

    yield start
    for server in started:
        stop_server(server)


def test_a_missing_temporary_folder_fails_only_uploads(running, tmp_path):
    gone = tmp_path / "gone"
    service = running(gone)
    assert service.send(files=[("attachments", "f.txt", b"data")]) == {
        "error": f"storing upload f.txt: creating a temporary file in {gone}: "
                 "No such file or directory"}
    service.assert_nothing_sent()
    assert not gone.exists()

    # A send without uploads needs no temporary file.
    assert service.send()["ok"] is True
    assert len(service.smtp.messages) == 1


def test_a_file_size_limit_while_the_body_is_spilled(running, tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    service = running(tmpdir, limit=100_000)
    assert service.send(files=[("attachments", "small.txt", b"kept"),
                               ("attachments", "data.bin", os.urandom(200_000))]) == {
        "error": f"storing upload data.bin: writing a temporary file in {tmpdir}: "
                 "File too large"}
    service.assert_nothing_sent()
    assert os.listdir(tmpdir) == []


def test_a_stored_file_that_cannot_be_made(running, tmp_path):
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    service = running(tmpdir)
    # Spilled without a name, then refused by the file system as a stored file's.
    long_name = "n" * 300
    answer = service.send(files=[("attachments", "first.txt", b"stored first"),
                                 ("attachments", long_name, b"data")])
    prefix = f"storing upload {long_name}: creating {tmpdir}/postwick-"
    assert answer["error"].startswith(prefix), answer
    assert answer["error"].endswith(f"-{long_name}: File name too long"), answer
    service.assert_nothing_sent()
    # The upload stored before it is gone too.
    assert os.listdir(tmpdir) == []
