"""Batches sent from the service: /api/batches/preview, /api/batches and a
batch's figures, event stream, stop and resume, against a real SMTP server on
loopback."""

import json
import threading
import time

import pytest

from fixtures.send import config_text, parse_message, sent_log, text_of
from fixtures.smtp import wait_until
from fixtures.test_hooks import needs_test_hooks
from test_send_endpoint import multipart

LIST = ("email,name\r\n"
        "ann@x.test,Ann\r\n"
        "not an address,Nobody\r\n"
        "zed@x.test,Zed\r\n"
        "li@x.test,Li\r\n")


@pytest.fixture
def service(postwick, serve, smtp_server, tls_certs):
    def start(**smtp):
        mail = smtp_server(tls="starttls", **smtp)
        postwick.write_config(config_text(mail.port, host="127.0.0.1"))
        postwick.env["SSL_CERT_FILE"] = tls_certs.ca
        return serve(), mail
    return start


def post(server, path, fields=(), files=(), headers=None):
    body, kind = multipart(fields, files)
    answer = server.request("POST", path, body, {"Content-Type": kind, **(headers or {})})
    return answer.status, json.loads(answer.body)


def form(text=LIST, **fields):
    fields = {"subject": "Hi {{.name}}", "body": "Dear {{.name}}", **fields}
    return list(fields.items()), [("recipients", "list.csv", text.encode())]


def figures(server, batch):
    answer = server.request("GET", f"/api/batches/{batch}")
    return json.loads(answer.body)


def events(server, batch, until, timeout=30):
    """The event stream's lines until `until(figures)` holds for a data line."""
    conn = server.connect(timeout=timeout)
    conn.request("GET", f"/api/batches/{batch}/events")
    response = conn.getresponse()
    assert response.status == 200
    assert response.headers["Content-Type"] == "text/event-stream"
    lines = []
    try:
        while True:
            raw = response.readline()
            if not raw:
                break
            line = raw.decode().rstrip("\r\n")
            if line:
                lines.append(line)
            if line.startswith("data: ") and until(json.loads(line[6:])):
                return lines
    finally:
        conn.close()
    return lines


def test_preview_shows_columns_invalid_suppressed_and_the_first_message(postwick, service):
    server, mail = service()
    assert postwick.run("suppressed", "add", "zed@x.test").returncode == 0
    status, answer = post(server, "/api/batches/preview", *form(LIST + "Ann@X.test,Again\r\n"))
    assert status == 200, answer
    assert answer["columns"] == ["email", "name"]
    assert answer["rows"] == 5
    assert (answer["duplicates"], answer["already_reached"], answer["will_go"]) == (1, 0, 2)
    assert answer["invalid"] == [{"row": 3, "address": "not an address",
                                  "error": answer["invalid"][0]["error"]}]
    assert "invalid address" in answer["invalid"][0]["error"]
    assert answer["suppressed"] == ["zed@x.test"]
    assert answer["first"] == {"to": "ann@x.test", "subject": "Hi Ann", "body": "Dear Ann",
                               "html_body": ""}
    assert mail.messages == [] and sent_log(postwick) is None


@pytest.mark.parametrize("fields,files,error", [
    ([("subject", "s"), ("body", "b")], [], "recipients is required"),
    ([("subject", "Hi {{.title}}"), ("body", "b")], [("recipients", "l.csv", b"email\na@x.test\n")],
     "Error: the template uses {{.title}}, which no column or line of the variables field"
     " gives"),
    ([("template", "missing")], [("recipients", "l.csv", b"email\na@x.test\n")],
     "no template named missing"),
    ([("subject", "s")], [("recipients", "l.csv", b"name\nAnn\n")], None),
])
def test_bad_forms_are_refused_before_anything_is_kept(postwick, service, fields, files, error):
    server, mail = service()
    for path in ("/api/batches/preview", "/api/batches"):
        status, answer = post(server, path, fields, files)
        assert status == 400, answer
        if error:
            assert answer["error"] == error
    assert not (postwick.home / ".local/state/postwick/batches").exists() or not any(
        p.is_dir() for p in (postwick.home / ".local/state/postwick/batches").iterdir())
    assert mail.messages == []


def test_the_page_origin_and_methods_are_checked(service):
    server, mail = service()
    status, answer = post(server, "/api/batches", *form(),
                          headers={"Origin": "http://evil.test"})
    assert (status, answer) == (403, {"error": "cross-origin request refused"})
    assert server.request("POST", "/api/batches", b"", {"Host": "evil.test"}).status == 403
    assert server.request("GET", "/api/batches").status == 405
    assert server.request("GET", "/api/batches/preview").status == 405
    assert server.request("GET", "/api/batches/0123456789abcdef").status == 404
    assert server.request("POST", "/api/batches/0123456789abcdef/stop", b"").status == 404
    assert mail.messages == []


def test_a_batch_runs_to_its_end_and_is_not_sent_twice(postwick, service):
    server, mail = service()
    status, answer = post(server, "/api/batches", *form())
    assert status == 200, answer
    batch = answer["id"]
    lines = events(server, batch, lambda f: f["state"] == "done")
    final = json.loads(lines[-1][6:])
    assert final == {"id": batch, "state": "done", "rows": 4, "sent": 3, "failed": 0,
                     "deferred": 0, "skipped": 1, "suppressed": 0, "already_reached": 0}
    assert figures(server, batch) == final
    assert sorted(m.rcpt_tos[0] for m in mail.messages) == ["ann@x.test", "li@x.test",
                                                            "zed@x.test"]
    message = next(m for m in mail.messages if m.rcpt_tos == ["li@x.test"])
    assert parse_message(message)["Subject"] == "Hi Li"
    assert text_of(parse_message(message).get_body(("plain",))).startswith("Dear Li")
    assert {e["batch"] for e in sent_log(postwick)} == {batch}
    # The list and its folder go once the batch is done.
    wait_until(lambda: not (postwick.home / ".local/state/postwick/batches" / batch).exists())

    # The same batch again is refused; with resume only a new row is sent.
    status, answer = post(server, "/api/batches", *form())
    assert status == 409
    assert answer["error"].startswith(f"batch {batch} was already sent to 3 recipients")
    assert answer["already_sent"] == 3 and "--" not in answer["error"]
    status, answer = post(server, "/api/batches", *form(LIST + "new@x.test,New\r\n", resume="1"))
    assert status == 200 and answer["id"] == batch
    events(server, batch, lambda f: f["state"] == "done")
    assert [m.rcpt_tos[0] for m in mail.messages].count("ann@x.test") == 1
    assert mail.messages[-1].rcpt_tos == ["new@x.test"]


def slow_rows(count):
    return "email,name\n" + "".join(f"r{i}@x.test,R{i}\n" for i in range(count))


def test_stop_then_resume_sends_everyone_once_and_the_lock_keeps_the_command_out(
        postwick, service, tmp_path):
    # Past the first message the batch waits until the stop has been asked for,
    # so that it is still running however slowly the checks before it go.
    stop_asked = threading.Event()

    def hold(address):
        if address != "r0@x.test":
            stop_asked.wait(60)

    server, mail = service(on_rcpt=hold)
    text = slow_rows(12)
    status, answer = post(server, "/api/batches", *form(text))
    assert status == 200, answer
    batch = answer["id"]
    events(server, batch, lambda f: f["sent"] >= 1)

    # The command line sending the same batch meanwhile is kept out.
    (tmp_path / "list.csv").write_text(text)
    result = postwick.run("send", "--recipients", str(tmp_path / "list.csv"),
                          "--subject", "Hi {{.name}}", "--body", "Dear {{.name}}", "--resume")
    assert result.returncode == 1
    assert result.stdout.decode() == f"Error: batch {batch} is being sent by another process\n"

    # One batch at a time.
    status, answer = post(server, "/api/batches", *form(slow_rows(2), subject="Other"))
    assert (status, answer) == (409, {"error": f"a batch is already running: {batch}"})
    # The same batch again leaves the running one's files alone.
    status, answer = post(server, "/api/batches", *form(text, resume="1"))
    assert status == 409
    assert (postwick.home / ".local/state/postwick/batches" / batch / "recipients.csv").exists()

    status, stopped = post(server, f"/api/batches/{batch}/stop")
    stop_asked.set()
    assert status == 200 and stopped["id"] == batch
    lines = events(server, batch, lambda f: f["state"] == "stopped")
    stopped = json.loads(lines[-1][6:])
    assert stopped["stopped"] == "stopped from the page"
    assert 1 <= stopped["sent"] < 12
    assert post(server, f"/api/batches/{batch}/stop")[0] == 409
    # Stopped, its list stays for the resume.
    assert (postwick.home / ".local/state/postwick/batches" / batch / "recipients.csv").exists()

    status, resumed = post(server, f"/api/batches/{batch}/resume")
    assert status == 200 and resumed["state"] == "running"
    final = json.loads(events(server, batch, lambda f: f["state"] == "done")[-1][6:])
    # The batch's own figures: every message it sent, across the stop.
    assert (final["sent"], final["skipped"], final["already_reached"]) == (12, 0, 0)
    assert sorted(m.rcpt_tos[0] for m in mail.messages) == sorted(
        f"r{i}@x.test" for i in range(12))


@needs_test_hooks
def test_a_quiet_stream_carries_heartbeats(postwick, service):
    postwick.env["POSTWICK_TEST_HEARTBEAT_MS"] = "100"
    server, mail = service(on_rcpt=lambda address: time.sleep(0.15))
    status, answer = post(server, "/api/batches", *form(slow_rows(3)))
    batch = answer["id"]
    post(server, f"/api/batches/{batch}/stop")
    wait_until(lambda: figures(server, batch)["state"] == "stopped")
    seen = []
    done = threading.Event()

    def read():
        conn = server.connect(timeout=10)
        conn.request("GET", f"/api/batches/{batch}/events")
        response = conn.getresponse()
        while len(seen) < 3:
            seen.append(response.readline().decode())
        conn.close()
        done.set()

    threading.Thread(target=read, daemon=True).start()
    assert done.wait(10)
    assert seen[0].startswith("data: ") and ": heartbeat\n" in seen[1:]


def test_a_batch_cut_off_with_the_service_goes_on_from_the_next_one(postwick, service, serve):
    server, mail = service(on_rcpt=lambda address: time.sleep(0.1))
    text = slow_rows(10)
    status, answer = post(server, "/api/batches", *form(text))
    batch = answer["id"]
    events(server, batch, lambda f: f["sent"] >= 2)
    server.proc.kill()
    server.proc.wait(timeout=30)
    reached = sorted(m.rcpt_tos[0] for m in mail.messages)

    again = serve()
    assert again.request("GET", f"/api/batches/{batch}").status == 404
    status, answer = post(again, "/api/batches", *form(text, resume="1"))
    assert status == 200 and answer["id"] == batch
    final = json.loads(events(again, batch, lambda f: f["state"] == "done")[-1][6:])
    # Only the message in flight at the kill may go twice.
    delivered = [m.rcpt_tos[0] for m in mail.messages]
    assert sorted(set(delivered)) == sorted(f"r{i}@x.test" for i in range(10))
    assert len(delivered) - 10 <= 1
    # What the first service's run sent is news to this one.
    assert final["already_reached"] >= len(reached) and final["skipped"] == 0


def test_the_page_drafts_the_batch_the_command_line_drafts(postwick, service, tmp_path):
    """The same template, variables and list make the same batch from the page
    and from the command line: the page finds the command's batch already sent,
    and offers its two choices in its own words."""
    server, mail = service()
    postwick.templates_path.parent.mkdir(parents=True, exist_ok=True)
    postwick.templates_path.write_text(json.dumps(
        [{"name": "visit", "subject": "Hi {{.name}}", "body": "Come on {{.day}}", "html": ""}]))
    (tmp_path / "list.csv").write_text(LIST)
    result = postwick.run("send", "--recipients", str(tmp_path / "list.csv"),
                          "--template", "visit", "--vars", "day=Monday")
    assert result.returncode == 1, result.stdout  # the invalid row
    batches = {e["batch"] for e in sent_log(postwick)}
    assert len(batches) == 1 and len(mail.messages) == 3

    status, answer = post(server, "/api/batches", [("template", "visit"), ("vars", "day=Monday")],
                          [("recipients", "list.csv", LIST.encode())])
    assert status == 409
    assert answer == {"error": f"batch {batches.pop()} was already sent to 3 recipients. Skip "
                               "them, or send to everyone again.",
                      "already_sent": 3, "batch": answer["batch"]}
    assert answer["batch"] in answer["error"]
    assert len(mail.messages) == 3
