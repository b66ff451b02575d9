"""The endpoints over the sent log: /api/sent, /api/metrics, the open pixel and
bounce records, against the running service and a sent log on disk."""

import json
import os
import threading
import time

import pytest

from fixtures.history import write_history

GIF = bytes.fromhex(
    "47494638396101000100800000FFFFFF00000021F90400000000002C00000000010001000002024400"
    "3B")
TEXT = "text/plain; charset=utf-8"
ZERO_METRICS = b'{"total_bounces":0,"total_opens":0,"total_sends":0,"unique_opens":0,"hard_bounces":0,"soft_bounces":0,"complaints":0}\n'


def entry(i, **fields):
    record = {"to": [f"r{i}@example.com"], "subject": f"s{i}", "body": "", "files": None,
              "timestamp": "2025-01-31T14:05:09+01:00", "status": "sent",
              "tracking_token": f"tok{i}"}
    record.update(fields)
    return record


def read_log(postwick):
    return json.loads(postwick.sent_path.read_text())


class TestHistory:
    def test_no_log_yet(self, server):
        answer = server.request("GET", "/api/sent")
        assert (answer.status, answer.content_type, answer.body) == (200, "application/json",
                                                                     b"[]\n")
        assert server.request("GET", "/api/metrics").body == ZERO_METRICS

    @pytest.mark.parametrize("count,first", [(51, 1), (50, 0), (3, 0)])
    def test_last_50_in_file_order(self, postwick, serve, count, first):
        write_history(postwick.sent_path, [entry(i) for i in range(count)])
        body = serve().request("GET", "/api/sent").body
        assert [e["subject"] for e in json.loads(body)] == [f"s{i}" for i in range(first, count)]

    def test_records_keep_their_field_order_and_html_safe_text(self, postwick, serve):
        record = entry(0, subject="<b>&</b>\u2028", files=["/tmp/a"], error="x",
                       webhook_url="http://h/", webhook_status="sent", webhook_attempts=3,
                       open_count=2, last_opened="t", bounce_count=1, bounced_at="u",
                       unique_opens=["a"])
        write_history(postwick.sent_path, [record])
        body = serve().request("POST", "/api/sent", body=b"").body
        assert body == (
            b'[{"to":["r0@example.com"],"subject":"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\\u2028",'
            b'"body":"","files":["/tmp/a"],"timestamp":"2025-01-31T14:05:09+01:00",'
            b'"status":"sent","error":"x","webhook_url":"http://h/","webhook_status":"sent",'
            b'"webhook_attempts":3,"tracking_token":"tok0","open_count":2,"last_opened":"t",'
            b'"bounce_count":1,"bounced_at":"u","unique_opens":["a"]}]\n')

    @pytest.mark.parametrize("damage", ["file", "folder"])
    def test_unreadable_log(self, postwick, serve, damage):
        postwick.sent_path.parent.mkdir(parents=True)
        if damage == "file":
            postwick.sent_path.write_text("{not json")
        else:
            postwick.sent_path.mkdir()
        server = serve()
        for path in ("/api/sent", "/api/metrics"):
            answer = server.request("GET", path)
            assert answer.status == 500 and answer.content_type == TEXT
            assert answer.header("X-Content-Type-Options") == "nosniff"
            assert b"sent.json" in answer.body and answer.body.endswith(b"\n")
        # The tracking endpoints answer as ever.
        assert server.request("GET", "/track/open/tok0").body == GIF
        assert server.request("GET", "/track/bounce/tok0").body == b'{"status":"recorded"}\n'


class TestHistoryQuery:
    """/api/sent?limit&before&q over the whole log, and /api/sent/<token>."""

    LOG = [entry(0, to=["Ann@Example.com"], subject="Invoice"),
           entry(1, to=["bob@x.org"], subject="Hello"),
           entry(2, to=["cy@x.org", "ann@example.com"], subject="Re: <invoice>"),
           entry(3, to=["dee@x.org"], subject="Report"),
           entry(4, to=["eve@x.org"], subject="INVOICE 2")]

    @pytest.fixture
    def server(self, postwick, serve):
        write_history(postwick.sent_path, self.LOG + [entry(i) for i in range(5, 65)])
        return serve()

    def tokens(self, server, query):
        answer = server.request("GET", "/api/sent?" + query)
        assert (answer.status, answer.content_type) == (200, "application/json")
        return [e["tracking_token"] for e in json.loads(answer.body)]

    @pytest.mark.parametrize("query,tokens", [
        ("limit=2", ["tok63", "tok64"]),
        ("q=INVOICE", ["tok0", "tok2", "tok4"]),
        ("q=ann%40example", ["tok0", "tok2"]),
        ("q=%3Cinv", ["tok2"]),
        ("q=invoice&before=tok4&limit=1", ["tok2"]),
        ("before=tok0", []),
        ("before=&limit=1", ["tok64"]),
        ("before=tok3", ["tok0", "tok1", "tok2"]),
        ("q=nothing", []),
        ("limit=500", [f"tok{i}" for i in range(65)]),
    ])
    def test_newest_matching_oldest_first(self, server, query, tokens):
        assert self.tokens(server, query) == tokens

    def test_parameters_beyond_the_window(self, server):
        # With a query the default limit is the history's 50 entries, taken
        # from the whole log, not from the latest 50 only.
        assert self.tokens(server, "q=") == [f"tok{i}" for i in range(15, 65)]
        assert self.tokens(server, "q=invoice") == ["tok0", "tok2", "tok4"]
        assert self.tokens(server, "other=1") == [f"tok{i}" for i in range(15, 65)]

    @pytest.mark.parametrize("query", ["limit=0", "limit=501", "limit=x", "limit=", "limit=-2"])
    def test_bad_limit(self, server, query):
        answer = server.request("GET", "/api/sent?" + query)
        assert (answer.status, answer.content_type) == (400, "application/json")
        assert json.loads(answer.body) == {"error": "limit must be a whole number from 1 to 500"}

    def test_unknown_before(self, server):
        answer = server.request("GET", "/api/sent?before=nope")
        assert answer.status == 404
        assert json.loads(answer.body) == {"error": "no sent message with token nope"}

    def test_one_record(self, server):
        answer = server.request("GET", "/api/sent/tok2")
        assert (answer.status, answer.content_type) == (200, "application/json")
        assert answer.body.startswith(b'{"to":["cy@x.org","ann@example.com"],"subject":"Re: \\u003c')
        assert json.loads(answer.body) == self.LOG[2]

    @pytest.mark.parametrize("path,error", [
        ("/api/sent/nope", "no sent message with token nope"),
        ("/api/sent/%3Cb%3E", "no sent message with token <b>"),
        ("/api/sent/", "no token given"),
    ])
    def test_unknown_record(self, server, path, error):
        answer = server.request("GET", path)
        assert (answer.status, answer.content_type) == (404, "application/json")
        assert json.loads(answer.body) == {"error": error}
        assert b"<" not in answer.body

    def test_unreadable_log(self, postwick, serve):
        postwick.sent_path.parent.mkdir(parents=True)
        postwick.sent_path.write_text("{not json")
        server = serve()
        for path in ("/api/sent?q=a", "/api/sent/tok0"):
            answer = server.request("GET", path)
            assert answer.status == 500 and answer.content_type == TEXT


class TestMetrics:
    def test_totals_over_the_whole_log(self, postwick, serve):
        entries = [entry(i, open_count=1) for i in range(60)]
        entries.append(entry(60, status="failed", error="e", open_count=4, bounce_count=2,
                             unique_opens=["a", "b"]))
        entries.append(entry(61, bounce_count=1, unique_opens=["c"]))
        write_history(postwick.sent_path, entries)
        answer = serve().request("DELETE", "/api/metrics")
        assert answer.status == 200 and answer.content_type == "application/json"
        assert answer.body == (b'{"total_bounces":3,"total_opens":64,"total_sends":61,'
                               b'"unique_opens":3,"hard_bounces":3,"soft_bounces":0,"complaints":0}\n')


class TestTracking:
    @pytest.mark.parametrize("path", ["/track/open/", "/track/bounce/"])
    def test_empty_token(self, server, path):
        answer = server.request("GET", path)
        assert (answer.status, answer.content_type, answer.body) == (400, TEXT, b"bad request\n")
        assert answer.header("X-Content-Type-Options") == "nosniff"

    def test_unknown_token_gets_the_image_and_changes_nothing(self, postwick, serve):
        write_history(postwick.sent_path, [entry(0)])
        before = postwick.sent_path.read_bytes()
        answer = serve().request("GET", "/track/open/nobody")
        assert (answer.status, answer.content_type, answer.body) == (200, "image/gif", GIF)
        assert len(answer.body) == 42
        assert answer.header("Cache-Control") is None
        assert postwick.sent_path.read_bytes() == before

    @pytest.mark.parametrize("method", ["GET", "HEAD", "POST", "PUT"])
    def test_each_fetch_counts_an_open(self, postwick, serve, method):
        write_history(postwick.sent_path, [entry(0), entry(1, tracking_token="a/b c")])
        server = serve()
        body = b"" if method in ("POST", "PUT") else None
        for _ in range(2):
            answer = server.request(method, "/track/open/a/b%20c", body=body)
            assert answer.status == 200
            assert answer.body == (b"" if method == "HEAD" else GIF)
        record = read_log(postwick)[1]
        assert record["open_count"] == 2 and record["last_opened"]
        assert "open_count" not in read_log(postwick)[0]

    def test_bounce_is_recorded(self, postwick, serve):
        write_history(postwick.sent_path, [entry(0)])
        server = serve()
        for token in ("tok0", "nobody"):
            answer = server.request("POST", f"/track/bounce/{token}", body=b"x")
            assert answer.status == 200 and answer.content_type == "application/json"
            assert answer.body == b'{"status":"recorded"}\n'
        record = read_log(postwick)[0]
        assert record["bounce_count"] == 1 and record["bounced_at"]
        assert server.request("GET", "/api/metrics").body == (
            b'{"total_bounces":1,"total_opens":0,"total_sends":1,"unique_opens":0,"hard_bounces":1,"soft_bounces":0,"complaints":0}\n')

    def test_no_cross_origin_headers(self, server):
        answer = server.request("GET", "/track/open/x")
        assert answer.header("Access-Control-Allow-Origin") is None


def test_concurrent_pixel_fetches_lose_no_count(postwick, serve):
    """2,000 fetches of one pixel over 50 concurrent kept-alive connections."""
    write_history(postwick.sent_path, [entry(0), entry(1)])
    server = serve()
    failures = []

    def fetch(times):
        conn = server.connect()
        try:
            for _ in range(times):
                answer = server.request("GET", "/track/open/tok1", conn=conn)
                if (answer.status, answer.body) != (200, GIF):
                    failures.append(answer.status)
        except Exception as error:  # reported below, with the count
            failures.append(repr(error))
        finally:
            conn.close()

    threads = [threading.Thread(target=fetch, args=(40,)) for _ in range(50)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    log = read_log(postwick)
    assert log[1]["open_count"] == 2000
    assert "open_count" not in log[0]


def test_killed_mid_cycle_leaves_a_log_that_parses(postwick, serve):
    """The service is killed while a cycle for a group of opens writes the log."""
    # Large records make each rewrite long enough to be caught in the middle.
    write_history(postwick.sent_path, [entry(i, body="b" * 50_000) for i in range(200)])
    server = serve()
    folder = postwick.sent_path.parent
    stop = threading.Event()

    def hit():
        conn = server.connect()
        try:
            while not stop.is_set():
                server.request("GET", "/track/open/tok1", conn=conn)
        except Exception:
            pass  # the service is gone
        finally:
            conn.close()

    threads = [threading.Thread(target=hit) for _ in range(8)]
    for thread in threads:
        thread.start()
    try:
        deadline = time.monotonic() + 60
        while not any(".tmp-" in name for name in os.listdir(folder)):
            assert time.monotonic() < deadline, "no cycle began a rewrite"
        server.proc.kill()
        server.proc.wait(30)
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    log = read_log(postwick)
    assert [e["subject"] for e in log] == [f"s{i}" for i in range(200)]
    assert all(e["body"] == "b" * 50_000 for e in log)
