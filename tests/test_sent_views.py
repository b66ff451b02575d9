"""`postwick sent show TOKEN`, the filters of `sent` and `sent --csv`."""

import csv
import io
import json

import pytest

LOG = [
    {"to": ["Ann@Example.com"], "subject": "One", "body": "Hello\nthere", "files": ["/r.pdf"],
     "timestamp": "2025-01-01T10:00:00Z", "status": "sent", "tracking_token": "t1",
     "open_count": 2, "last_opened": "2025-01-02T08:00:00Z", "unique_opens": ["a"],
     "webhook_url": "http://h/", "webhook_status": "sent", "webhook_attempts": 3},
    {"to": ["bob@example.org", "\"Ann\" <ann@EXAMPLE.com>"], "subject": "Two, \"quoted\"",
     "body": "", "files": None, "timestamp": "2025-01-02T10:00:00Z", "status": "failed",
     "error": "rcpt: 550 no such user", "tracking_token": "t2", "batch": "b1"},
    {"to": ["carl@example.org"], "subject": "Three", "body": "", "files": None,
     "timestamp": "2025-01-03T10:00:00Z", "status": "sent", "tracking_token": "t3",
     "batch": "b1"},
    {"to": ["ann@example.com"], "subject": "Four", "body": "", "files": None,
     "timestamp": "2025-01-04T10:00:00Z", "status": "failed", "error": "timeout",
     "tracking_token": "t4"},
]


@pytest.fixture
def log(postwick):
    postwick.sent_path.parent.mkdir(parents=True, exist_ok=True)
    postwick.sent_path.write_text(json.dumps(LOG))
    return postwick


def shown_subjects(result):
    assert result.returncode == 0, result.stdout
    return [line.split("] ", 1)[1].split(" -> ")[0]
            for line in result.stdout.decode().splitlines() if line.startswith("#")]


def test_show_prints_one_record_in_full(log):
    result = log.run("sent", "show", "t1")
    assert result.returncode == 0
    lines = result.stdout.decode().splitlines()
    assert {"Token:          t1", "To:             Ann@Example.com", "Subject:        One",
            "Files:          /r.pdf", "Opens:          2 (last: 2025-01-02T08:00:00Z)",
            "Unique opens:   1", "Webhook:        http://h/",
            "Webhook status: sent (3 attempts)"} <= set(lines)
    assert lines[-3:] == ["Body:", "Hello", "there"]
    failed = log.run("sent", "show", "t2").stdout.decode()
    assert "Error:          rcpt: 550 no such user\n" in failed and "Batch:          b1\n" in failed


def test_show_as_json_is_the_record(log):
    result = log.run("sent", "show", "--json", "t2")
    assert result.returncode == 0
    assert json.loads(result.stdout) == {**LOG[1], "files": None}


@pytest.mark.parametrize("args, out", [
    (["sent", "show", "t9"], "Error: no sent message with token t9\n"),
    (["sent", "show", ""], "Error: no sent message with token \n"),
    (["log", "show"], "Usage: postwick sent show TOKEN\n"),
    (["sent", "show", "t9", "--json"],
     json.dumps({"error": "Error: no sent message with token t9"}, separators=(",", ":")) + "\n"),
])
def test_show_refusals(log, args, out):
    result = log.run(*args)
    assert (result.returncode, result.stdout.decode()) == (1, out)


@pytest.mark.parametrize("args, subjects", [
    (["--failed"], ["Two, \"quoted\"", "Four"]),
    (["--failed", "-n", "1"], ["Four"]),
    # Any recipient, compared by mailbox without regard to letter case.
    (["--to", "ANN@example.COM"], ["One", "Two, \"quoted\"", "Four"]),
    (["--to=ann@example.com", "--n=2"], ["Two, \"quoted\"", "Four"]),
    (["--batch", "b1"], ["Two, \"quoted\"", "Three"]),
    (["--batch=b1", "--failed"], ["Two, \"quoted\""]),
])
def test_filters_apply_before_the_count(log, args, subjects):
    assert shown_subjects(log.run("sent", *args)) == subjects


def test_filters_in_json_and_when_nothing_matches(log):
    result = log.run("sent", "--json", "--failed", "-n", "1")
    assert [r["subject"] for r in json.loads(result.stdout)] == ["Four"]
    result = log.run("sent", "--batch", "zz")
    assert (result.returncode, result.stdout) == (0, b"No matching sent emails.\n")


def test_csv_writes_every_record(log):
    result = log.run("sent", "--csv", "-n", "1")
    assert result.returncode == 0
    text = result.stdout.decode()
    assert text.endswith("\r\n") and "\n" not in text.replace("\r\n", "")
    rows = list(csv.DictReader(io.StringIO(text, newline="")))
    assert [r["subject"] for r in rows] == ["One", "Two, \"quoted\"", "Three", "Four"]
    assert rows[1]["to"] == "bob@example.org, \"Ann\" <ann@EXAMPLE.com>"
    assert (rows[0]["files"], rows[0]["opens"], rows[1]["error"], rows[2]["batch"]) == (
        "/r.pdf", "2", "rcpt: 550 no such user", "b1")
    assert text.splitlines()[0] == ("timestamp,status,error,to,subject,files,token,batch,opens,"
                                    "last_opened,unique_opens,clicks,first_click_at,bounces,"
                                    "bounced_at,webhook_url,webhook_status")
    failed = log.run("sent", "--csv", "--failed").stdout.decode()
    assert len(failed.splitlines()) == 3


def test_csv_of_an_empty_history_is_the_header(postwick):
    result = postwick.run("sent", "--csv")
    assert (result.returncode, result.stdout.count(b"\r\n")) == (0, 1)
