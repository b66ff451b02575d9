"""`postwick bounces read`: reports from files, a Maildir, an mbox and standard
input take effect on the history and the suppression list once."""

import json
import pathlib
import shutil

from fixtures.history import write_history

FIXTURES = pathlib.Path(__file__).parent / "fixtures" / "bounces"
TOKEN = "3f9c0a1b2c3d4e5f60718293a4b5c6d7"


def record(token, to):
    return {"to": to, "subject": "Hello", "body": "b", "files": None,
            "timestamp": "2027-01-02T09:59:50Z", "status": "sent", "tracking_token": token}


def suppressed(postwick):
    path = postwick.suppressed_path
    return [(e["address"], e["reason"]) for e in json.loads(path.read_text())] \
        if path.exists() else []


def read(postwick, *args, input=None):
    result = postwick.run("bounces", "read", *args, input=input)
    return result.returncode, result.stdout.decode()


def test_each_kind_of_message_gets_its_line_and_totals(postwick):
    write_history(postwick.sent_path, [record(TOKEN, ["ann@example.net"])])
    names = ["dsn-hard-headers.eml", "dsn-soft-rewritten-id.eml", "dsn-delayed.eml",
             "arf-complaint.eml", "autoreply-microsoft.eml", "ordinary.eml", "plain-no-status.eml"]
    status, out = read(postwick, *[str(FIXTURES / n) for n in names])
    assert status == 0
    assert out.splitlines() == [
        f"bounce hard 5.1.1 ann@example.net \u2190 token {TOKEN}",
        f"bounce soft 4.2.2 bob@example.com \u2190 token {TOKEN}",
        f"delayed ann@example.net \u2190 token {TOKEN}",
        f"complaint fay@example.com \u2190 token {TOKEN}",
        "auto-reply (ignored)",
        "not ours (left alone)",
        "unknown (left alone)",
        "7 messages: 1 hard bounce, 1 soft bounce, 1 complaint, 1 delayed, 1 auto-reply, "
        "1 not ours, 1 unknown",
    ]
    [entry] = json.loads(postwick.sent_path.read_text())
    keys = list(entry)
    assert keys[keys.index("bounced_at"):] == [
        "bounced_at", "bounce_status", "bounce_reason", "soft_bounce_count", "soft_bounced_at",
        "complained_at"]
    assert entry["bounce_count"] == 1 and entry["soft_bounce_count"] == 1
    # The soft bounce came last, so its code and text are the record's.
    assert entry["bounce_status"] == "4.2.2"
    assert entry["bounce_reason"].startswith("452-4.2.2 The email account that you tried to reach")
    assert suppressed(postwick) == [("ann@example.net", "bounced"),
                                    ("fay@example.com", "complained")]
    shown = postwick.run("sent", "show", TOKEN).stdout.decode().splitlines()
    assert "Bounce status:  4.2.2" in shown
    assert [l for l in shown if l.startswith("Bounce reason:  452-4.2.2 The email account")]
    assert [l for l in shown if l.startswith("Soft bounces:   1 (last: 20")]
    assert [l for l in shown if l.startswith("Complained:     20")]
    metrics = postwick.run("metrics").stdout.decode().splitlines()
    assert metrics[-3:] == ["Hard bounces:   1", "Soft bounces:   1", "Complaints:     1"]


def test_the_same_report_counts_once_and_a_dry_run_changes_nothing(postwick, tmp_path):
    write_history(postwick.sent_path, [record(TOKEN, ["ann@example.net"])])
    report = str(FIXTURES / "dsn-hard-headers.eml")
    status, out = read(postwick, "--dry-run", report)
    assert (status, out.splitlines()[0]) == (0, f"bounce hard 5.1.1 ann@example.net \u2190 token {TOKEN}")
    assert out.splitlines()[-1] == "Dry run: nothing was changed."
    assert "bounce_count" not in postwick.sent_path.read_text()
    assert sorted(p.name for p in postwick.sent_path.parent.iterdir()) == ["sent.json"]

    assert read(postwick, report)[0] == 0
    after_first = postwick.sent_path.read_text()
    status, out = read(postwick, report)
    assert out.splitlines()[0] == (
        f"bounce hard 5.1.1 ann@example.net \u2190 token {TOKEN} (counted before)")
    assert postwick.sent_path.read_text() == after_first
    assert json.loads(after_first)[0]["bounce_count"] == 1


def test_a_token_no_record_has_is_not_ours(postwick):
    write_history(postwick.sent_path, [record("0" * 32, ["ann@example.net"])])
    before = postwick.sent_path.read_text()
    assert read(postwick, str(FIXTURES / "dsn-hard-headers.eml")) == (
        0, "not ours (left alone)\n1 message: 0 hard bounces, 0 soft bounces, 0 complaints, "
        "0 delayed, 0 auto-replies, 1 not ours, 0 unknown\n")
    assert postwick.sent_path.read_text() == before


def test_reads_standard_input_a_maildir_and_an_mbox(postwick, tmp_path):
    write_history(postwick.sent_path, [record(TOKEN, ["ann@example.net"])])
    maildir = tmp_path / "Maildir"
    for sub in ("new", "cur", "tmp"):
        (maildir / sub).mkdir(parents=True)
    shutil.copy(FIXTURES / "dsn-two-recipients.eml", maildir / "new" / "1.host")
    shutil.copy(FIXTURES / "autoreply-german.eml", maildir / "cur" / "2.host:2,S")
    mbox = tmp_path / "mbox"
    mbox.write_text("".join(
        f"From MAILER-DAEMON Sat Jan  2 10:00:00 2027\n{(FIXTURES / n).read_text()}\n"
        for n in ("dsn-verp-only.eml", "plain-provider-bounce.eml")))

    status, out = read(postwick, input=(FIXTURES / "arf-no-rcpt-to.eml").read_bytes())
    assert (status, out.splitlines()[0]) == (0, f"complaint gus@example.com \u2190 token {TOKEN}")
    status, out = read(postwick, "--json", str(maildir), str(mbox))
    assert status == 0
    assert [(l["source"], l["result"], l.get("recipient")) for l in json.loads(out)] == [
        (str(maildir / "new" / "1.host"), "bounce", "dave@example.net"),
        (str(maildir / "cur" / "2.host:2,S"), "auto-reply", None),
        (f"{mbox}:1", "bounce", "erin@example.net"),
        (f"{mbox}:2", "bounce", "hank@example.com"),
    ]
    assert json.loads(out)[0] == {
        "source": str(maildir / "new" / "1.host"), "result": "bounce", "kind": "hard",
        "status": "5.2.1", "recipient": "dave@example.net", "token": TOKEN, "counted": True}
    # A message to two: only the recipient the report names is suppressed.
    assert [a for a, _ in suppressed(postwick)] == [
        "gus@example.com", "dave@example.net", "erin@example.net", "hank@example.com"]


def test_a_source_that_cannot_be_read_fails_before_anything_changes(postwick, tmp_path):
    write_history(postwick.sent_path, [record(TOKEN, ["ann@example.net"])])
    before = postwick.sent_path.read_text()
    status, out = read(postwick, str(FIXTURES / "dsn-hard-headers.eml"), str(tmp_path / "none"))
    assert status == 1
    assert out.startswith("Error reading messages: ") and "none" in out
    status, out = read(postwick, str(tmp_path))
    assert status == 1 and "not a Maildir" in out
    assert postwick.sent_path.read_text() == before
    assert read(postwick, "--bogus", "x")[0] == 1
