"""The history under kill -9 at every step of a change and of a fold, and
under command-line sends, a batch and the service's events all at once on one
HOME: afterwards every accepted record and event is there once, and sent.json
parses."""

import json
import signal
import threading

import pytest

from fixtures.send import config_text
from fixtures.server import start_server, stop_server
from fixtures.test_hooks import needs_test_hooks
from test_send_batch import rows, write_list

# Where a change and a fold can be stopped (the test hooks' crash points).
APPEND_POINTS = ["append-before", "append-after"]
FOLD_POINTS = ["fold-written", "fold-digest", "fold-renamed"]


@pytest.fixture
def relay(postwick, smtp_server):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=-1))
    return server


def history(postwick):
    """Every record, as every reader sees them; sent.json must parse too."""
    if postwick.sent_path.exists():
        json.loads(postwick.sent_path.read_text())
    result = postwick.run("sent", "--json", "-n", "100000", "--opens")
    assert result.returncode == 0, result.stdout
    return json.loads(result.stdout)


def tokens(records):
    found = [r["tracking_token"] for r in records]
    assert len(found) == len(set(found)), "a record counted twice"
    return found


def crashing(point):
    return {"POSTWICK_TEST_CRASH_AT": point}


def send(postwick, *args, env=None):
    return postwick.run("send", "--to", "ann@x.test", "-b", "hi", *args, env=env)


@needs_test_hooks
@pytest.mark.parametrize("point", APPEND_POINTS + FOLD_POINTS)
def test_a_send_killed_at_any_step_loses_no_accepted_record(postwick, relay, point):
    assert send(postwick).returncode == 0
    killed = send(postwick, env=crashing(point))
    assert killed.returncode == -signal.SIGKILL
    records = history(postwick)
    # Before its append the record was not taken; from then on it is there once.
    assert len(tokens(records)) == (1 if point == "append-before" else 2)
    assert send(postwick).returncode == 0
    after = history(postwick)
    assert tokens(after)[:len(records)] == tokens(records) and len(after) == len(records) + 1
    assert json.loads(postwick.sent_path.read_text()) == after
    assert postwick.sent_path.with_name("sent.json.journal").read_text() == ""


@needs_test_hooks
@pytest.mark.parametrize("point", ["append-after"] + FOLD_POINTS)
def test_a_batch_killed_at_any_step_is_resumed_with_every_record_once(postwick, relay, point):
    path = write_list(postwick, rows(20))
    args = ("--recipients", path, "--subject", "Hi {{.name}}", "--body", "x")
    killed = postwick.run("send", *args, env=crashing(point))
    assert killed.returncode == -signal.SIGKILL
    kept = tokens(history(postwick))
    # Every message the server accepted has its record: killed at the first
    # append, the first; at a fold, all sent until then.
    assert len(kept) == len(relay.messages) >= 1
    resumed = postwick.run("send", *args, "--resume")
    assert resumed.returncode == 0, resumed.stdout
    records = history(postwick)
    assert sorted(r["to"][0] for r in records) == sorted(f"r{i}@x.test" for i in range(20))
    tokens(records)


@needs_test_hooks
@pytest.mark.parametrize("point", APPEND_POINTS + FOLD_POINTS)
def test_the_service_killed_at_any_step_of_an_open_counts_it_at_most_once(postwick, relay,
                                                                          point):
    assert send(postwick).returncode == 0
    token = history(postwick)[0]["tracking_token"]
    service = start_server(CrashingAt(postwick, point))
    try:
        try:
            service.request("GET", f"/track/open/{token}")
        except (ConnectionError, OSError):
            pass
        assert service.proc.wait(timeout=30) == -signal.SIGKILL
    finally:
        stop_server(service)
    opens = history(postwick)[0].get("open_count", 0)
    assert opens == (0 if point == "append-before" else 1)
    service = start_server(postwick)
    try:
        assert service.request("GET", f"/track/open/{token}").status == 200
    finally:
        stop_server(service)
    [record] = history(postwick)
    assert record["open_count"] == opens + 1
    assert json.loads(postwick.sent_path.read_text()) == [record]


class CrashingAt:
    """Starts the program as `postwick` does, set to crash at `point`."""

    def __init__(self, postwick, point):
        self.postwick, self.point = postwick, point

    def popen(self, *args, **kwargs):
        return self.postwick.popen(*args, env=crashing(self.point), **kwargs)


def test_sends_a_batch_and_events_at_once_each_count_once(postwick, relay):
    html = '<html><body><a href="https://a.example/">a</a></body></html>'
    assert send(postwick, "--html-body", html, "--track-links").returncode == 0
    [tracked] = history(postwick)
    token = tracked["tracking_token"]
    path = write_list(postwick, rows(200))
    service = start_server(postwick)
    try:
        assert service.request("GET", f"/track/open/{token}").status == 200
        failures = []

        def events(kind, count):
            conn = service.connect()
            for _ in range(count):
                target = f"/track/open/{token}" if kind == "open" else f"/c/{token}/0"
                answer = service.request("GET", target, conn=conn)
                if answer.status not in (200, 302):
                    failures.append(answer.status)

        def cli_send():
            if send(postwick).returncode != 0:
                failures.append("send")

        def run_batch():
            done = postwick.run("send", "--recipients", path, "--subject", "Hi {{.name}}",
                                "--body", "x", "--yes")
            if done.returncode != 0:
                failures.append(done.stdout)

        workers = [threading.Thread(target=events, args=(kind, 125))
                   for kind in ("open", "click") for _ in range(8)]
        workers += [threading.Thread(target=cli_send) for _ in range(4)]
        workers.append(threading.Thread(target=run_batch))
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        assert failures == []
        metrics = json.loads(service.request("GET", "/api/metrics").body)
    finally:
        stop_server(service)
    records = history(postwick)
    assert len(tokens(records)) == 1 + 4 + 200
    [mine] = [r for r in records if r["tracking_token"] == token]
    assert (mine["open_count"], mine["click_count"]) == (1001, 1000)
    assert metrics["total_opens"] == 1001 and metrics["unique_opens"] == 1
    assert metrics["total_sends"] == 205
