"""`postwick sent` / `log` and `postwick metrics` against exact expected output."""

import json

import pytest


def entry(n, **fields):
    base = {"to": [f"u{n}@x.org"], "subject": f"S{n}", "body": "", "files": None,
            "timestamp": f"2025-01-0{n}T10:00:00Z", "status": "sent"}
    base.update(fields)
    return base


def write_log(postwick, entries):
    postwick.sent_path.parent.mkdir(parents=True, exist_ok=True)
    postwick.sent_path.write_text(json.dumps(entries))


def block(n, k, *details):
    """Record n of the log shown as number k of the window."""
    lines = [f"#{k}  [2025-01-0{n}T10:00:00Z] S{n} -> u{n}@x.org", *details, ""]
    return "".join(line + "\n" for line in lines)


FIVE = [entry(n) for n in range(1, 6)]
OK = "     \u2713 Sent"
HEAD = "=== Sent History (last {}) ===\n\n"


@pytest.mark.parametrize("args, want", [
    ((), HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
    (("-n", "2"), HEAD.format(2) + block(4, 1, OK) + block(5, 2, OK)),
    (("--n", "+2"), HEAD.format(2) + block(4, 1, OK) + block(5, 2, OK)),
    (("-n", "2", "-n", "1"), HEAD.format(1) + block(5, 1, OK)),
    (("-n", "99"), HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
    # Values that are not numbers above 0 keep the default, and are consumed.
    (("-n", "0"), HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
    (("-n", "x"), HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
    (("-n", "-3"), HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
    (("-n", "2x"), HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
    (("-n", "99999999999999999999"),
     HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
    (("-n", "--opens"), HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
    (("--n=2", "-n"), HEAD.format(2) + block(4, 1, OK) + block(5, 2, OK)),
    (("--n=x", "5"), HEAD.format(5) + "".join(block(n, n, OK) for n in range(1, 6))),
])
def test_history_window(postwick, args, want):
    write_log(postwick, FIVE)
    result = postwick.run("sent", *args)
    assert (result.returncode, result.stdout.decode()) == (0, want)


def test_history_details(postwick):
    write_log(postwick, [
        entry(1, files=["/a", "/b"], webhook_url="http://h/", webhook_status="sent",
              tracking_token="t1", open_count=3, last_opened="2025-02-01T08:00:00Z"),
        entry(2, status="failed", error="auth: 535 denied", webhook_url="http://h/",
              tracking_token="t2", bounce_count=1, bounced_at="2025-02-02T08:00:00Z"),
        entry(3, files=[], tracking_token="t3"),
        entry(4),  # no token: no opens or bounces lines
        entry(5, status="queued", tracking_token="t5", bounce_count=2),
    ])
    want = (HEAD.format(5)
            + block(1, 1, "     Files: 2 attached", OK, "     Opens: 3 (last: 2025-02-01T08:00:00Z)",
                    "     Bounces: 0", "     Webhook: sent")
            + block(2, 2, "     \u274c auth: 535 denied", "     Opens: 0",
                    "     Bounces: 1 (last: 2025-02-02T08:00:00Z)", "     Webhook: ")
            + block(3, 3, OK, "     Opens: 0", "     Bounces: 0")
            + block(4, 4, OK)
            + block(5, 5, OK, "     Opens: 0", "     Bounces: 2 (last: )"))
    for word in ("sent", "log"):
        result = postwick.run(word, "--bounces", "extra", "--opens")
        assert (result.returncode, result.stdout.decode()) == (0, want)
    only_opens = postwick.run("sent", "-n", "1", "--opens").stdout.decode()
    assert only_opens == HEAD.format(1) + block(5, 1, OK, "     Opens: 0")


def test_empty_and_missing_log(postwick):
    assert postwick.run("sent").stdout == b"No sent emails yet.\n"
    write_log(postwick, [])
    assert postwick.run("log").stdout == b"No sent emails yet.\n"


METRICS_HEAD = "=== Delivery Metrics ===\n"


def metrics_lines(sent, opens, unique, bounces):
    return (METRICS_HEAD + f"Total sent:     {sent}\nTotal opens:    {opens}\n"
            f"Unique opens:   {unique}\nTotal bounces:  {bounces}\n")


def report_lines(hard, soft=0, complaints=0):
    """The lines on bounces and complaints after the totals and rates."""
    return f"Hard bounces:   {hard}\nSoft bounces:   {soft}\nComplaints:     {complaints}\n"


@pytest.mark.parametrize("entries, want", [
    ([], metrics_lines(0, 0, 0, 0) + report_lines(0)),
    ([entry(1, status="failed", open_count=2, bounce_count=1)],
     metrics_lines(0, 2, 0, 1) + report_lines(1)),
    ([entry(1, open_count=5, unique_opens=["a", "b"], bounce_count=1),
      entry(2, open_count=1),
      entry(3, status="failed", open_count=1, unique_opens=["c"], bounce_count=2)],
     metrics_lines(2, 7, 3, 3) + "Open rate:      150.0%\nBounce rate:    150.0%\n"
     + report_lines(3)),
    ([entry(1, open_count=4), entry(2), entry(3)],
     metrics_lines(3, 4, 0, 0) + "Open rate:      0.0%\nBounce rate:    0.0%\n" + report_lines(0)),
    ([entry(1, unique_opens=["a"]), entry(2), entry(3)],
     metrics_lines(3, 0, 1, 0) + "Open rate:      33.3%\nBounce rate:    0.0%\n" + report_lines(0)),
    ([entry(1, bounce_count=1, soft_bounce_count=2, complained_at="2027-01-02T10:00:00Z"),
      entry(2, soft_bounce_count=1, complained_at="2027-01-02T11:00:00Z")],
     metrics_lines(2, 0, 0, 1) + "Open rate:      0.0%\nBounce rate:    50.0%\n"
     + report_lines(1, 3, 2)),
])
def test_metrics(postwick, entries, want):
    write_log(postwick, entries)
    result = postwick.run("metrics", "ignored", "args")
    assert (result.returncode, result.stdout.decode()) == (0, want)


def test_unreadable_log(postwick):
    write_log(postwick, [])
    postwick.sent_path.write_text("{broken")
    for args in (("sent",), ("metrics",)):
        result = postwick.run(*args)
        assert result.returncode == 1
        assert result.stdout.decode().startswith(
            f"Error loading sent log: parsing {postwick.sent_path}: ")
        assert result.stdout.endswith(b"\n") and result.stdout.count(b"\n") == 1
        assert result.stderr == b""
