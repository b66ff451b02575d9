"""`postwick sendmail` (and the program started as `sendmail`) end to end
against a real SMTP server on loopback: the bytes that arrive, the
recipients, the aliases, the exit statuses after sysexits.h, and the outbox
that keeps what a failure that passes would lose."""

import json
import pathlib
import re
import shutil
import signal
import subprocess
import threading

import pytest

from conftest import BIN
from fixtures.send import SENDER, config_text, fetched_mailx, sent_log
from fixtures.smtp import wait_until
from fixtures.test_hooks import needs_test_hooks

COMPLETE = (b"From: Ann <ann@x.test>\nTo: bob@y.test\nSubject: Hi\n"
            b"Date: Sun, 03 Jan 2027 06:40:06 +0000\nMessage-ID: <m1@x.test>\n")


def crlf(data: bytes) -> bytes:
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


@pytest.fixture
def mta(postwick, smtp_server, tls_certs):
    """A server on loopback that postwick's configuration points at."""
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port))
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    return server


def sendmail(postwick, *args, input=b""):
    return postwick.run("sendmail", *args, input=input)


def outbox(postwick):
    folder = postwick.home / ".local/state/postwick/outbox"
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


# name, arguments, standard input, what arrives (None: the input with CR LF),
# the envelope recipients
BYTES = [
    ("complete, LF ends", ["bob@y.test"], COMPLETE + b"\nbody\n", None, ["bob@y.test"]),
    ("complete, CR LF ends", ["bob@y.test"], crlf(COMPLETE + b"\nbody\n"), None, ["bob@y.test"]),
    ("8-bit", ["bob@y.test"], COMPLETE + "\nGrüße\n".encode() + b"\xff\xfe raw\n", None,
     ["bob@y.test"]),
    ("7-bit with dots", ["-i", "bob@y.test"], COMPLETE + b"\n..two\n.one\n", None, ["bob@y.test"]),
    ("a lone dot ends the input", ["bob@y.test"], COMPLETE + b"\none\n.\ntwo\n",
     crlf(COMPLETE + b"\none\n"), ["bob@y.test"]),
    ("-i keeps a lone dot", ["-i", "bob@y.test"], COMPLETE + b"\none\n.\ntwo\n", None,
     ["bob@y.test"]),
    ("-oi keeps a lone dot", ["-oi", "bob@y.test"], COMPLETE + b"\none\n.\n", None,
     ["bob@y.test"]),
    ("Bcc removed", ["-t"], COMPLETE + b"Bcc: c@z.test,\n d@z.test\nX-Keep: 1\n\nbody\n",
     crlf(COMPLETE + b"X-Keep: 1\n\nbody\n"), ["bob@y.test", "c@z.test", "d@z.test"]),
    ("Resent- fields", ["-t"],
     COMPLETE + b"Resent-To: new@y.test\nResent-Bcc: hid@y.test\n\nbody\n",
     crlf(COMPLETE + b"Resent-To: new@y.test\n\nbody\n"), ["new@y.test", "hid@y.test"]),
]


@pytest.mark.parametrize("name,args,given,arrives,recipients", BYTES, ids=[b[0] for b in BYTES])
def test_the_message_arrives_as_given(postwick, mta, name, args, given, arrives, recipients):
    result = sendmail(postwick, *args, input=given)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    [received] = mta.messages
    assert received.data == (arrives or crlf(given))
    assert received.rcpt_tos == recipients
    assert received.mail_from == SENDER
    [entry] = sent_log(postwick)
    assert (entry["status"], entry["source"], entry["subject"]) == ("sent", "sendmail", "Hi")


def test_missing_date_message_id_and_from_are_added(postwick, mta):
    result = sendmail(postwick, "-F", "Cron Daemon", "bob@y.test",
                      input=b"To: bob@y.test\nSubject: Job\n\noutput\n")
    assert result.returncode == 0, result.stderr
    [received] = mta.messages
    [entry] = sent_log(postwick)
    head, body = received.data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    assert lines[:3] == [b"To: bob@y.test", b"Subject: Job", b"From: Cron Daemon <me@example.test>"]
    assert re.fullmatch(rb"Date: \w\w\w, \d\d? \w\w\w \d{4} \d\d:\d\d:\d\d [+-]\d{4}", lines[3])
    assert lines[4] == f"Message-ID: <{entry['tracking_token']}@example.test>".encode()
    assert (len(lines), body) == (5, b"output\r\n")
    assert entry["body"] == "output\n"

    # The Message-ID is on the domain of the message's own From.
    sendmail(postwick, "bob@y.test", input=b"From: ann@x.test\nSubject: s\n\nb\n")
    token = sent_log(postwick)[1]["tracking_token"]
    assert f"Message-ID: <{token}@x.test>".encode() in mta.messages[1].data


def test_t_takes_the_header_recipients_and_the_arguments(postwick, mta):
    message = (b"From: ann@x.test\nTo: A <a@y.test>, b@y.test\nCc: team: c@y.test;\n"
               b"Bcc: d@y.test\nSubject: s\n\nbody\n")
    result = sendmail(postwick, "-t", "e@y.test", "B@y.test", input=message)
    assert result.returncode == 0, result.stderr
    [received] = mta.messages
    assert received.rcpt_tos == ["a@y.test", "b@y.test", "c@y.test", "d@y.test", "e@y.test"]
    assert b"Bcc" not in received.data
    # The record names no blind copy, as for any send.
    assert sent_log(postwick)[0]["to"] == ["A <a@y.test>", "b@y.test", "c@y.test", "e@y.test"]
    # Without -t the header names no one.
    sendmail(postwick, "e@y.test", input=message)
    assert mta.messages[1].rcpt_tos == ["e@y.test"]


def test_local_names_go_through_the_aliases(postwick, mta):
    (postwick.config_path.parent / "aliases").write_text(
        "# this machine\nroot: admin@x.test, ops\nops: ops@x.test\ndefault: catch@x.test\n")
    result = sendmail(postwick, "-t", "cron",
                      input=b"From: cron@x.test\nTo: root, Boss <boss>\nSubject: s\n\nb\n")
    assert result.returncode == 0, result.stderr
    [received] = mta.messages
    assert received.rcpt_tos == ["admin@x.test", "ops@x.test", "catch@x.test"]
    assert b'To: admin@x.test, ops@x.test, "Boss" <catch@x.test>\r\n' in received.data

    (postwick.config_path.parent / "aliases").write_text("root: admin@x.test\n")
    result = sendmail(postwick, "nobody", input=b"Subject: s\n\nb\n")
    assert result.returncode == 67
    assert result.stderr == (b"Error: no address for nobody "
                             b"(add one to ~/.config/postwick/aliases)\n")
    assert len(mta.messages) == 1


def test_exit_statuses(postwick, mta, refusing_port):
    simple = b"From: ann@x.test\nSubject: s\n\nbody\n"

    def run(*args, input=simple):
        result = sendmail(postwick, *args, input=input)
        assert result.stdout == b""
        return result.returncode, result.stderr.decode()

    usage = "Usage: sendmail [-t] [-i] [-f ADDR] [-F NAME] [--] [ADDR...]\n"
    assert run("-q", "a@y.test") == (64, "Error: unknown option -q\n" + usage)
    assert run("-bs") == (64, "Error: unknown option -bs\n" + usage)
    assert run() == (64, "Error: no recipients\n")
    assert run("-t", input=simple) == (64, "Error: no recipients\n")
    assert run("-f", "not an address", "a@y.test")[0] == 64
    assert run("a@y.test", input=b"S: x\n\n" + b"x" * 999 + b"\n") == (
        65, "Error: line 3 is longer than 998 octets\n")

    mta.on_rcpt = lambda address: "550 5.1.1 No such user" if "gone" in address else None
    status, errors = run("gone@y.test", "gone2@y.test")
    assert status == 67
    assert errors == ("Error: rcpt gone@y.test: 550 5.1.1 No such user\n"
                      "Error: rcpt gone2@y.test: 550 5.1.1 No such user\n")
    assert run("gone@y.test", "here@y.test") == (
        0, "Warning: not delivered to gone@y.test: rcpt gone@y.test: 550 5.1.1 No such user\n")
    assert mta.messages[-1].rcpt_tos == ["here@y.test"]
    assert sent_log(postwick)[-1]["error"] == "rcpt gone@y.test: 550 5.1.1 No such user"

    mta.on_data = lambda recipients: "554 5.7.1 Message refused"
    assert run("a@y.test") == (69, "Error: 554 5.7.1 Message refused\n")
    assert outbox(postwick) == []  # a permanent refusal is never kept
    assert sent_log(postwick)[-1]["status"] == "failed"

    (postwick.config_path.parent / "aliases").mkdir()
    assert run("a@y.test")[0] == 77
    (postwick.config_path.parent / "aliases").rmdir()

    postwick.write_config(config_text(refusing_port))
    state = postwick.home / ".local/state/postwick"
    (state / "outbox").write_text("in the way")
    status, errors = run("a@y.test")
    assert status == 75
    assert "the message could not be kept in the outbox" in errors
    (state / "outbox").unlink()

    postwick.write_config("{ not json")
    status, errors = run("a@y.test")
    assert status == 78 and errors.startswith("Error: Config error: invalid config")


def test_the_program_named_sendmail_is_sendmail(postwick, mta, tmp_path):
    link = tmp_path / "bin" / "sendmail"
    link.parent.mkdir()
    link.symlink_to(BIN)
    env = dict(postwick.env)
    result = subprocess.run([str(link), "-t", "-i"], input=COMPLETE + b"\nbody\n", env=env,
                            capture_output=True, cwd=postwick.home, timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")
    assert mta.messages[0].rcpt_tos == ["bob@y.test"]


def queue_one(postwick, refusing_port, *args):
    """Sends to a server that is down: the message goes to the outbox."""
    postwick.write_config(config_text(refusing_port))
    result = sendmail(postwick, *args, "bob@y.test", input=COMPLETE + b"\nbody\n")
    assert result.returncode == 0, result.stderr
    [kept] = outbox(postwick)
    assert re.fullmatch(
        rf"queued: {kept} \(connecting to localhost:{refusing_port}: .*\); "
        r"`postwick queue flush` tries it again\n", result.stderr.decode())
    return kept


def test_the_outbox_keeps_what_the_server_could_not_take_and_sends_it_once(
        postwick, mta, refusing_port):
    kept = queue_one(postwick, refusing_port)
    folder = postwick.home / ".local/state/postwick/outbox"
    assert folder.stat().st_mode & 0o777 == 0o700
    for name in ("message", "envelope.json", "attempts.json"):
        assert (folder / kept / name).stat().st_mode & 0o777 == 0o600
    assert sent_log(postwick) is None  # kept, not failed
    listing = postwick.run("queue").stdout.decode()
    assert kept in listing and "bob@y.test" in listing and "Hi" in listing
    assert "Connection refused" in postwick.run("queue", "show", kept).stdout.decode()

    postwick.write_config(config_text(mta.port))
    due = postwick.run("queue", "flush")  # the first wait after a failure is a minute
    assert due.stdout.decode() == "Sent 0, deferred 0, failed 0, skipped 1\n"
    assert mta.messages == []
    flushed = postwick.run("queue", "flush", "--all")
    assert flushed.returncode == 0
    assert flushed.stdout.decode() == (f"sent: {kept} to bob@y.test\n"
                                       "Sent 1, deferred 0, failed 0, skipped 0\n")
    assert postwick.run("queue", "flush", "--all").stdout.endswith(b"Sent 0, deferred 0, "
                                                                  b"failed 0, skipped 0\n")
    [received] = mta.messages
    assert received.data == crlf(COMPLETE + b"\nbody\n")  # the same bytes, the same Message-ID
    [entry] = sent_log(postwick)
    assert (entry["status"], entry["source"], entry["to"]) == ("sent", "sendmail", ["bob@y.test"])
    assert outbox(postwick) == []
    assert postwick.run("queue").stdout == b"The outbox is empty.\n"


def test_queue_remove_and_show_an_unknown_id(postwick, refusing_port):
    kept = queue_one(postwick, refusing_port)
    assert postwick.run("queue", "show", "nope").stdout == b"Error: no message nope in the outbox\n"
    removed = postwick.run("queue", "remove", kept)
    assert (removed.returncode, removed.stdout.decode()) == (0, f"✓ Removed {kept}\n")
    assert outbox(postwick) == []


def test_queue_list_reports_an_envelope_it_cannot_read(postwick, refusing_port):
    kept = queue_one(postwick, refusing_port)
    envelope = postwick.home / ".local/state/postwick/outbox" / kept / "envelope.json"
    envelope.write_text("{")
    listing = postwick.run("queue")
    assert listing.returncode == 1
    header, error = listing.stdout.decode().splitlines()
    assert header.startswith("ID") and kept not in header
    assert error.startswith(f"Error: reading {envelope}: "), error


def test_an_expired_message_fails_and_its_sender_is_told(postwick, mta, refusing_port):
    kept = queue_one(postwick, refusing_port, "-f", "ann@x.test")
    envelope = postwick.home / ".local/state/postwick/outbox" / kept / "envelope.json"
    data = json.loads(envelope.read_text())
    data["created"] -= 5 * 86400
    envelope.write_text(json.dumps(data))
    postwick.write_config(config_text(mta.port))
    flushed = postwick.run("queue", "flush")
    assert flushed.returncode == 1
    assert f"failed: {kept}: expired in the outbox: connecting to" in flushed.stdout.decode()
    [entry] = sent_log(postwick)
    assert entry["status"] == "failed" and entry["error"].startswith("expired in the outbox")
    [notice] = mta.messages
    assert (notice.mail_from, notice.rcpt_tos) == ("<>", ["ann@x.test"])  # the null sender
    assert b"Subject: Undelivered mail: Hi\r\n" in notice.data
    assert b"Message-ID: <m1@x.test>" in notice.data  # the header of the message it failed
    assert outbox(postwick) == []


def test_a_temporary_refusal_is_kept_and_retried(postwick, mta):
    refusals = ["451 4.3.0 Try again later"]
    mta.on_data = lambda recipients: refusals.pop() if refusals else None
    result = sendmail(postwick, "bob@y.test", input=COMPLETE + b"\nbody\n")
    assert result.returncode == 0
    assert "queued: " in result.stderr.decode() and "451 4.3.0" in result.stderr.decode()
    assert postwick.run("queue", "flush", "--all").returncode == 0
    assert len(mta.messages) == 1 and outbox(postwick) == []


def test_two_flushes_at_once_send_a_message_once(postwick, mta, refusing_port):
    queue_one(postwick, refusing_port)
    postwick.write_config(config_text(mta.port))

    runs = []

    def slow(recipients):
        # Keeps the first flush inside its lock until the other one has ended.
        wait_until(lambda: any(run.poll() is not None for run in runs), timeout=60)

    mta.on_data = slow
    runs.extend(postwick.popen("queue", "flush", "--all", stdout=subprocess.PIPE) for _ in range(2))
    outputs = [run.communicate(timeout=60)[0].decode() for run in runs]
    assert len(mta.messages) == 1
    assert sorted(o.splitlines()[0].split(":")[0] for o in outputs) == ["sent", "skipped"], outputs
    assert outbox(postwick) == []
    assert len(sent_log(postwick)) == 1


def test_a_flush_killed_mid_message_keeps_it_for_the_next(postwick, mta, refusing_port):
    queue_one(postwick, refusing_port)
    postwick.write_config(config_text(mta.port))
    arrived, release = threading.Event(), threading.Event()

    def hold(recipients):
        arrived.set()
        release.wait(30)
        return "451 4.3.0 Interrupted"

    mta.on_data = hold
    run = postwick.popen("queue", "flush", "--all", stdout=subprocess.PIPE)
    assert arrived.wait(30)
    run.send_signal(signal.SIGKILL)
    run.communicate(timeout=30)
    release.set()
    assert len(outbox(postwick)) == 1  # kept

    mta.on_data = None
    assert postwick.run("queue", "flush", "--all").returncode == 0
    assert len(mta.messages) == 1 and outbox(postwick) == []


def test_send_queue_keeps_a_composed_message(postwick, mta, refusing_port):
    postwick.write_config(config_text(refusing_port))
    result = postwick.run("send", "--to", "bob@y.test", "--bcc", "hid@y.test", "-s", "Kept",
                          "-b", "text", "--queue")
    assert result.returncode == 0, result.stdout
    assert result.stderr.decode().startswith("queued: ")
    [kept] = outbox(postwick)
    stored = (postwick.home / ".local/state/postwick/outbox" / kept / "message").read_bytes()
    postwick.write_config(config_text(mta.port))
    assert postwick.run("queue", "flush", "--all").returncode == 0
    [received] = mta.messages
    assert received.rcpt_tos == ["bob@y.test", "hid@y.test"]
    # The data's end adds the last line end the composed text lacks.
    assert received.data == stored + b"\r\n" and b"Message-ID: <" in stored
    [entry] = sent_log(postwick)
    assert (entry["to"], entry["subject"], entry["status"]) == (["bob@y.test"], "Kept", "sent")
    # Without --queue the failure is the send's, as before.
    postwick.write_config(config_text(refusing_port))
    assert postwick.run("send", "--to", "bob@y.test", "-b", "x").returncode == 1
    assert outbox(postwick) == []



# How the message is given, and the envelope sender it goes with ("{token}":
# the record's tracking token).
VERP = [
    ("sendmail", ["sendmail", "bob@y.test"], "bounces+{token}@example.test"),
    ("sendmail -f", ["sendmail", "-f", "ann@x.test", "bob@y.test"], "ann@x.test"),
    ("send --queue", ["send", "--to", "bob@y.test", "-s", "Hi", "-b", "body", "--queue"],
     "bounces+{token}@example.test"),
]


@pytest.mark.parametrize("name,args,sender", VERP, ids=[v[0] for v in VERP])
def test_every_attempt_has_the_first_ones_envelope_with_verp_and_dsn(
        postwick, pipelining_smtp, name, args, sender):
    refusals = ["451 4.3.0 Try again later"]
    server = pipelining_smtp(("DSN",), on_data=lambda rcpts: refusals.pop() if refusals else None)
    postwick.write_config(config_text(server.port, host="127.0.0.1",
                                      bounce_address="bounces@example.test"))
    queued = postwick.run(*args, input=COMPLETE + b"\nbody\n")
    assert queued.returncode == 0 and queued.stderr.startswith(b"queued: "), queued.stderr
    # The configuration may change before the flush: the kept envelope stays.
    postwick.write_config(config_text(server.port, host="127.0.0.1"))
    assert postwick.run("queue", "flush", "--all").returncode == 0
    [entry] = sent_log(postwick)
    token = entry["tracking_token"]
    # BODY= is the message's own matter, the same on each attempt.
    envelope = [re.sub(r" BODY=\S+", "", line) for line in server.commands
                if line.startswith(("MAIL", "RCPT"))]
    mail = f"MAIL FROM:<{sender.format(token=token)}> RET=HDRS ENVID={token}"
    assert envelope == [mail, "RCPT TO:<bob@y.test> NOTIFY=FAILURE,DELAY"] * 2
    assert len(server.messages) == 1 and outbox(postwick) == []


@needs_test_hooks
def test_serve_flushes_the_due_messages(postwick, mta, refusing_port, serve):
    kept = queue_one(postwick, refusing_port)
    attempts = postwick.home / ".local/state/postwick/outbox" / kept / "attempts.json"
    data = json.loads(attempts.read_text())
    data[0]["at"] -= 120
    attempts.write_text(json.dumps(data))
    postwick.write_config(config_text(mta.port))
    postwick.env["POSTWICK_TEST_OUTBOX_FLUSH_S"] = "1"
    serve()
    wait_until(lambda: mta.messages)
    assert len(mta.messages) == 1
    wait_until(lambda: not outbox(postwick))
    assert outbox(postwick) == []


def has_git_send_email():
    if shutil.which("git") is None or not pathlib.Path("/usr/lib/git-core/git-send-email").exists():
        return False
    return subprocess.run(["perl", "-MMail::Address", "-e1"], capture_output=True).returncode == 0


@pytest.mark.skipif(not has_git_send_email(),
                    reason="git send-email (Debian's git-email, libmailtools-perl) is not installed")
def test_git_send_email_through_the_sendmail_link(postwick, mta, tmp_path):
    link = tmp_path / "bin" / "sendmail"
    link.parent.mkdir()
    link.symlink_to(BIN)
    repo = tmp_path / "repo"
    git_env = {**postwick.env, "GIT_AUTHOR_NAME": "Ann", "GIT_AUTHOR_EMAIL": "ann@x.test",
               "GIT_COMMITTER_NAME": "Ann", "GIT_COMMITTER_EMAIL": "ann@x.test",
               "GIT_CONFIG_NOSYSTEM": "1"}

    def git(*args):
        result = subprocess.run(["git", *args], cwd=repo, env=git_env, capture_output=True,
                                timeout=120)
        assert result.returncode == 0, result.stderr.decode()
        return result.stdout.decode()

    repo.mkdir()
    git("init", "-q")
    (repo / "notes.txt").write_text("first line\n.\n..dots\nGrüße\n")
    git("add", "notes.txt")
    git("commit", "-q", "-m", "Add notes")
    [patch] = git("format-patch", "-1", "-o", str(tmp_path / "out")).split()
    git("send-email", f"--smtp-server={link}", "--to=bob@y.test", "--from=Ann <ann@x.test>",
        "--confirm=never", "--suppress-cc=all", "--no-validate", "--quiet", patch)
    [received] = mta.messages
    assert received.rcpt_tos == ["bob@y.test"]
    head, body = received.data.split(b"\r\n\r\n", 1)
    sent_body = pathlib.Path(patch).read_bytes().split(b"\n\n", 1)[1]
    assert body == crlf(sent_body)
    assert b"\r\nSubject: [PATCH] Add notes\r\n" in b"\r\n" + head
    [entry] = sent_log(postwick)
    # git's own Message-Id, kept: none is added.
    assert head.count(b"Message-I") == 1 and entry["tracking_token"].encode() not in head


@pytest.mark.skipif(fetched_mailx() is None,
                    reason="bsd-mailx's .deb is fetched by ./dev test into build-test/debs")
def test_mail_from_bsd_mailx_through_the_sendmail_link(postwick, mta, tmp_path):
    subprocess.run(["dpkg-deb", "-x", str(fetched_mailx()), str(tmp_path / "mailx")], check=True)
    link = tmp_path / "bin" / "sendmail"
    link.parent.mkdir()
    link.symlink_to(BIN)
    mailrc = tmp_path / "mailrc"
    mailrc.write_text(f"set sendmail={link}\n")
    body = "The backup ran.\n.\nGrüße\n".encode()
    result = subprocess.run(
        [str(tmp_path / "mailx/usr/bin/bsd-mailx"), "-s", "Backup", "bob@y.test"], input=body,
        env={**postwick.env, "MAILRC": str(mailrc)}, cwd=postwick.home, capture_output=True,
        timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")
    [received] = mta.messages
    assert received.rcpt_tos == ["bob@y.test"]
    assert received.mail_from == SENDER
    head, arrived = received.data.split(b"\r\n\r\n", 1)
    assert arrived == crlf(body)
    fields = dict(line.split(b": ", 1) for line in head.split(b"\r\n"))
    assert (fields[b"To"], fields[b"Subject"], fields[b"From"]) == \
        (b"bob@y.test", b"Backup", SENDER.encode())
    assert b"Date" in fields and fields[b"Message-ID"].endswith(b"@example.test>")


def test_a_message_over_the_servers_size_is_refused_before_mail(postwick, fake_smtp):
    fake = fake_smtp(EHLO="250-fake.test\r\n250-SIZE 100\r\n250 AUTH PLAIN")
    postwick.write_config(config_text(fake.port))
    result = sendmail(postwick, "bob@y.test", input=COMPLETE + b"\n" + b"x" * 200 + b"\n")
    assert result.returncode == 69
    assert re.fullmatch(r"Error: the message is \d+ B; the server takes at most 100 B\n",
                        result.stderr.decode())
    assert "MAIL" not in fake.commands
    assert outbox(postwick) == []


def test_a_sign_in_the_server_does_not_offer_is_a_configuration_error(postwick, fake_smtp):
    fake = fake_smtp(EHLO="250-fake.test\r\n250 SIZE 100000")
    postwick.write_config(config_text(fake.port))
    result = sendmail(postwick, "bob@y.test", input=COMPLETE + b"\nbody\n")
    assert result.returncode == 78
    assert result.stderr.decode() == (
        "Error: the server offers no sign-in (AUTH); leave the user name and password "
        "empty to send without one\n")
    assert "MAIL" not in fake.commands
    assert outbox(postwick) == []
