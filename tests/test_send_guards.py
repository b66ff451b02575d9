"""What keeps a send from letting out mail the user did not mean, end to end
against real SMTP servers on loopback: template variables that nothing gives,
values put into HTML, an option left without its value, a second message
across batches (a corrected body, a respelled attachment path), Cc in the
history, a message with nothing in it, and the exit status of a stopped batch
with a bad row."""

import datetime
import json
import re

import pytest

from fixtures.history import write_history
from fixtures.pipelining_smtp import BOTH
from fixtures.send import config_text, parse_message, sent_log, text_of
from fixtures.smtp import wait_until
from test_batch_endpoints import post

INVOICE = {
    "name": "invoice",
    "subject": "Rechnung {{.month}}",
    "body": "Hallo {{.name}}{{if .note}} ({{.note}}){{end}}",
    "html": "<p><b>{{.name}}</b>{{if .note}} {{.note}}{{end}}</p>",
    "updated": "2025-01-31T14:05:09Z",
}
NOTHING = "Error: nothing to send: give --subject, --body, --html-body, --body-file or --file\n"


@pytest.fixture
def smtp(postwick, smtp_server):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1"))
    return server


@pytest.fixture
def pipe(postwick, pipelining_smtp):
    def start(**config):
        server = pipelining_smtp(BOTH)
        postwick.write_config(config_text(server.port, host="127.0.0.1", **config))
        return server
    return start


def templates(postwick, *items):
    postwick.templates_path.write_text(json.dumps(list(items)))


def parts(received):
    message = parse_message(received)
    texts = {p.get_content_type(): text_of(p) for p in message.walk() if not p.is_multipart()}
    return message, texts


def html_before_pixel(texts):
    return texts["text/html"].split("<img")[0]


@pytest.mark.parametrize("vars_, out", [
    (["name=Ann"], "Error: the template uses {{.month}}, which no --vars gives\n"),
    (["nmae=Ann", "month=Mai"], "Error: the template uses {{.name}}, which no --vars gives\n"),
    # A name only tested by {{if}} may stay unset.
    (["name=Ann", "month=Mai"], None),
])
def test_a_single_send_refuses_a_printed_variable_no_vars_gives(postwick, smtp, vars_, out):
    templates(postwick, INVOICE)
    args = [arg for pair in vars_ for arg in ("--vars", pair)]
    result = postwick.run("send", "--to", "ann@x.test", "--template", "invoice", *args)
    if out is not None:
        assert (result.returncode, result.stdout.decode()) == (1, out)
        assert smtp.messages == [] and sent_log(postwick) is None
        return
    assert result.returncode == 0, result.stdout.decode()
    message, texts = parts(smtp.messages[0])
    assert message["Subject"] == "Rechnung Mai"
    assert texts["text/plain"] == "Hallo Ann"


def test_values_are_escaped_in_html_only_in_a_single_send(postwick, smtp):
    templates(postwick, INVOICE)
    name = "Müller & Söhne <GmbH>"
    result = postwick.run("send", "--to", "ann@x.test", "--template", "invoice",
                          "--vars", f"name={name}", "--vars", "month=<Mai> & 'Juni'",
                          "--vars", 'note="bald"')
    assert result.returncode == 0, result.stdout.decode()
    message, texts = parts(smtp.messages[0])
    assert message["Subject"] == "Rechnung <Mai> & 'Juni'"
    assert texts["text/plain"] == f'Hallo {name} ("bald")'
    assert html_before_pixel(texts) == (
        "<p><b>Müller &amp; Söhne &lt;GmbH&gt;</b> &quot;bald&quot;</p>")


def test_a_batch_cell_with_markup_is_no_live_link(postwick, pipe):
    server = pipe()
    cell = '<a href="https://evil.example/">Klick</a>'
    path = postwick.home / "list.csv"
    path.write_text(f'email,name\nann@x.test,"{cell.replace(chr(34), chr(34) * 2)}"\n')
    result = postwick.run("send", "--recipients", str(path), "-s", "Hi {{.name}}",
                          "-b", "Dear {{.name}}", "-B", "<p>Dear {{.name}}</p>")
    assert result.returncode == 0, result.stdout.decode()
    message, texts = parts(server.messages[0])
    assert message["Subject"] == f"Hi {cell}"
    assert texts["text/plain"].startswith(f"Dear {cell}")
    assert html_before_pixel(texts) == (
        "<p>Dear &lt;a href=&quot;https://evil.example/&quot;&gt;Klick&lt;/a&gt;</p>")


VALUE_OPTIONS = ["--to", "-t", "--cc", "--bcc", "-c", "--reply-to", "--subject", "-s", "--body",
                 "-b", "--html-body", "-B", "--body-file", "--html-file", "--file", "-f",
                 "--from-name", "-F", "--max-size", "--from-domain", "--relay-host", "--webhook",
                 "--template", "--vars", "--recipients", "--connections", "--per-connection",
                 "--pace", "--retry-for"]


@pytest.mark.parametrize("option", VALUE_OPTIONS)
@pytest.mark.parametrize("form", ["single", "batch"])
def test_an_option_without_its_value_sends_nothing(postwick, smtp, option, form):
    (postwick.home / "list.csv").write_text("email\nbob@x.test\n")
    first = ["--to", "ann@x.test"] if form == "single" else ["--recipients", "list.csv"]
    result = postwick.run("send", *first, "-b", "see attached", option, cwd=postwick.home)
    assert (result.returncode, result.stdout.decode()) == (1, f"Error: {option} needs a value\n")
    assert smtp.messages == [] and sent_log(postwick) is None


def write_rows(postwick, count, name="list.csv"):
    path = postwick.home / name
    path.write_text("email,name\n" + "".join(f"r{i}@x.test,R{i}\n" for i in range(count)))
    return str(path)


def batch_records(postwick):
    result = postwick.run("sent", "--json", "-n", "1000")
    return [(r["to"][0], r["batch"]) for r in json.loads(result.stdout)]


REFUSAL = re.compile(
    r'Error: (\d+) of these recipients got batch ([0-9a-f]{16}) \("([^"]*)"\) (\d+ seconds?) ago: '
    r"add --resume to skip everyone already reached, or --again to send to them anyway\n")


def test_a_corrected_body_reaches_nobody_twice(postwick, pipe):
    server = pipe(max_sends_per_hour=2)
    path = write_rows(postwick, 4)
    first = postwick.run("send", "--recipients", path, "-s", "Info", "-b", "Info tpyo")
    assert first.returncode == 75 and len(server.messages) == 2
    [old_id] = {batch for _, batch in batch_records(postwick)}

    postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=-1))
    fixed = ("--recipients", path, "-s", "Info", "-b", "Info typo")
    refused = postwick.run("send", *fixed)
    match = REFUSAL.fullmatch(refused.stdout.decode())
    assert refused.returncode == 1 and match, refused.stdout.decode()
    assert match.group(1, 2, 3) == ("2", old_id, "Info")
    assert len(server.messages) == 2

    dry = postwick.run("send", *fixed, "--dry-run")
    assert dry.returncode == 0 and b"Subject: Info\r\n" in dry.stdout
    assert REFUSAL.fullmatch(dry.stderr.decode().split("Note: a run would stop: ", 1)[1])
    dry = postwick.run("send", *fixed, "--dry-run", "--resume")
    assert "Note: a run would skip 2 recipients already reached\n" in dry.stderr.decode()
    # A suppressed address counts as suppressed, as the run counts it.
    assert postwick.run("suppressed", "add", "r0@x.test").returncode == 0
    dry = postwick.run("send", *fixed, "--dry-run", "--resume")
    assert "Note: a run would skip 1 recipients already reached\n" in dry.stderr.decode()
    assert postwick.run("suppressed", "remove", "r0@x.test").returncode == 0
    assert len(server.messages) == 2

    resumed = postwick.run("send", *fixed, "--resume")
    out = resumed.stdout.decode()
    assert resumed.returncode == 0, out
    assert ": 2 rows already sent are skipped" in out
    assert sorted(m.rcpt_tos[0] for m in server.messages) == [
        "r0@x.test", "r1@x.test", "r2@x.test", "r3@x.test"]

    again = postwick.run("send", "--recipients", path, "-s", "Info 2", "-b", "x", "--again")
    assert again.returncode == 0 and len(server.messages) == 8


def test_a_respelled_attachment_path_is_the_same_batch(postwick, pipe):
    server = pipe(max_sends_per_hour=1)
    files = postwick.home / "files"
    files.mkdir()
    (files / "data.bin").write_bytes(b"\x00data")
    path = write_rows(postwick, 3)
    # One more message an hour on each run: each spelling sends one and stops.
    for limit, spelling in enumerate([str(files / "data.bin"), "files/data.bin",
                                      "./files/data.bin"], start=1):
        postwick.write_config(config_text(server.port, host="127.0.0.1",
                                          max_sends_per_hour=limit))
        run = postwick.run("send", "--recipients", path, "-s", "Data", "-b", "see attached",
                           "-f", spelling, *(["--resume"] if limit > 1 else []),
                           cwd=postwick.home)
        assert run.returncode == (0 if limit == 3 else 75), run.stdout.decode()
    assert len({batch for _, batch in batch_records(postwick)}) == 1
    assert sorted(m.rcpt_tos[0] for m in server.messages) == ["r0@x.test", "r1@x.test",
                                                              "r2@x.test"]
    # The file's contents count: changed, it is another batch, held by the guard.
    (files / "data.bin").write_bytes(b"\x00data, corrected")
    postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=-1))
    changed = postwick.run("send", "--recipients", path, "-s", "Data", "-b", "see attached",
                           "-f", "files/data.bin", cwd=postwick.home)
    assert REFUSAL.fullmatch(changed.stdout.decode()), changed.stdout.decode()
    assert len(server.messages) == 3


def log_entry(to, batch, hours_ago):
    when = datetime.datetime.now().astimezone() - datetime.timedelta(hours=hours_ago)
    return {"to": [to], "subject": "Old", "body": "", "files": None,
            "timestamp": when.replace(microsecond=0).isoformat(), "status": "sent",
            "tracking_token": "0" * 32, "batch": batch}


@pytest.mark.parametrize("hours_ago, guard, refused", [
    (11, None, True),    # within the default 12 hours
    (13, None, False),
    (13, 24, True),
    (1, 0, False),       # 0 turns the guard off
])
def test_the_guard_looks_back_batch_guard_hours(postwick, pipe, hours_ago, guard, refused):
    extra = {} if guard is None else {"batch_guard_hours": guard}
    server = pipe(max_sends_per_hour=-1, **extra)
    write_history(postwick.sent_path, [log_entry("R1@X.test", "fedcba9876543210", hours_ago),
                                       log_entry("r0@x.test", "", 1)])  # a single send is no batch
    result = postwick.run("send", "--recipients", write_rows(postwick, 2), "-s", "New", "-b", "x")
    out = result.stdout.decode()
    if refused:
        assert result.returncode == 1 and server.messages == []
        assert re.fullmatch(r'Error: 1 of these recipients got batch fedcba9876543210 \("Old"\) '
                            rf"{hours_ago} hours ago: add --resume .*\n", out), out
    else:
        assert result.returncode == 0, out
        assert len(server.messages) == 2


def test_the_lists_tab_refuses_in_its_own_words_and_offers_both_choices(postwick, serve, pipe):
    server = pipe(max_sends_per_hour=-1)
    path = write_rows(postwick, 2)
    assert postwick.run("send", "--recipients", path, "-s", "Old", "-b", "x").returncode == 0
    service = serve()
    fields = [("subject", "New"), ("body", "y")]
    files = [("recipients", "list.csv", open(path, "rb").read())]
    status, answer = post(service, "/api/batches", fields, files)
    assert status == 409, answer
    assert answer["already_reached"] == 2 and "--" not in answer["error"]
    assert re.fullmatch(r'2 of these recipients got batch [0-9a-f]{16} \("Old"\) \d+ seconds? ago\. '
                        r"Skip everyone already reached, or send to them again\.",
                        answer["error"]), answer["error"]
    assert len(server.messages) == 2

    status, resumed = post(service, "/api/batches", fields + [("resume", "1")], files)
    assert status == 200, resumed
    done = wait_until(lambda: json.loads(service.request(
        "GET", f"/api/batches/{resumed['id']}").body)["state"] == "done", timeout=30)
    assert done and len(server.messages) == 2
    status, again = post(service, "/api/batches", [("subject", "Newer"), ("body", "z"),
                                                   ("again", "1")], files)
    assert status == 200, again
    assert wait_until(lambda: len(server.messages) == 4, timeout=30)
    page = service.request("GET", "/").body.decode()
    assert "Skip those already reached" in page and "Send to them again" in page


def test_cc_and_reply_to_are_in_the_history_and_bcc_is_not(postwick, smtp, serve):
    result = postwick.run("send", "-t", "ann@x.test", "--cc", "Bob <bob@example.org>",
                          "-c", "hidden@x.test", "--reply-to", "desk@x.test", "-b", "hi")
    assert result.returncode == 0, result.stdout.decode()
    [entry] = sent_log(postwick)
    assert list(entry)[:5] == ["to", "cc", "reply_to", "from", "subject"]
    assert (entry["cc"], entry["reply_to"]) == (["Bob <bob@example.org>"], "desk@x.test")
    assert "hidden" not in postwick.sent_path.read_text()
    for who in ("bob@example.org", "BOB@example.ORG", "ann@x.test"):
        found = postwick.run("sent", "--to", who, "--json")
        assert [r["tracking_token"] for r in json.loads(found.stdout)] == [
            entry["tracking_token"]], who
    assert json.loads(postwick.run("sent", "--to", "hidden@x.test", "--json").stdout) == []
    shown = postwick.run("sent", "show", entry["tracking_token"]).stdout.decode()
    assert re.search(r"^Cc:\s+Bob <bob@example.org>$", shown, re.M), shown
    assert re.search(r"^Reply-To:\s+desk@x.test$", shown, re.M), shown

    service = serve()
    [listed] = json.loads(service.request("GET", "/api/sent").body)
    assert (listed["cc"], listed["reply_to"]) == (entry["cc"], entry["reply_to"])
    found = json.loads(service.request("GET", "/api/sent?q=bob").body)
    assert [r["tracking_token"] for r in found] == [entry["tracking_token"]]


EMPTY_TEMPLATE = {"name": "empty", "subject": "{{if .x}}S{{end}}", "body": "\n",
                  "updated": "2025-01-31T14:05:09Z"}


@pytest.mark.parametrize("args", [
    [],
    ["-f", "none-*.pdf"],
    ["-s", ""],
    ["--template", "empty"],
    ["-s", " ", "--recipients", "list.csv"],
], ids=["bare", "no-file-matched", "empty-subject", "empty-template", "batch"])
def test_nothing_to_send_is_refused(postwick, smtp, args):
    templates(postwick, EMPTY_TEMPLATE)
    (postwick.home / "list.csv").write_text("email\nbob@x.test\n")
    first = [] if "--recipients" in args else ["-t", "ann@x.test"]
    result = postwick.run("send", *first, *args, cwd=postwick.home)
    assert result.returncode == 1
    assert result.stdout.decode().endswith(NOTHING), result.stdout.decode()
    assert smtp.messages == [] and sent_log(postwick) is None


def test_a_subject_alone_is_sent_with_a_note(postwick, smtp, serve):
    result = postwick.run("send", "-t", "ann@x.test", "-s", "Call me")
    assert result.returncode == 0, result.stdout.decode()
    assert result.stderr.decode() == "Note: the message has no body\n"
    assert parse_message(smtp.messages[0])["Subject"] == "Call me"

    service = serve()
    answer = service.request("POST", "/api/send?to=ann%40x.test", body=b"")
    assert json.loads(answer.body) == {"error": NOTHING[len("Error: "):-1]}
    status, answer = post(service, "/api/batches", [("subject", " ")],
                          [("recipients", "list.csv", b"email\nbob@x.test\n")])
    assert (status, answer) == (400, {"error": NOTHING[len("Error: "):-1]})
    assert len(smtp.messages) == 1


def test_a_batch_with_a_bad_row_that_stopped_at_the_limit_ends_1(postwick, pipe):
    server = pipe(max_sends_per_hour=2)
    path = postwick.home / "list.csv"
    path.write_text("email\nr0@x.test\nr1@x.test\nr2@x.test\nnot an address\n")
    result = postwick.run("send", "--recipients", str(path), "-s", "Hi", "-b", "x")
    out = result.stdout.decode()
    assert result.returncode == 1, out
    assert "Stopped: rate limit exceeded" in out and len(server.messages) == 2
    assert re.search(r"^Skipped:\s+1$", out, re.M), out
