"""/api/send end to end: form fields and uploads through the running service to
a real SMTP server on loopback, the answers, the sent-log record and the
temporary files left behind (none)."""

import http.server
import json
import re
import threading
import uuid

import pytest

from fixtures.send import SENDER, config_text, parse_message, pixel, sent_log, text_of

PER_FILE = 26_214_400
TOTAL = 36_700_160


def multipart(fields=(), files=()):
    """A multipart/form-data body: `fields` as (name, value), `files` as
    (field name, file name, bytes). Returns (body, content type)."""
    boundary = uuid.uuid4().hex
    chunks = []
    for name, value in fields:
        chunks.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                      .encode() + value.encode() + b"\r\n")
    for name, filename, data in files:
        chunks.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                      f'filename="{filename}"\r\nContent-Type: application/octet-stream\r\n\r\n'
                      .encode() + data + b"\r\n")
    chunks.append(f"--{boundary}--\r\n".encode())
    return b"".join(chunks), f"multipart/form-data; boundary={boundary}"


class Setup:
    def __init__(self, postwick, serve, smtp, tmpdir):
        self.postwick, self.smtp, self.tmpdir = postwick, smtp, tmpdir
        self._serve = serve
        self.server = None

    def start(self, **config):
        port = config.pop("port", self.smtp.port)
        self.postwick.write_config(config_text(port, host="127.0.0.1", **config))
        self.server = self._serve()
        return self

    def post(self, fields=(), files=(), path="/api/send", headers=None):
        body, ctype = multipart(fields, files)
        answer = self.server.request("POST", path, body=body,
                                     headers={"Content-Type": ctype, **(headers or {})})
        assert answer.status == 200 and answer.content_type == "application/json"
        assert answer.body.endswith(b"}\n")
        return answer

    def leftovers(self):
        return sorted(p.name for p in self.tmpdir.iterdir())


@pytest.fixture
def setup(postwick, serve, smtp_server, tls_certs, tmp_path):
    """A running service whose configuration points at a loopback SMTP server,
    with TMPDIR a private folder so that its temporary files can be seen."""
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    postwick.env.update(TMPDIR=str(tmpdir), SSL_CERT_FILE=tls_certs.ca)
    return Setup(postwick, serve, smtp_server(tls="starttls"), tmpdir)


def stored_name(name):
    return re.compile(r".*/postwick-\d+-" + re.escape(name) + "$")


def attachments(message):
    return [(part.get_filename(), part.get_payload(decode=True))
            for part in message.iter_attachments()]


def test_multipart_with_two_uploads(setup):
    setup.start()
    answer = setup.post(
        fields=[("to", "ann@x.test, bob@y.test"), ("subject", "Files <1>"),
                ("body", "See attached."), ("html_body", "<p>Hi</p>"), ("to", "ignored@x.test"),
                ("from_domain", "corp.test"), ("attachments", "not an upload")],
        files=[("attachments", "C:/docs/report.pdf", b"%PDF" * 1000),
               ("attachments", "na\u00efve r\u00e9sum\u00e9.txt", b"text\n"),
               ("other", "skipped.bin", b"x"),
               ("attachments", "", b"no file name: not an upload")])
    assert answer.body == b'{"ok":true,"to":"ann@x.test, bob@y.test"}\n'

    [received] = setup.smtp.messages
    assert received.rcpt_tos == ["ann@x.test", "bob@y.test"]
    message = parse_message(received)
    assert message["Subject"] == "Files <1>"
    assert message["From"] == "me@corp.test"
    # The recipient sees the uploads' own names, not the stored files'.
    assert attachments(message) == [("report.pdf", b"%PDF" * 1000),
                                    ("na\u00efve r\u00e9sum\u00e9.txt", b"text\n")]

    [entry] = sent_log(setup.postwick)
    token = entry["tracking_token"]
    assert re.fullmatch(r"[0-9a-f]{32}", token)
    html = message.get_body(("html",))
    assert pixel(token) in text_of(html)
    assert entry["body"] == "See attached."
    assert entry["subject"] == "Files <1>"
    assert entry["status"] == "sent"
    assert [bool(stored_name(n).match(p)) for n, p in
            zip(["report.pdf", "na\u00efve r\u00e9sum\u00e9.txt"], entry["files"])] == [True, True]
    assert all(p.startswith(str(setup.tmpdir) + "/") for p in entry["files"])
    assert setup.leftovers() == []


def test_upload_without_a_file_name_is_called_attachment(setup):
    setup.start()
    answer = setup.post(fields=[("to", "ann@x.test")], files=[("attachments", "dir/", b"data")])
    assert answer.body == b'{"ok":true,"to":"ann@x.test"}\n'
    assert attachments(parse_message(setup.smtp.messages[0])) == [("attachment", b"data")]
    assert stored_name("attachment").match(sent_log(setup.postwick)[0]["files"][0])


def test_url_encoded_and_query_fields(setup):
    setup.start()
    body = b"to=ann%40x.test&subject=Hello+there&body=a+%3Cb%3E+c&subject=second&html_body="
    answer = setup.server.request(
        "POST", "/api/send?to=query%40x.test&webhook_url=", body=body,
        headers={"Content-Type": "application/x-www-form-urlencoded; charset=UTF-8"})
    assert answer.body == b'{"ok":true,"to":"ann@x.test"}\n'
    # The query alone works too; an absent subject stays empty.
    answer = setup.server.request("POST", "/api/send?to=q%40x.test&body=plain", body=b"")
    assert answer.body == b'{"ok":true,"to":"q@x.test"}\n'

    first, second = sent_log(setup.postwick)
    # No HTML body: the pixel goes into a plain body that holds markup.
    assert first["body"] == "a <b> c" + pixel(first["tracking_token"])
    assert (first["subject"], first["files"]) == ("Hello there", None)
    assert (second["subject"], second["body"], second["files"]) == ("", "plain", None)
    assert second["tracking_token"]
    assert [m.rcpt_tos for m in setup.smtp.messages] == [["ann@x.test"], ["q@x.test"]]


@pytest.mark.parametrize("sizes,refusal", [
    ([PER_FILE], None),
    ([PER_FILE + 1], "file big.bin (25.0 MiB) exceeds max attachment size 25.0 MiB"),
    ([PER_FILE, TOTAL - PER_FILE - 4], None),
    ([PER_FILE, TOTAL - PER_FILE - 3], "total message size 35.0 MiB exceeds maximum 35.0 MiB"),
], ids=["per-file limit", "per-file limit + 1", "total limit", "total limit + 1"])
def test_size_limits_at_their_boundaries(setup, sizes, refusal):
    """The bodies "body" count 4 bytes toward the total. Sends that pass go to
    a relay that refuses connections, so that only the check is measured."""
    setup.start(port=1)
    answer = setup.post(
        fields=[("to", "ann@x.test"), ("body", "body"), ("relay_host", "127.0.0.1")],
        files=[("attachments", "big.bin", b"\0" * size) for size in sizes])
    error = json.loads(answer.body)["error"]
    if refusal:
        assert error == refusal
        assert sent_log(setup.postwick) is None  # no attempt
    else:
        assert error == "connecting to 127.0.0.1:1: Connection refused"
        [entry] = sent_log(setup.postwick)
        assert entry["status"] == "failed" and len(entry["files"]) == len(sizes)
    assert setup.leftovers() == []


def test_a_35_mib_message_goes_through(setup):
    setup.start()
    data = bytes(range(256)) * (PER_FILE // 256)
    rest = b"r" * (TOTAL - PER_FILE - 4)
    answer = setup.post(fields=[("to", "ann@x.test"), ("body", "body")],
                        files=[("attachments", "one.bin", data), ("attachments", "two.bin", rest)])
    assert answer.body == b'{"ok":true,"to":"ann@x.test"}\n'
    assert attachments(parse_message(setup.smtp.messages[0])) == [("one.bin", data),
                                                                  ("two.bin", rest)]
    assert setup.leftovers() == []


@pytest.mark.parametrize("count", [1024, 1025])
def test_upload_count_limit(setup, count):
    """Sends that pass go to a relay that refuses connections."""
    setup.start(port=1)
    answer = setup.post(fields=[("to", "ann@x.test"), ("relay_host", "127.0.0.1")],
                        files=[("attachments", f"{i}.txt", b"") for i in range(count)])
    error = json.loads(answer.body)["error"]
    if count > 1024:
        assert error == "too many attachments (limit 1024)"
        assert sent_log(setup.postwick) is None  # no attempt
    else:
        assert error == "connecting to 127.0.0.1:1: Connection refused"
        [entry] = sent_log(setup.postwick)
        assert len(entry["files"]) == count
    assert setup.leftovers() == []


def test_configured_attachment_limit(setup):
    setup.start(max_attachment_size=10)
    answer = setup.post(fields=[("to", "ann@x.test")],
                        files=[("attachments", "a/b/ok.txt", b"1" * 10),
                               ("attachments", "eleven.txt", b"1" * 11)])
    assert json.loads(answer.body) == {
        "error": "file eleven.txt (11 B) exceeds max attachment size 10 B"}


def test_rate_limit_counts_a_refused_size(setup):
    setup.start(max_sends_per_hour=1, max_attachment_size=1)
    over = setup.post(fields=[("to", "ann@x.test")], files=[("attachments", "a.txt", b"12")])
    assert json.loads(over.body)["error"].startswith("file a.txt (2 B) exceeds")
    answer = setup.post(fields=[("to", "ann@x.test"), ("body", "hi")])
    assert re.fullmatch(r"rate limit exceeded: 1 sends/hour \(try again in (1h0m0s|59m\d+s)\)",
                        json.loads(answer.body)["error"])
    assert setup.smtp.messages == []


def test_refusals_come_before_the_rate_limit(setup):
    setup.start(max_sends_per_hour=1)
    port = setup.server.port
    foreign = setup.server.request(
        "POST", "/api/send?to=ann%40x.test", body=b"",
        headers={"Origin": "http://evil.example", "Host": f"localhost:{port}"})
    assert foreign.status == 403
    rebound = setup.server.request("POST", "/api/send?to=ann%40x.test", body=b"",
                                   headers={"Host": f"evil.example:{port}"})
    assert rebound.status == 403
    assert setup.smtp.messages == [] and sent_log(setup.postwick) is None
    # The one send of the hour is still there for the page's own origin.
    own = setup.post(fields=[("to", "ann@x.test"), ("body", "hi")],
                     headers={"Origin": f"http://localhost:{port}", "Host": f"localhost:{port}"})
    assert own.body == b'{"ok":true,"to":"ann@x.test"}\n'


def test_failed_send_is_recorded_and_cleaned_up(setup, http_receiver):
    setup.start()
    answer = setup.post(fields=[("to", "ann@x.test"), ("subject", "Hi\r\nBcc: eve@x.test"),
                                ("webhook_url", http_receiver.url("/hook"))],
                        files=[("attachments", "a.txt", b"data")])
    error = "invalid subject: contains a line break or NUL byte"
    assert json.loads(answer.body) == {"error": error}
    [entry] = sent_log(setup.postwick)
    assert (entry["status"], entry["error"]) == ("failed", error)
    assert stored_name("a.txt").match(entry["files"][0])
    assert "webhook_status" not in entry and http_receiver.requests == []
    assert setup.leftovers() == [] and setup.smtp.messages == []


def test_webhook_failure_leaves_the_send_done(setup, http_receiver):
    setup.start()
    http_receiver.script("/hook", 500)
    answer = setup.post(fields=[("to", "ann@x.test"), ("subject", "S"),
                                ("webhook_url", http_receiver.url("/hook"))])
    assert answer.body == b'{"ok":true,"to":"ann@x.test"}\n'
    [entry] = sent_log(setup.postwick)
    assert (entry["webhook_status"], entry["webhook_attempts"]) == ("failed", 3)
    assert len(http_receiver.requests) == 3
    notice = json.loads(http_receiver.requests[0].body)
    assert notice == {"event": "email.sent", "token": entry["tracking_token"],
                      "to": ["ann@x.test"], "subject": "S", "timestamp": entry["timestamp"],
                      "status": "sent"}


def test_configuration_error(setup):
    setup.start()
    setup.postwick.config_path.write_text("{broken")
    answer = setup.post(fields=[("to", "ann@x.test"), ("body", "hi")])
    assert json.loads(answer.body)["error"].startswith("invalid config: ")
    assert setup.smtp.messages == []


def test_malformed_multipart_falls_back_to_the_query(setup):
    setup.start()
    body = b"--b\r\nContent-Disposition: form-data; name=\"to\"\r\n\r\nform@x.test\r\n--b"
    answer = setup.server.request("POST", "/api/send?to=query%40x.test&body=hi", body=body,
                                  headers={"Content-Type": "multipart/form-data; boundary=b"})
    assert answer.body == b'{"ok":true,"to":"query@x.test"}\n'
    assert setup.leftovers() == []


class HeldWebhook:
    """A webhook receiver that holds every request until released."""

    def __init__(self):
        self.arrived = threading.Semaphore(0)
        self.release = threading.Event()
        hook = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers["Content-Length"]))
                hook.arrived.release()
                hook.release.wait(60)
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/hook"

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def test_sends_held_by_a_slow_webhook_hold_up_no_pixel(setup):
    setup.start()
    hook = HeldWebhook()
    answers = []
    try:
        def send(i):
            answers.append(setup.post(fields=[("to", f"r{i}@x.test"), ("subject", f"s{i}"),
                                              ("webhook_url", hook.url)]).body)

        senders = [threading.Thread(target=send, args=(i,)) for i in range(20)]
        for thread in senders:
            thread.start()
        for _ in senders:  # every send delivered and waiting for its webhook
            assert hook.arrived.acquire(timeout=60)
        conn = setup.server.connect()
        for _ in range(50):
            assert setup.server.request("GET", "/track/open/unknown", conn=conn).status == 200
        conn.close()
        assert answers == []  # still held
    finally:
        hook.close()
    for thread in senders:
        thread.join()
    assert sorted(answers) == sorted(f'{{"ok":true,"to":"r{i}@x.test"}}\n'.encode()
                                     for i in range(20))
    log = sent_log(setup.postwick)
    assert sorted(e["subject"] for e in log) == sorted(f"s{i}" for i in range(20))
    assert {(e["status"], e["webhook_status"]) for e in log} == {("sent", "sent")}


def test_cc_reply_to_and_a_stored_templates_texts(setup):
    setup.start()
    setup.postwick.templates_path.parent.mkdir(parents=True, exist_ok=True)
    setup.postwick.templates_path.write_text(json.dumps([{
        "name": "invoice", "subject": "Invoice {{.number}}",
        "body": "Dear {{.name}},{{if .note}} {{.note}}{{end}}", "html": "<p>{{.name}}</p>",
        "updated": "2025-01-01T00:00:00Z"}]))
    # The variables are those a message cannot go without: not one printed
    # only inside its own {{if}}.
    texts = json.loads(setup.server.request("GET", "/api/templates?texts=1").body)
    assert texts == [{"name": "invoice", "subject": "Invoice {{.number}}",
                      "body": "Dear {{.name}},{{if .note}} {{.note}}{{end}}",
                      "html_body": "<p>{{.name}}</p>", "variables": ["number", "name"]}]
    assert json.loads(setup.server.request("GET", "/api/templates").body) == ["invoice"]
    sender = json.loads(setup.server.request("GET", "/api/sender").body)
    assert sender == {"from": SENDER, "host": "127.0.0.1"}

    # The page sends the template's texts as its fields show them, and the
    # variables; the HTML gets its values escaped.
    answer = setup.post(fields=[
        ("to", "ann@x.test"), ("cc", "cy@x.test, dee@x.test"), ("reply_to", "desk@x.test"),
        ("subject", texts[0]["subject"]), ("body", texts[0]["body"]),
        ("html_body", texts[0]["html_body"]), ("template", "invoice"),
        ("vars", "number = 7\nname=Ann <A>\nnot a line\n")])
    assert json.loads(answer.body)["ok"] is True
    [received] = setup.smtp.messages
    assert received.rcpt_tos == ["ann@x.test", "cy@x.test", "dee@x.test"]
    message = parse_message(received)
    assert (message["Subject"], message["Cc"], message["Reply-To"]) == (
        "Invoice 7", "cy@x.test, dee@x.test", "desk@x.test")
    assert text_of(message.get_body(("plain",))).startswith("Dear Ann <A>,")
    assert "<p>Ann &lt;A&gt;</p>" in text_of(message.get_body(("html",)))
    [entry] = sent_log(setup.postwick)
    assert entry["cc"] == ["cy@x.test", "dee@x.test"] and entry["subject"] == "Invoice 7"

    answer = setup.post(fields=[("to", "ann@x.test"), ("subject", "{{.x"),
                                ("template", "invoice")])
    assert json.loads(answer.body)["error"].startswith("Template error: template parse error")
    # A printed name that no variable gives is refused, as the command line
    # refuses it, rather than sent as "<no value>".
    answer = setup.post(fields=[("to", "ann@x.test"), ("subject", "Invoice {{.number}}"),
                                ("body", "Dear {{.name}}"), ("template", "invoice"),
                                ("vars", "number=7")])
    assert answer.status == 200
    assert json.loads(answer.body) == {
        "error": "Error: the template uses {{.name}}, which no variable gives"}
    assert len(setup.smtp.messages) == 1
