"""Batch sends from a recipient list, end to end against a real SMTP server on
loopback: per-row rendering on one connection, bad rows, a refused recipient or message,
a dropped connection, the rate-limit stop and --resume, and a kill in the
middle followed by --resume."""

import json
import os
import re
import select
import signal
import subprocess
import threading
import time

import pytest

from conftest import BIN
from fixtures.send import config_text, parse_message, sent_log, text_of
from fixtures.smtp import CLOSE, wait_until

LIST = ("\ufeffemail,name,plan\r\n"
        'ann@x.test,"Doe, Ann",gold\r\n'
        'zoe@x.test,"Zoë ""Z"" Ünal",\r\n'
        'li@x.test,李雷,"two\r\nlines"\r\n')


@pytest.fixture
def server(postwick, smtp_server, tls_certs):
    def start(**kwargs):
        started = smtp_server(tls="starttls", **kwargs)
        postwick.write_config(config_text(started.port))
        postwick.env["SSL_CERT_FILE"] = tls_certs.ca
        return started
    return start


def write_list(postwick, text, name="list.csv"):
    path = postwick.home / name
    path.write_bytes(text.encode())
    return str(path)


def rows(count, start=0):
    return "email,name\n" + "".join(f"r{i}@x.test,Reader {i}\n" for i in range(start, start + count))


def batch(postwick, *args, **kwargs):
    return postwick.run("send", "--subject", "Hi {{.name}}", "--body", "Dear {{.name}}",
                        *args, **kwargs)


def field(out, label):
    """The value of a row of the summary."""
    return re.search(rf"^{label}:\s+(.*)$", out, re.M)[1]


def delivered(server):
    return [m.rcpt_tos[0] for m in server.messages]


def test_each_row_gets_its_own_message_on_one_connection(postwick, server):
    smtp = server()
    path = write_list(postwick, LIST)
    result = postwick.run("send", "--recipients", path, "--subject", "For {{.name}}",
                          "--body", "Dear {{.name}}, plan {{.plan}}, {{.email}}",
                          "--html-body", "<p>{{.name}}</p>", "--vars", "plan=basic",
                          "--vars", "name=nobody", "--cc", "boss@x.test", "--bcc", "audit@x.test")
    out = result.stdout.decode()
    assert result.returncode == 0, out

    assert len({m.peer for m in smtp.messages}) == 1
    assert [m.rcpt_tos for m in smtp.messages] == [
        [to, "boss@x.test", "audit@x.test"] for to in ("ann@x.test", "zoe@x.test", "li@x.test")]
    subjects, plains, htmls = [], [], []
    for received in smtp.messages:
        message = parse_message(received)
        assert message["To"] == received.rcpt_tos[0] and message["Cc"] == "boss@x.test"
        subjects.append(message["Subject"])
        plain, html = message.get_payload()
        plains.append(text_of(plain))
        htmls.append(text_of(html).split("<img")[0])
    assert subjects == ['For Doe, Ann', 'For Zoë "Z" Ünal', 'For 李雷']
    # A row's own value wins over --vars, also when it is empty.
    assert plains == ["Dear Doe, Ann, plan gold, ann@x.test",
                      'Dear Zoë "Z" Ünal, plan , zoe@x.test',
                      "Dear 李雷, plan two\nlines, li@x.test"]
    # Values go into the HTML body escaped, into the subject and plain body as they are.
    assert htmls == ["<p>Doe, Ann</p>", "<p>Zoë &quot;Z&quot; Ünal</p>", "<p>李雷</p>"]

    records = sent_log(postwick)
    assert [r["to"] for r in records] == [["ann@x.test"], ["zoe@x.test"], ["li@x.test"]]
    assert len({r["tracking_token"] for r in records}) == 3
    ids = {r["batch"] for r in records}
    assert len(ids) == 1 and re.fullmatch(r"[0-9a-f]{16}", ids.pop())
    assert all(list(r)[-1] == "batch" and r["status"] == "sent" for r in records)
    # Each message carries its own pixel.
    for received, record in zip(smtp.messages, records):
        assert record["tracking_token"].encode() in received.data

    assert out.startswith("=== Batch ===\nBatch:    " + records[0]["batch"] + "\n")
    assert (field(out, "Sent"), field(out, "Failed"), field(out, "Skipped")) == ("3", "0", "0")
    assert "Rows not sent" not in out


def test_the_same_command_keeps_its_id_and_another_message_gets_another(postwick, server):
    server()
    path = write_list(postwick, rows(1))
    first = batch(postwick, "--recipients", path, "--json")
    second = batch(postwick, "--recipients", path, "--resume")
    # Another message to the same people is let through only by --again.
    other = batch(postwick, "--recipients", path, "--body", "Dear {{.name}}!", "--again")
    assert (first.returncode, second.returncode, other.returncode) == (0, 0, 0)
    ids = [r["batch"] for r in sent_log(postwick)]
    assert ids[0] == json.loads(first.stdout.splitlines()[-1])["batch"]
    assert len(ids) == 2 and ids[1] != ids[0]  # the resumed run sent nothing again
    assert "Resuming batch " + ids[0] + ": 1 rows already sent are skipped" in second.stdout.decode()


def test_bad_rows_are_reported_and_the_others_sent(postwick, server):
    smtp = server()
    path = write_list(postwick, "name,Email\nA,a@x.test\nB,\nC,nobody\nD,A@X.TEST\nE,e@x.test,extra\n"
                                "F,\"f@x.test\nbcc: g@x.test\"\nG,g@x.test\n")
    result = batch(postwick, "--recipients", path)
    out = result.stdout.decode()
    assert result.returncode == 1, out
    assert delivered(smtp) == ["a@x.test", "g@x.test"]
    assert (field(out, "Sent"), field(out, "Skipped")) == ("2", "5")
    listed = out[out.index("Rows not sent:\n"):].splitlines()[1:]
    assert [re.split(r"\s{2,}", line.strip()) for line in listed] == [
        ["Row 3", "skipped: no address"],
        ["Row 4", "nobody", 'skipped: invalid address "nobody"'],
        ["Row 5", "A@X.TEST", "skipped: duplicate of row 2"],
        ["Row 6", "e@x.test", "skipped: 3 fields where the header has 2"],
        ["Row 7", '"f@x.test\\nbcc: g@x.test"', "skipped: the address holds a line break or NUL"],
    ]


@pytest.mark.parametrize("refusal, error", [
    (dict(on_rcpt=lambda to: "550 5.1.1 No such user" if to == "r1@x.test" else None),
     "rcpt r1@x.test: 550 5.1.1 No such user"),
    (dict(on_data=lambda tos: "554 5.7.1 Rejected as spam" if tos == ["r1@x.test"] else None),
     "554 5.7.1 Rejected as spam"),
], ids=["rcpt", "data"])
def test_a_refused_message_fails_its_row_and_the_batch_goes_on(postwick, server, refusal, error):
    smtp = server(**refusal)
    result = batch(postwick, "--recipients", write_list(postwick, rows(3)))
    out = result.stdout.decode()
    assert result.returncode == 1, out
    assert delivered(smtp) == ["r0@x.test", "r2@x.test"]
    assert len({m.peer for m in smtp.messages}) == 1
    assert [(r["to"], r["status"], r.get("error")) for r in sent_log(postwick)] == [
        (["r0@x.test"], "sent", None),
        (["r1@x.test"], "failed", error),
        (["r2@x.test"], "sent", None)]
    assert field(out, "Failed") == "1"
    assert f"r1@x.test  failed: {error}\n" in out


def test_a_dropped_connection_is_reopened_and_the_message_tried_again(postwick, server):
    drops = []

    def drop_once(to):
        if to == "r1@x.test" and not drops:
            drops.append(to)
            return CLOSE
        return None

    smtp = server(on_rcpt=drop_once)
    result = batch(postwick, "--recipients", write_list(postwick, rows(3)),
                   env={"POSTWICK_TEST_RETRY_MS": "20"})
    assert result.returncode == 0, result.stdout
    # The dropped message went back to the queue and came again later.
    assert sorted(delivered(smtp)) == ["r0@x.test", "r1@x.test", "r2@x.test"]
    assert len({m.peer for m in smtp.messages}) == 2
    assert [r["status"] for r in sent_log(postwick)] == ["sent"] * 3


@pytest.mark.parametrize("reply", [CLOSE, "421 4.3.2 Shutting down"])
def test_a_server_that_keeps_going_away_defers_the_row(postwick, server, reply):
    smtp = server(on_rcpt=lambda to: reply if to == "r1@x.test" else None)
    result = batch(postwick, "--recipients", write_list(postwick, rows(3)), "--retry-for", "1s",
                   env={"POSTWICK_TEST_RETRY_MS": "20"})
    out = result.stdout.decode()
    assert result.returncode == 75, out
    assert sorted(delivered(smtp)) == ["r0@x.test", "r2@x.test"]
    # Its tries before the last are not recorded.
    failed = [r for r in sent_log(postwick) if r["status"] == "failed"]
    assert [r["to"] for r in failed] == [["r1@x.test"]]
    assert failed[0]["error"].startswith("deferred: ")
    if reply != CLOSE:
        assert failed[0]["error"] == "deferred: rcpt r1@x.test: 421 4.3.2 Shutting down"
    assert (field(out, "Failed"), field(out, "Deferred")) == ("0", "1")
    assert "Stopped: " not in out


def test_a_failure_to_connect_stops_the_batch(postwick, refusing_port):
    postwick.write_config(config_text(refusing_port))
    result = batch(postwick, "--recipients", write_list(postwick, rows(3)))
    out = result.stdout.decode()
    assert result.returncode == 75
    assert out.startswith(f"Stopped: connecting to localhost:{refusing_port}: ")
    assert "0 of 3 messages sent" in out
    assert sent_log(postwick) is None  # the row in hand is left for --resume


def test_a_refused_login_stops_the_batch(postwick, server):
    smtp = server()
    postwick.write_config(config_text(smtp.port, password="wrong"))
    result = batch(postwick, "--recipients", write_list(postwick, rows(3)))
    out = result.stdout.decode()
    assert result.returncode == 1
    assert out.startswith("Stopped: auth: 535 ") and "0 of 3 messages sent" in out
    assert smtp.messages == [] and len(smtp.logins) == 1


def test_the_rate_limit_stops_the_batch_and_resume_continues(postwick, server):
    smtp = server()
    path = write_list(postwick, rows(5))
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=3))
    first = batch(postwick, "--recipients", path)
    out = first.stdout.decode()
    assert first.returncode == 75
    assert delivered(smtp) == ["r0@x.test", "r1@x.test", "r2@x.test"]
    assert re.search(r"Stopped: rate limit exceeded: 3 sends/hour \(try again in (59m\d+s|1h0m0s)\)\n"
                     r"3 of 5 messages sent; run the same command with --resume", out), out

    # The limit holds across runs: the last hour's sends count from the start.
    again = batch(postwick, "--recipients", path, "--resume")
    assert again.returncode == 75 and len(smtp.messages) == 3
    assert "0 of 2 messages sent" in again.stdout.decode()

    postwick.write_config(config_text(smtp.port, max_sends_per_hour=10))
    resumed = batch(postwick, "--recipients", path, "--resume")
    out = resumed.stdout.decode()
    assert resumed.returncode == 0, out
    assert "3 rows already sent are skipped" in out and field(out, "Already sent") == "3"
    assert delivered(smtp) == [f"r{i}@x.test" for i in range(5)]


@pytest.mark.parametrize("flow", [(), ("--connections", "3")], ids=["one", "three"])
def test_progress_on_a_terminal_only(postwick, server, flow):
    server()
    path = write_list(postwick, rows(3))
    master, slave = os.openpty()
    process = subprocess.Popen([BIN, "send", "--recipients", path, "-s", "x", "-b", "y", *flow],
                               env=postwick.env, cwd=postwick.home, stdout=subprocess.PIPE,
                               stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        try:
            chunk = os.read(master, 4096) if ready else b""
        except OSError:
            chunk = b""
        if not chunk:
            break
        seen += chunk
    out, _ = process.communicate(timeout=60)
    os.close(master)
    assert process.returncode == 0
    # Without a tracking address the batch says once that it sends no unsubscribe link.
    note = b"Note: no tracking_url is set: batch messages carry no unsubscribe link"
    assert seen.startswith(note + b"\r\n\rBatch: 1 of 3 messages\x1b[K")
    # One line for the whole batch, however many connections share it.
    counts = re.findall(rb"Batch: (\d) of 3 messages", seen)
    assert counts == sorted(counts)
    assert seen.endswith(b"\r\x1b[K")
    assert out.startswith(b"=== Batch ===\n")
    plain = batch(postwick, "--recipients", path, "--resume")
    assert plain.stderr == note + b"\n"


def test_json_gives_one_object_per_row_then_the_totals(postwick, server):
    server(on_rcpt=lambda to: "550 5.1.1 No such user" if to == "r1@x.test" else None)
    path = write_list(postwick, rows(2) + "nobody,X\n")
    result = batch(postwick, "--recipients", path, "--json")
    assert result.returncode == 1
    objects = [json.loads(line) for line in result.stdout.splitlines()]
    assert [o.get("status") for o in objects[:2]] == ["sent", "failed"]
    assert objects[2] == {"row": 4, "email": "nobody",
                          "error": "skipped: invalid address \"nobody\""}
    totals = objects[3]
    assert {k: totals[k] for k in ("rows", "sent", "failed", "invalid", "unsent")} == {
        "rows": 3, "sent": 1, "failed": 1, "invalid": 1, "unsent": 0}
    assert totals["batch"] == objects[0]["batch"]


def test_a_dry_run_shows_the_first_valid_row_and_sends_nothing(postwick, server):
    smtp = server()
    path = write_list(postwick, "email,name\nnobody,X\nann@x.test,Ann\n")
    result = batch(postwick, "--recipients", path, "--dry-run")
    assert result.returncode == 0, result.stdout
    assert b"\r\nTo: ann@x.test\r\n" in result.stdout and b"Subject: Hi Ann\r\n" in result.stdout
    assert smtp.messages == [] and sent_log(postwick) is None


@pytest.mark.parametrize("args, stdin, line", [
    (["--to", "a@x.test"], None, "Error: --to and --recipients cannot be used together"),
    (["--body-file", "-"], b"", "Error: only one of --recipients and the body files can read "
                                "standard input"),
    (["--resume", "--body", "x"], "name\nA\n", 'Error: the recipient list has no "email" column'),
    (["--subject", "{{.name"], "email\na@x.test\n",
     "Template error: template parse error: template: email:1: unclosed action"),
    # A variable printed that no column or --vars gives, the first in the order
    # subject, body, HTML; one only tested by a condition may be missing.
    (["--html-body", "{{.html}}", "--body", "{{if .x}}{{end}}{{ .plan }}", "--vars", "name=N"],
     "email\na@x.test\n", "Error: the template uses {{.plan}}, which no column or --vars gives"),
    (["--subject", "{{.Email}} {{.email}}"], "email\na@x.test\n",
     "Error: the template uses {{.Email}}, which no column or --vars gives"),
])
def test_errors_before_anything_is_sent(postwick, server, args, stdin, line):
    smtp = server()
    result = postwick.run("send", "--recipients", "-", *args, input=stdin or "email\na@x.test\n")
    assert (result.returncode, result.stdout.decode()) == (1, line + "\n")
    assert smtp.messages == [] and sent_log(postwick) is None


def test_an_unreadable_log_stops_the_batch_before_it_starts(postwick, server):
    smtp = server()
    postwick.sent_path.parent.mkdir(parents=True)
    postwick.sent_path.write_text("not json")
    result = batch(postwick, "--recipients", write_list(postwick, rows(2)))
    assert result.returncode == 1
    assert result.stdout.decode().startswith("Error: parsing ")
    assert smtp.messages == [] and postwick.sent_path.read_text() == "not json"


def test_a_resume_to_a_list_from_standard_input(postwick, server):
    smtp = server()
    text = rows(2)
    assert batch(postwick, "--recipients", "-", input=text).returncode == 0
    assert batch(postwick, "--recipients", "-", "--resume", input=text).returncode == 0
    assert delivered(smtp) == ["r0@x.test", "r1@x.test"]


def test_a_killed_batch_loses_no_record_and_resume_sends_the_rest_once(postwick, server, serve):
    count = 400
    arrived = threading.Event()

    def slow(to):
        time.sleep(0.002)
        if to == "r150@x.test":
            arrived.set()

    smtp = server(on_rcpt=slow)
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=-1))
    path = write_list(postwick, rows(count))
    args = [BIN, "send", "--recipients", path, "--subject", "Hi {{.name}}", "--body", "x"]
    process = subprocess.Popen(args, env=postwick.env, cwd=postwick.home,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert arrived.wait(120)
    process.send_signal(signal.SIGKILL)
    process.wait(30)
    accepted = len(smtp.messages)
    assert 150 <= accepted < count

    # Every message the server accepted has its record, but possibly the one
    # in flight; the reports see them.
    metrics = postwick.run("metrics")
    total = int(re.search(r"Total sent:\s+(\d+)", metrics.stdout.decode())[1])
    assert accepted - 1 <= total <= accepted
    # So does the service, and its first change of the log takes them in.
    journal = postwick.sent_path.with_name("sent.json.journal")
    token = json.loads(postwick.run("sent", "--json", "-n", "1").stdout)[0]["tracking_token"]
    service = serve()
    assert json.loads(service.request("GET", "/api/metrics").body)["total_sends"] == total
    service.request("GET", f"/track/open/{token}")
    assert json.loads(service.request("GET", "/api/metrics").body)["total_opens"] == 1
    assert len(sent_log(postwick)) == total and journal.read_text() == ""

    resumed = postwick.run("send", "--recipients", path, "--subject", "Hi {{.name}}", "--body",
                           "x", "--resume")
    assert resumed.returncode == 0, resumed.stdout
    counts = {}
    for to in delivered(smtp):
        counts[to] = counts.get(to, 0) + 1
    assert set(counts) == {f"r{i}@x.test" for i in range(count)}
    assert sum(1 for n in counts.values() if n > 1) <= 1
    assert max(counts.values()) <= 2
    # The one in flight may have arrived without its record, and again on resume.
    records = sent_log(postwick)
    assert len(smtp.messages) - 1 <= len(records) <= len(smtp.messages)
    assert len({r["tracking_token"] for r in records}) == len(records)
    assert {r["to"][0] for r in records} == set(counts)
