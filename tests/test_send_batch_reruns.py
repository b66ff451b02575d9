"""Running a batch again, end to end against a real SMTP server on loopback:
the id follows the message, not the list, so a corrected list with --resume
reaches only the rows not sent yet; a plain rerun is refused; --again starts a
new generation; a long batch asks first on a terminal; and a signal stops a
batch between messages with a report, after which --resume completes it."""

import json
import os
import select
import signal
import subprocess
import threading

from conftest import BIN
from fixtures.send import config_text
from test_send_batch import batch, delivered, field, rows, server, write_list  # noqa: F401
from test_setup_pty import read_until


def records(postwick):
    """Every record, journal included, as the reports see them: (to, status, batch)."""
    result = postwick.run("sent", "--json", "-n", "1000")
    assert result.returncode == 0, result.stdout
    return [(r["to"][0], r["status"], r["batch"]) for r in json.loads(result.stdout)]


def refused_line(batch_id, count):
    return (f"Error: batch {batch_id} was already sent to {count} recipients: add --resume to "
            "skip them, or --again to send to everyone again\n")


def test_a_corrected_list_with_resume_sends_only_the_rows_not_sent(postwick, server):
    refuse = {"r2@x.test"}
    # Refused as content, not as a recipient: a refused recipient would be suppressed.
    smtp = server(on_data=lambda to: "554 5.7.1 Rejected" if to[0] in refuse else None)
    first = batch(postwick, "--recipients",
                  write_list(postwick, "email,name\nr0@x.test,A\nnobody,B\nr2@x.test,C\n"))
    assert first.returncode == 1
    batch_id = records(postwick)[0][2]

    refuse.clear()
    # The bad row fixed, a row added, and the sent row's address in other letter case.
    corrected = write_list(postwick, "email,name\nR0@X.test,A\nr1@x.test,B\nr2@x.test,C\n"
                                     "r3@x.test,D\n", name="corrected.csv")
    resumed = batch(postwick, "--recipients", corrected, "--resume")
    out = resumed.stdout.decode()
    assert resumed.returncode == 0, out
    assert f"Resuming batch {batch_id}: 1 rows already sent are skipped" in out
    # The failed row is sent again; the sent one is not.
    assert delivered(smtp) == ["r0@x.test", "r1@x.test", "r2@x.test", "r3@x.test"]
    assert records(postwick) == [
        ("r0@x.test", "sent", batch_id), ("r2@x.test", "failed", batch_id),
        ("r1@x.test", "sent", batch_id), ("r2@x.test", "sent", batch_id),
        ("r3@x.test", "sent", batch_id)]

    # The message decides the id: another body is another batch, which only
    # --again sends to the people this one reached.
    other = batch(postwick, "--recipients", corrected, "--body", "Dear {{.name}}!", "--again")
    assert other.returncode == 0 and len(smtp.messages) == 8
    assert records(postwick)[-1][2] != batch_id


def test_a_rerun_is_refused_and_again_starts_a_new_generation(postwick, server):
    smtp = server()
    path = write_list(postwick, rows(2) + "R1@x.test,Again\n")
    assert batch(postwick, "--recipients", path).returncode == 0
    batch_id = records(postwick)[0][2]

    rerun = batch(postwick, "--recipients", path)
    assert (rerun.returncode, rerun.stdout.decode()) == (1, refused_line(batch_id, 2))
    dry = batch(postwick, "--recipients", path, "--dry-run")
    assert dry.returncode == 0 and b"Subject: Hi Reader 0\r\n" in dry.stdout
    assert len(smtp.messages) == 2

    for generation in (2, 3):
        again = batch(postwick, "--recipients", path, "--again")
        out = again.stdout.decode()
        assert again.returncode == 0, out
        assert field(out, "Batch") == f"{batch_id}-{generation}"
    assert delivered(smtp) == ["r0@x.test", "r1@x.test"] * 3
    assert [r[2] for r in records(postwick)] == (
        [batch_id] * 2 + [f"{batch_id}-2"] * 2 + [f"{batch_id}-3"] * 2)

    # The newest generation is the one that goes on.
    rerun = batch(postwick, "--recipients", path)
    assert (rerun.returncode, rerun.stdout.decode()) == (1, refused_line(f"{batch_id}-3", 2))
    resumed = batch(postwick, "--recipients", path, "--resume")
    assert resumed.returncode == 0
    assert f"Resuming batch {batch_id}-3: 2 rows already sent are skipped" in resumed.stdout.decode()
    assert len(smtp.messages) == 6

    both = batch(postwick, "--recipients", path, "--again", "--resume")
    assert (both.returncode, both.stdout.decode()) == (
        1, "Error: --again and --resume cannot be used together\n")
    for flag in ("--again", "--yes"):
        alone = postwick.run("send", "--to", "a@x.test", flag)
        assert (alone.returncode, alone.stdout.decode()) == (1, f"Error: {flag} needs --recipients\n")
    assert len(smtp.messages) == 6


def test_a_template_counts_by_its_texts_not_its_name(postwick, server):
    smtp = server()
    template = {"subject": "Hi {{.name}}", "body": "Dear {{.name}}"}
    postwick.templates_path.parent.mkdir(parents=True, exist_ok=True)
    postwick.templates_path.write_text(json.dumps(
        [dict(template, name="first"), dict(template, name="second")]))
    path = write_list(postwick, rows(1))
    assert postwick.run("send", "--recipients", path, "--template", "first").returncode == 0
    renamed = postwick.run("send", "--recipients", path, "--template", "second")
    assert (renamed.returncode, renamed.stdout.decode()) == (
        1, refused_line(records(postwick)[0][2], 1))
    assert len(smtp.messages) == 1


def run_on_a_terminal(postwick, *args):
    """Runs a batch with standard input and error on a pseudo-terminal and
    standard output on a pipe; gives the process and the terminal's side."""
    master, slave = os.openpty()
    process = subprocess.Popen([BIN, "send", *args], env=postwick.env, cwd=postwick.home,
                               stdin=slave, stdout=subprocess.PIPE, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    return process, master


def drain(master):
    """Everything the terminal shows until the program closes it."""
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        try:
            chunk = os.read(master, 4096) if ready else b""
        except OSError:
            chunk = b""
        if not chunk:
            return seen
        seen += chunk


def test_a_long_batch_asks_first_on_a_terminal(postwick, server):
    smtp = server()
    postwick.write_config(config_text(smtp.port, max_sends_per_hour=-1))
    path = write_list(postwick, rows(101))
    process, master = run_on_a_terminal(postwick, "--recipients", path, "-s", "x", "-b", "y")
    try:
        read_until(master, "Send 101 messages? [y/N] ", [""])
        os.write(master, b"n\n")
        out, _ = process.communicate(timeout=60)
    finally:
        os.close(master)
    assert (process.returncode, out) == (1, b"Nothing was sent.\n")
    assert smtp.messages == []

    process, master = run_on_a_terminal(postwick, "--recipients", path, "-s", "x", "-b", "y",
                                        "--yes")
    try:
        seen = drain(master)
        out, _ = process.communicate(timeout=60)
    finally:
        os.close(master)
    assert process.returncode == 0, out
    assert b"[y/N]" not in seen and len(smtp.messages) == 101

    # Without a terminal nothing is asked.
    piped = batch(postwick, "--recipients", write_list(postwick, rows(101, 200), name="b.csv"))
    # Without a terminal nothing is asked: the only line is the unsubscribe note.
    assert piped.returncode == 0 and len(smtp.messages) == 202
    assert piped.stderr == b"Note: no tracking_url is set: batch messages carry no unsubscribe link\n"


def blocking_server(server):
    """A server that holds the reply to r1's RCPT until released."""
    arrived, release = threading.Event(), threading.Event()

    def hold(to):
        if to == "r1@x.test" and not release.is_set():
            arrived.set()
            release.wait(60)

    return server(on_rcpt=hold), arrived, release


def test_a_signal_stops_the_batch_after_the_message_in_flight(postwick, server):
    smtp, arrived, release = blocking_server(server)
    path = write_list(postwick, rows(5))
    process = postwick.popen("send", "--recipients", path, "-s", "x", "-b", "y",
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert arrived.wait(60)
        process.send_signal(signal.SIGINT)
    finally:
        release.set()
    out, err = process.communicate(timeout=60)
    out = out.decode()
    assert process.returncode == -signal.SIGINT, (out, err)
    assert out.startswith("Stopped: interrupted by SIGINT\n2 of 5 messages sent; run the same "
                          "command with --resume to continue later.\n=== Batch ===\n")
    assert (field(out, "Sent"), field(out, "Unsent")) == ("2", "3")
    assert delivered(smtp) == ["r0@x.test", "r1@x.test"]

    resumed = batch(postwick, "--recipients", path, "-s", "x", "-b", "y", "--resume")
    assert resumed.returncode == 0, resumed.stdout
    assert delivered(smtp) == [f"r{i}@x.test" for i in range(5)]
    assert [r[1] for r in records(postwick)] == ["sent"] * 5


def test_a_second_signal_ends_the_batch_at_once(postwick, server):
    smtp, arrived, release = blocking_server(server)
    process = postwick.popen("send", "--recipients", write_list(postwick, rows(5)), "-s", "x",
                             "-b", "y", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert arrived.wait(60)
        process.send_signal(signal.SIGTERM)
        process.send_signal(signal.SIGHUP)
        out, _ = process.communicate(timeout=60)
    finally:
        release.set()
    # Pending together, the two may be taken in either order: the second one
    # taken ends the process, before any report.
    assert process.returncode in (-signal.SIGTERM, -signal.SIGHUP)
    assert out == b""
    # The record written before stays.
    assert records(postwick) == [("r0@x.test", "sent", records(postwick)[0][2])]
    assert delivered(smtp) == ["r0@x.test"]
