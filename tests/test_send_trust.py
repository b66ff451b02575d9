"""What a careful user must be able to rely on: a named file that is missing
stops the send, the hourly limit holds across runs and across a restart of the
service, opens count unique messages, and a tracking record that cannot be
written is reported rather than lost."""

import datetime
import json
import re

import pytest

from fixtures.send import config_text, sent_log
from fixtures.server import start_server, stop_server


@pytest.fixture
def plain_smtp(postwick, smtp_server):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1"))
    return server


@pytest.mark.parametrize("flags", [(), ("--dry-run",), ("--json",)])
def test_a_named_file_that_is_missing_stops_the_send(postwick, plain_smtp, tmp_path, flags):
    (tmp_path / "here.txt").write_text("x")
    result = postwick.run("send", "-t", "ann@x.test", "-f", "here.txt", "-f", "./gone//report.pdf",
                          *flags, cwd=tmp_path)
    assert result.returncode == 1
    out = (result.stdout + result.stderr).decode()
    assert "no such file: gone/report.pdf" in out
    assert plain_smtp.messages == [] and plain_smtp.logins == []
    assert sent_log(postwick) is None


def test_a_folder_or_an_escaped_wildcard_is_not_a_file(postwick, plain_smtp, tmp_path):
    (tmp_path / "folder").mkdir()
    for named in ("folder", "a\\*.txt"):
        result = postwick.run("send", "-t", "ann@x.test", "-f", named, cwd=tmp_path)
        assert result.returncode == 1
        assert result.stdout.decode().startswith("Error: no such file: "), result.stdout
    # A wildcard that matches nothing is only a note, as before.
    result = postwick.run("send", "-t", "ann@x.test", "-b", "hi", "-f", "none-*.pdf",
                          cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout.decode().startswith("No files matched: none-*.pdf\n")
    assert len(plain_smtp.messages) == 1


def local_now(minutes_ago=0):
    when = datetime.datetime.now().astimezone() - datetime.timedelta(minutes=minutes_ago)
    return when.replace(microsecond=0).isoformat()


def test_the_hourly_limit_holds_across_runs(postwick, smtp_server):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=5))
    # An attempt of 45 minutes ago, failed or not, still counts; one of two hours ago not.
    postwick.sent_path.parent.mkdir(parents=True)
    postwick.sent_path.write_text(json.dumps([
        {"to": ["old@x.test"], "subject": "s", "body": "", "files": None,
         "timestamp": local_now(120), "status": "sent", "tracking_token": "a" * 32},
        {"to": ["b@x.test"], "subject": "s", "body": "", "files": None,
         "timestamp": local_now(45), "status": "failed", "error": "e",
         "tracking_token": "b" * 32}]))
    statuses = [postwick.run("send", "-t", "ann@x.test", "-b", str(i)).returncode
                for i in range(6)]
    assert statuses == [0, 0, 0, 0, 1, 1]
    refused = postwick.run("send", "-t", "ann@x.test", "-b", "again")
    assert re.fullmatch(r"Error: rate limit exceeded: 5 sends/hour \(try again in \d+m\d+s\)\n",
                        refused.stdout.decode())
    assert len(server.messages) == 4
    # A dry run is never refused and never counted.
    assert postwick.run("send", "-t", "ann@x.test", "-b", "hi", "--dry-run").returncode == 0


def test_the_service_starts_from_the_last_hour_of_the_log(postwick, serve, smtp_server):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=2))
    assert postwick.run("send", "-t", "ann@x.test", "-b", "first").returncode == 0
    service = serve()
    answers = [json.loads(service.request("POST", "/api/send?to=ann%40x.test&body=hi", body=b"").body)
               for _ in range(2)]
    assert answers[0] == {"ok": True, "to": "ann@x.test"}
    assert answers[1]["error"].startswith("rate limit exceeded: 2 sends/hour")
    assert len(server.messages) == 2


def test_opens_count_each_message_once_among_unique_opens(postwick, serve, plain_smtp):
    assert postwick.run("send", "-t", "ann@x.test", "-B", "<p>hi</p>").returncode == 0
    assert postwick.run("send", "-t", "bob@x.test", "-B", "<p>hi</p>").returncode == 0
    first, second = [e["tracking_token"] for e in sent_log(postwick)]
    service = serve()
    assert service.request("GET", f"/track/open/{first}").status == 200
    opened = sent_log(postwick)[0]["last_opened"]
    for token in (first, first):
        assert service.request("GET", f"/track/open/{token}").status == 200
    [entry, other] = sent_log(postwick)
    assert entry["open_count"] == 3
    # The first open's time: the later ones may fall in another second.
    assert entry["unique_opens"] == [opened]
    assert "unique_opens" not in other
    assert json.loads(service.request("GET", "/api/metrics").body)["unique_opens"] == 1
    report = postwick.run("metrics").stdout.decode()
    assert re.search(r"Unique opens: +1\n", report) and re.search(r"Open rate: +50\.0%\n", report)


def test_a_tracking_record_that_cannot_be_written_is_reported(postwick):
    postwick.sent_path.parent.mkdir(parents=True)
    postwick.sent_path.write_text("[{")
    service = start_server(postwick)
    assert service.request("GET", "/track/open/tok1").status == 200
    assert service.request("POST", "/track/bounce/tok2", body=b"").status == 200
    errors = stop_server(service).decode()
    stamp = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d"
    assert re.search(rf"^{stamp} open tok1 not recorded: \S", errors, re.M), errors
    assert re.search(rf"^{stamp} bounce tok2 not recorded: \S", errors, re.M), errors
    assert postwick.sent_path.read_text() == "[{"
