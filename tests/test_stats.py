"""`metrics --all` and /api/stats over a log with opens, clicks and bounces on
different days, and the suppression list."""

import datetime
import json


def stamp(day):
    """Noon, local time, `day` days ago, as the log writes times."""
    when = datetime.datetime.now().astimezone().replace(hour=12, minute=0, second=0,
                                                         microsecond=0)
    when -= datetime.timedelta(days=day)
    return when.isoformat(), when.date().isoformat()


def record(sent_day, status="sent", **extra):
    entry = {"to": ["a@x.test"], "subject": "s", "body": "b", "files": None,
             "timestamp": stamp(sent_day)[0], "status": status, "tracking_token": "t"}
    entry.update(extra)
    return entry


def write_fixture(postwick):
    log = [
        record(40),  # outside the 30 days, still in the totals
        record(3, html_body="<p>x</p>", open_count=2, last_opened=stamp(1)[0],
               unique_opens=[stamp(2)[0]], links=["https://a.example/"], click_count=3,
               first_click_at=stamp(1)[0], batch="b1"),
        record(3, open_count=1, unique_opens=[stamp(1)[0]]),
        record(2, html_body="<p>y</p>", bounce_count=1, bounced_at=stamp(0)[0], batch="b1",
               soft_bounce_count=2, soft_bounced_at=stamp(1)[0], complained_at=stamp(0)[0]),
        record(0, status="failed", error="x"),
    ]
    postwick.sent_path.parent.mkdir(parents=True, exist_ok=True)
    postwick.sent_path.write_text(json.dumps(log))
    postwick.suppressed_path.write_text(json.dumps([
        {"address": "a@x.test", "reason": "unsubscribed", "time": stamp(0)[0]},
        {"address": "b@x.test", "reason": "bounced", "time": stamp(0)[0]}]))


TOTALS = {"sends": 4, "failed": 1, "opens": 3, "unique_opens": 2, "clicks": 3,
          "unique_clicks": 1, "bounces": 1, "unsubscribes": 1, "suppressed": 2,
          "open_rate": 50.0, "click_rate": 25.0, "hard_bounces": 1, "soft_bounces": 2,
          "complaints": 1,
          # Only the two HTML messages could be seen opened; one was.
          "html_sends": 2, "html_opened": 1, "html_open_rate": 50.0}


def test_api_stats_by_local_date(postwick, server):
    write_fixture(postwick)
    answer = server.request("GET", "/api/stats")
    assert answer.status == 200 and answer.content_type == "application/json"
    stats = json.loads(answer.body)
    assert list(stats) == ["batches", "days", "totals"]
    assert stats["totals"] == TOTALS
    assert stats["batches"] == [{"id": "b1", "started": stamp(3)[0], "subject": "s",
                                 "records": 2, "sent": 2, "failed": 0, "opened": 1,
                                 "clicked": 1, "bounced": 1}]
    days = stats["days"]
    assert len(days) == 30 and days[-1]["date"] == stamp(0)[1] and days[0]["date"] == stamp(29)[1]
    assert [d["date"] for d in days] == sorted(d["date"] for d in days)
    busy = {d["date"]: {k: v for k, v in d.items() if k != "date" and v}
            for d in days if any(v for k, v in d.items() if k != "date")}
    assert busy == {stamp(3)[1]: {"sends": 2}, stamp(2)[1]: {"sends": 1, "opened": 1},
                    stamp(1)[1]: {"opened": 1, "clicked": 1},
                    stamp(0)[1]: {"failed": 1, "bounced": 1}}

    week = json.loads(server.request("GET", "/api/stats?days=7").body)
    assert [d["date"] for d in week["days"]] == [stamp(n)[1] for n in range(6, -1, -1)]
    assert week["totals"] == TOTALS
    for days in ("8", "x", ""):
        answer = server.request("GET", f"/api/stats?days={days}")
        assert answer.status == 400
        assert json.loads(answer.body) == {"error": "days must be 7, 30 or 90"}


def test_metrics_all(postwick):
    write_fixture(postwick)
    plain = postwick.run("metrics")
    assert "Click" not in plain.stdout.decode()
    result = postwick.run("metrics", "--all")
    assert result.returncode == 0
    assert result.stdout.decode() == (
        "=== Delivery Metrics ===\n"
        "Total sent:     4\n"
        "Total opens:    3\n"
        "Unique opens:   2\n"
        "Total bounces:  1\n"
        "Open rate:      50.0%\n"
        "Bounce rate:    25.0%\n"
        "Hard bounces:   1\n"
        "Soft bounces:   2\n"
        "Complaints:     1\n"
        "Total clicks:   3\n"
        "Click rate:     25.0%\n"
        "Unsubscribes:   1\n"
        "Suppressed:     2\n")
    assert json.loads(postwick.run("metrics", "--all", "--json").stdout) == TOTALS
    assert json.loads(postwick.run("metrics", "--json").stdout) == {
        "total_bounces": 1, "total_opens": 3, "total_sends": 4, "unique_opens": 2,
        "hard_bounces": 1, "soft_bounces": 2, "complaints": 1}
