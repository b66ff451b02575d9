"""A batch and the hourly limit, end to end against a real SMTP server on
loopback: the question says how many go now, --wait sends the rest as the
limit allows (the hour shortened through the test build's switch), and the
stop names the setting that raises the limit."""

import os
import signal
import time

from fixtures.send import config_text
from fixtures.test_hooks import needs_test_hooks
from test_send_batch import batch, delivered, rows, server, write_list  # noqa: F401
from test_send_batch_reruns import drain, run_on_a_terminal
from test_setup_pty import read_until


def test_the_question_says_how_many_the_limit_lets_go(postwick, server):
    smtp = server()
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=3))
    path = write_list(postwick, rows(5))
    process, master = run_on_a_terminal(postwick, "--recipients", path, "-s", "x", "-b", "y")
    try:
        read_until(master, "Send 5 messages? The hourly limit (3) lets 3 go now; add --wait to "
                           "send the rest as the limit allows (about 1 h in all). [y/N] ", [""])
        os.write(master, b"n\n")
        out, _ = process.communicate(timeout=60)
    finally:
        os.close(master)
    assert (process.returncode, out) == (1, b"Nothing was sent.\n")
    assert smtp.messages == []


def test_the_stop_at_the_limit_names_the_setting(postwick, server):
    smtp = server()
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=2))
    result = batch(postwick, "--recipients", write_list(postwick, rows(3)))
    assert result.returncode == 75 and len(smtp.messages) == 2
    assert ("The hourly limit is 2: raise it with postwick config set max_sends_per_hour N, or "
            "add --wait to send the rest as the limit allows.\n") in result.stdout.decode()


@needs_test_hooks
def test_wait_sends_the_rest_as_the_limit_allows(postwick, server):
    smtp = server()
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=2))
    start = time.monotonic()
    result = batch(postwick, "--recipients", write_list(postwick, rows(5)), "--wait",
                   env={"POSTWICK_TEST_RATE_WINDOW_S": "2"})
    assert result.returncode == 0, result.stdout
    assert delivered(smtp) == [f"r{i}@x.test" for i in range(5)]
    # Two waits for the window; the shared count keeps whole seconds, so each
    # may end up to a second early.
    assert time.monotonic() - start >= 2
    assert "Stopped" not in result.stdout.decode()


def test_a_count_of_sends_that_cannot_be_kept_stops_the_batch_even_with_wait(postwick, server):
    smtp = server()
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=2))
    (postwick.home / ".local/state/postwick/sends-last-hour").mkdir(parents=True)
    for args in ([], ["--wait"]):
        result = batch(postwick, "--recipients", write_list(postwick, rows(3)), *args, "--yes",
                       timeout=30)
        out = result.stdout.decode()
        assert result.returncode == 1, out
        assert "Stopped: counting the sends of the last hour: opening " in out
        assert "The hourly limit is" not in out
    assert smtp.messages == []


@needs_test_hooks
def test_the_retries_of_a_message_are_timed_from_its_send_not_from_the_wait(postwick, server):
    smtp = server()
    refused = []

    def once(address):  # r1 is put off at its first try, after the wait
        if address == "r1@x.test" and not refused:
            refused.append(address)
            return "451 4.7.1 Try again later"
        return None
    smtp.on_rcpt = once
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=1))
    result = batch(postwick, "--recipients", write_list(postwick, rows(2)), "--wait",
                   "--retry-for", "1s", "--yes",
                   env={"POSTWICK_TEST_RATE_WINDOW_S": "3", "POSTWICK_TEST_RETRY_MS": "20"})
    assert result.returncode == 0, result.stdout
    assert refused == ["r1@x.test"]
    assert delivered(smtp) == ["r0@x.test", "r1@x.test"]


@needs_test_hooks
def test_wait_shows_the_time_left_and_a_signal_stops_it(postwick, server):
    smtp = server()
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=1))
    postwick.env["POSTWICK_TEST_RATE_WINDOW_S"] = "600"
    path = write_list(postwick, rows(3))
    process, master = run_on_a_terminal(postwick, "--recipients", path, "-s", "x", "-b", "y",
                                        "--wait", "--yes")
    try:
        read_until(master, "Batch: 1 of 3 messages, waiting for the hourly limit: next in ", [""])
        os.killpg(process.pid, signal.SIGINT)
        drain(master)
        out, _ = process.communicate(timeout=60)
    finally:
        os.close(master)
    assert process.returncode == -signal.SIGINT
    assert b"Stopped: interrupted by SIGINT" in out and b"1 of 3 messages sent" in out
    assert len(smtp.messages) == 1


def test_wait_needs_a_batch(postwick):
    result = postwick.run("send", "--to", "a@x.test", "-b", "hi", "--wait")
    assert (result.returncode, result.stdout) == (1, b"Error: --wait needs --recipients\n")
