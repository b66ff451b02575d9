"""Batches over pipelined connections, end to end against the test server
of fixtures/pipelining_smtp.py: PIPELINING and CHUNKING, or neither; refusals
in the middle of a pipelined batch; temporary failures retried, and deferred
when they last; 421 and drops; several connections; pacing; the options'
range errors. Retry waits are shortened through POSTWICK_TEST_RETRY_MS."""

import json
import re
import signal
import subprocess
import threading
import time

import pytest

from conftest import BIN
from fixtures.pipelining_smtp import BOTH, DROP, DROP_IN_DATA
from fixtures.send import config_text, sent_log

FAST_RETRY = {"POSTWICK_TEST_RETRY_MS": "20"}


@pytest.fixture
def pipe_server(postwick, pipelining_smtp):
    def start(extensions=BOTH, **hooks):
        server = pipelining_smtp(extensions, **hooks)
        postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=-1))
        return server
    return start


def rows(count):
    return "email,name\n" + "".join(f"r{i}@x.test,Reader {i}\n" for i in range(count))


def run_batch(postwick, count, *args, env=None, body="Dear {{.name}}"):
    path = postwick.home / "list.csv"
    path.write_text(rows(count))
    texts = ("--body", body) if body is not None else ()
    return postwick.run("send", "--recipients", str(path), "--subject", "Hi {{.name}}",
                        *texts, *args, env={**FAST_RETRY, **(env or {})})


def delivered(server):
    return sorted(m.rcpt_tos[0] for m in server.messages)


def addresses(count):
    return sorted(f"r{i}@x.test" for i in range(count))


def records(postwick):
    return {r["to"][0]: r for r in sent_log(postwick) or []}


def normalised(data):
    """A message with what differs between two sends of it blanked out."""
    data = re.sub(rb"(?m)^(Date|Message-ID): .*\r\n", b"", data)
    return re.sub(rb"[0-9a-f]{32}", b"<token>", data)


# A body that needs transparency: lines that begin with a dot, a lone dot,
# a bare line feed inside a line of its own, long lines.
TRICKY = ".starts with a dot\n.\n..two dots\nmiddle . dot\n" + "x" * 990 + "\nlast line"


@pytest.mark.parametrize("extensions", [BOTH, ("PIPELINING",), ("CHUNKING",), ()],
                         ids=["pipelining+chunking", "pipelining", "chunking", "neither"])
def test_messages_arrive_byte_for_byte_in_every_mode(postwick, pipe_server, smtp_server,
                                                     extensions, tls_certs):
    server = pipe_server(extensions)
    result = run_batch(postwick, 4, body=TRICKY + " {{.name}}")
    assert result.returncode == 0, result.stdout
    assert server.violations == []
    assert delivered(server) == addresses(4)
    assert {m.via for m in server.messages} == {"BDAT" if "CHUNKING" in extensions else "DATA"}
    assert len({m.connection for m in server.messages}) == 1

    # The same batch through aiosmtpd (plain DATA, one command at a time).
    reference = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(reference.port, host="127.0.0.1", max_sends_per_hour=-1))
    postwick.sent_path.unlink()
    assert run_batch(postwick, 4, body=TRICKY + " {{.name}}").returncode == 0
    ours = sorted(normalised(m.data) for m in server.messages)
    theirs = sorted(normalised(m.data) for m in reference.messages)
    assert ours == theirs
    assert all(b"\r\n.starts with a dot\r\n.\r\n..two dots\r\n" in m.data for m in server.messages)


def test_pipelining_sends_the_next_envelope_with_the_data(postwick, pipe_server):
    server = pipe_server(("PIPELINING",))
    assert run_batch(postwick, 5).returncode == 0
    groups = server.groups[1]
    # Between messages: the final dot, the next MAIL, RCPT and DATA in one write.
    assert groups.count([".", "MAIL", "RCPT", "DATA"]) >= 3, groups
    assert server.violations == []


def test_chunking_sends_envelope_and_data_together(postwick, pipe_server):
    server = pipe_server()
    assert run_batch(postwick, 3).returncode == 0
    assert server.groups[1].count(["MAIL", "RCPT", "BDAT"]) == 3, server.groups[1]


def test_a_single_send_keeps_one_command_at_a_time(postwick, pipe_server):
    server = pipe_server()
    result = postwick.run("send", "--to", "a@x.test,b@x.test", "-s", "One", "-b", "x")
    assert result.returncode == 0, result.stdout
    assert [m.via for m in server.messages] == ["DATA"]
    assert all(len(group) == 1 for group in server.groups[1]), server.groups[1]


def test_without_extensions_every_command_waits_for_its_reply(postwick, pipe_server):
    server = pipe_server(())
    assert run_batch(postwick, 3).returncode == 0
    assert all(len(group) == 1 for group in server.groups[1]), server.groups[1]


@pytest.mark.parametrize("extensions", [BOTH, ("PIPELINING",)], ids=["chunking", "data"])
@pytest.mark.parametrize("hook, error", [
    ("on_mail", "from: 550 5.7.1 Sender refused"),
    ("on_rcpt", "rcpt r1@x.test: 550 5.1.1 No such user"),
    ("on_data", "data: 554 5.7.1 Not now, not ever"),
    ("on_message", "554 5.7.1 Rejected as spam"),
], ids=["mail", "rcpt", "data", "message"])
def test_a_refusal_in_a_pipelined_batch_fails_that_row_only(postwick, pipe_server, extensions,
                                                             hook, error):
    count = {"n": 0}

    def refuse(*args):
        # MAIL is the same for every message: the second one is r1's.
        if hook == "on_mail":
            count["n"] += 1
            return error.split(": ", 1)[1] if count["n"] == 2 else None
        who = args[0] if hook == "on_rcpt" else args[0][0]
        return error.split(": ", 1)[-1] if who == "r1@x.test" else None

    server = pipe_server(extensions, **{hook: refuse})
    if hook == "on_data" and "CHUNKING" in extensions:
        error = error.removeprefix("data: ")  # the one chunk is the end of the data
    result = run_batch(postwick, 4, "--json")
    assert result.returncode == 1, result.stdout
    assert delivered(server) == ["r0@x.test", "r2@x.test", "r3@x.test"]
    assert len({m.connection for m in server.messages}) == 1
    found = records(postwick)
    assert found["r1@x.test"]["status"] == "failed" and found["r1@x.test"]["error"] == error
    assert [found[f"r{i}@x.test"]["status"] for i in (0, 2, 3)] == ["sent"] * 3
    # Nothing of a refused message was taken for commands.
    assert not [c for c in server.commands if c.split(" ")[0].upper() not in
                {"EHLO", "AUTH", "MAIL", "RCPT", "DATA", "BDAT", "RSET", "QUIT"}]
    assert server.violations == []
    totals = json.loads(result.stdout.splitlines()[-1])
    assert (totals["sent"], totals["failed"], totals["deferred"]) == (3, 1, 0)


@pytest.mark.parametrize("extensions", [BOTH, ("PIPELINING",)], ids=["chunking", "data"])
def test_a_message_with_two_recipients_waits_for_both_before_its_data(postwick, pipe_server,
                                                                       extensions):
    seen = {"n": 0}

    def refuse_second_boss(address):
        if address == "boss@x.test":
            seen["n"] += 1
            return "550 5.1.1 No such user" if seen["n"] == 2 else None
        return None

    server = pipe_server(extensions, on_rcpt=refuse_second_boss)
    result = run_batch(postwick, 3, "--cc", "boss@x.test")
    assert result.returncode == 1, result.stdout
    assert delivered(server) == ["r0@x.test", "r2@x.test"]
    assert records(postwick)["r1@x.test"]["error"] == "rcpt boss@x.test: 550 5.1.1 No such user"
    data_word = "BDAT" if "CHUNKING" in extensions else "DATA"
    for group in server.groups[1]:
        assert not ("RCPT" in group and data_word in group), server.groups[1]
    # The refused message's data was never sent.
    assert sum(1 for c in server.commands if c.startswith(data_word)) == 2


def once(reply, address="r1@x.test"):
    """A hook that gives `reply` the first time `address` comes, then accepts."""
    done = []

    def hook(arg, *rest):
        who = arg if isinstance(arg, str) else arg[0]
        if who == address and not done:
            done.append(True)
            return reply
        return None
    return hook


@pytest.mark.parametrize("extensions", [BOTH, ("PIPELINING",), ()],
                         ids=["pipelining+chunking", "pipelining", "neither"])
@pytest.mark.parametrize("hook, reply", [
    ("on_rcpt", "451 4.3.0 Try again later"),
    ("on_message", "452 4.3.1 Insufficient system storage"),
    ("on_message", "421 4.3.2 Closing for now"),
    ("on_data", DROP_IN_DATA),
    ("on_rcpt", DROP),
], ids=["451-rcpt", "452-data", "421-data", "drop-in-data", "drop-at-rcpt"])
def test_a_temporary_failure_is_retried_and_sent_once(postwick, pipe_server, extensions, hook,
                                                      reply):
    server = pipe_server(extensions, **{hook: once(reply)})
    args = ()
    if reply == DROP_IN_DATA and "CHUNKING" not in extensions:
        # A small message goes out with its final dot in one write, racing the
        # server's close; one larger than the socket buffers is still being
        # written when the close arrives, so the drop comes before the dot.
        (postwick.home / "body.txt").write_text("Dear {{.name}}\n" + ("x" * 76 + "\n") * 70_000)
        args = ("--body-file", str(postwick.home / "body.txt"))
    result = run_batch(postwick, 4, *args, body=None if args else "Dear {{.name}}")
    if "CHUNKING" in extensions and reply in (DROP, DROP_IN_DATA):
        # The last chunk went with the envelope: it may have been delivered.
        assert result.returncode == 1, result.stdout
        assert records(postwick)["r1@x.test"]["error"].startswith("connection lost after")
        return
    assert result.returncode == 0, result.stdout
    assert delivered(server) == addresses(4)
    found = sent_log(postwick)
    assert sorted(r["to"][0] for r in found) == addresses(4)  # one record a row
    assert {r["status"] for r in found} == {"sent"}
    if reply == DROP or reply == DROP_IN_DATA or reply.startswith("421"):
        assert server.connections >= 2


def test_a_drop_after_the_final_dot_fails_the_row_without_a_retry(postwick, pipe_server):
    tries = []

    def drop_r1(recipients, content):
        if recipients == ["r1@x.test"]:
            tries.append(1)
            return DROP
        return None

    server = pipe_server(on_message=drop_r1)
    result = run_batch(postwick, 3)
    out = result.stdout.decode()
    assert result.returncode == 1, out
    assert tries == [1]
    assert delivered(server) == ["r0@x.test", "r2@x.test"]
    error = "connection lost after the message was sent; it may have been delivered"
    assert records(postwick)["r1@x.test"]["error"] == error
    assert f"failed: {error}" in out


@pytest.mark.parametrize("retry_for, tries", [("1s", "several"), ("0", "one")])
def test_a_row_deferred_past_retry_for_is_recorded_once_and_exits_75(postwick, pipe_server,
                                                                    retry_for, tries):
    attempts = []

    def busy(address):
        if address == "r1@x.test":
            attempts.append(address)
            return "451 4.7.1 Greylisted, try later"
        return None

    server = pipe_server(on_rcpt=busy)
    result = run_batch(postwick, 3, "--retry-for", retry_for, "--json")
    assert result.returncode == 75, result.stdout
    assert delivered(server) == ["r0@x.test", "r2@x.test"]
    assert (len(attempts) > 1) if tries == "several" else (len(attempts) == 1)
    found = [r for r in sent_log(postwick) if r["to"] == ["r1@x.test"]]
    assert [(r["status"], r["error"]) for r in found] == [
        ("failed", "deferred: rcpt r1@x.test: 451 4.7.1 Greylisted, try later")]
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    assert (lines[-1]["deferred"], lines[-1]["failed"], lines[-1]["unsent"]) == (1, 0, 0)

    summary = run_batch(postwick, 3, "--retry-for", "0", "--resume").stdout.decode()
    assert re.search(r"^Deferred:\s+1$", summary, re.M), summary
    assert "r1@x.test  deferred: rcpt r1@x.test: 451 4.7.1 Greylisted, try later" in summary


def test_connections_share_the_rows_and_each_is_recorded_once(postwick, pipe_server):
    server = pipe_server()
    result = run_batch(postwick, 60, "--connections", "3", "--per-connection", "7")
    assert result.returncode == 0, result.stdout
    assert delivered(server) == addresses(60)
    assert sorted(r["to"][0] for r in sent_log(postwick)) == addresses(60)
    per_connection = {}
    for m in server.messages:
        per_connection[m.connection] = per_connection.get(m.connection, 0) + 1
    assert max(per_connection.values()) <= 7
    assert server.quits == len(per_connection)


@pytest.mark.parametrize("hook", ["on_connect", "on_ehlo"])
@pytest.mark.parametrize("refusal", ["421 4.7.0 Too many connections",
                                     "451 4.3.2 Too many connections"])
def test_too_many_connections_lowers_their_number(postwick, pipe_server, hook, refusal):
    server = pipe_server(**{hook: lambda n: refusal if n == 2 else None})
    result = run_batch(postwick, 30, "--connections", "3")
    assert result.returncode == 0, result.stdout
    assert delivered(server) == addresses(30)
    # The refused connection is not tried again: the other two carry the batch.
    assert {m.connection for m in server.messages} <= {1, 3}


def test_a_killed_batch_over_three_connections_resumes_once(postwick, pipe_server):
    count = 300
    arrived = threading.Event()

    def slow(recipients, content):
        time.sleep(0.002)
        if len(server.messages) >= 100:
            arrived.set()

    server = pipe_server(on_message=slow)
    path = postwick.home / "list.csv"
    path.write_text(rows(count))
    args = [BIN, "send", "--recipients", str(path), "-s", "Hi", "-b", "x", "--connections", "3"]
    process = subprocess.Popen(args, env=postwick.env, cwd=postwick.home,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert arrived.wait(120)
    process.send_signal(signal.SIGKILL)
    process.wait(30)
    accepted = len(server.messages)
    assert accepted < count
    journal = postwick.sent_path.with_name("sent.json.journal").read_text()
    recorded = len(sent_log(postwick) or []) + len(journal.splitlines())
    # At most one message in flight per connection lost its record.
    assert accepted - 3 <= recorded <= accepted

    resumed = postwick.run("send", "--recipients", str(path), "-s", "Hi", "-b", "x",
                           "--connections", "3", "--resume")
    assert resumed.returncode == 0, resumed.stdout
    counts = {}
    for m in server.messages:
        counts[m.rcpt_tos[0]] = counts.get(m.rcpt_tos[0], 0) + 1
    assert sorted(counts) == addresses(count)
    assert sum(n - 1 for n in counts.values()) <= 3
    final = sent_log(postwick)
    assert len({r["tracking_token"] for r in final}) == len(final)
    assert {r["to"][0] for r in final} == set(counts)


def test_pace_works_beside_the_hourly_limit(postwick, pipe_server):
    server = pipe_server()
    postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=3))
    result = run_batch(postwick, 5, "--pace", "20/s", "--connections", "2")
    assert result.returncode == 75, result.stdout
    assert len(server.messages) == 3


def test_pace_spaces_messages_across_connections(postwick, pipe_server):
    arrivals = []
    server = pipe_server(on_message=lambda recipients, content: arrivals.append(time.monotonic()))
    result = run_batch(postwick, 5, "--pace", "10/s", "--connections", "2")
    assert result.returncode == 0, result.stdout
    assert delivered(server) == addresses(5)
    # Five starts 100 ms apart take at least 400 ms (load only adds to it).
    assert arrivals[-1] - arrivals[0] >= 0.3


@pytest.mark.parametrize("option, value, line", [
    ("--connections", "0", "Error: --connections must be from 1 to 10"),
    ("--connections", "11", "Error: --connections must be from 1 to 10"),
    ("--connections", "two", "Error: --connections must be from 1 to 10"),
    ("--per-connection", "0", "Error: --per-connection must be from 1 to 100000"),
    ("--pace", "30", "Error: --pace must be N/s, N/m or N/h with N from 1 to 1000000"),
    ("--pace", "0/m", "Error: --pace must be N/s, N/m or N/h with N from 1 to 1000000"),
    ("--pace", "5/d", "Error: --pace must be N/s, N/m or N/h with N from 1 to 1000000"),
    ("--retry-for", "10", "Error: --retry-for must be from 0 to 24h, such as 90s, 10m or 1h"),
    ("--retry-for", "25h", "Error: --retry-for must be from 0 to 24h, such as 90s, 10m or 1h"),
])
def test_out_of_range_options_are_refused_before_anything_is_sent(postwick, pipe_server, option,
                                                                  value, line):
    server = pipe_server()
    result = run_batch(postwick, 2, option, value)
    assert (result.returncode, result.stdout.decode()) == (1, line + "\n")
    assert server.connections == 0 and sent_log(postwick) is None


@pytest.mark.parametrize("option, value", [("--connections", "3"), ("--per-connection", "5"),
                                           ("--pace", "1/s"), ("--retry-for", "0")])
def test_the_batch_options_need_a_list(postwick, pipe_server, option, value):
    server = pipe_server()
    result = postwick.run("send", "--to", "a@x.test", option, value)
    assert (result.returncode, result.stdout.decode()) == (1, f"Error: {option} needs --recipients\n")
    assert server.connections == 0
