"""The web page in a real browser: Debian's chromium driven by playwright-core
(tests/web/page_test.mjs), against the running service. Screenshots land in
the build folder's test-output/web (every tab at four widths under dark/ and
light/); with POSTWICK_DOCS_SCREENSHOT=1 the pictures in the README are made
anew: docs/web-page.png (Compose and Sent), docs/web-overview.png,
docs/web-details.png (one message) and docs/web-lists.png."""

import datetime
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import time

import pytest

from fixtures.history import history, write_history
from fixtures.send import config_text, parse_message, sent_log
from test_stats import TOTALS, stamp, write_fixture

WEB = pathlib.Path(__file__).parent / "web"
DOCS = WEB.parent.parent / "docs"
DOCS_SHOT = DOCS / "web-page.png"
SHOT_DIR = pathlib.Path(os.environ.get("POSTWICK_BUILD_DIR", WEB.parent.parent / "build")) \
    / "test-output" / "web"

HISTORY = [
    {"to": ["ann@example.com", "bob@example.com"],
     "subject": "<b>Quarterly</b> & <script>alert(1)</script>",
     "body": "", "files": None, "timestamp": "2025-01-31T14:05:09+01:00", "status": "sent",
     "tracking_token": "0123456789abcdef0123456789abcdef"},
    {"to": ["carol@example.org"], "subject": "Second", "body": "", "files": None,
     "timestamp": "2025-02-01T08:00:00Z", "status": "failed", "error": "auth: refused"},
]

pytestmark = pytest.mark.skipif(
    not (shutil.which("node") and os.path.exists("/usr/bin/chromium")
         and (WEB / "node_modules" / "playwright-core").is_dir()),
    reason="needs node, /usr/bin/chromium and `npm ci` in tests/web")


@pytest.fixture
def files_dir(tmp_path):
    folder = tmp_path / "files"
    folder.mkdir()
    (folder / "notes.txt").write_bytes(b"n" * 1500)
    (folder / "<img src=x onerror=alert(1)>.txt").write_bytes(b"")
    return folder


def run_scenario(server, files_dir, name, **env):
    result = subprocess.run(
        ["node", str(WEB / "page_test.mjs"), name],
        cwd=WEB, capture_output=True, timeout=180,
        env={**os.environ, "BASE_URL": server.url, "SHOT_DIR": str(SHOT_DIR),
             "FILES_DIR": str(files_dir), **env})
    assert result.returncode == 0, result.stderr.decode() + result.stdout.decode()


@pytest.mark.parametrize("name", ["layout", "files", "dragHighlight", "sendError",
                                  "networkError", "toRequired", "sentUnavailable"])
def test_page(server, files_dir, name):
    run_scenario(server, files_dir, name)


def test_a_template_on_compose(postwick, serve, files_dir):
    postwick.templates_path.parent.mkdir(parents=True, exist_ok=True)
    postwick.templates_path.write_text(json.dumps([{
        "name": "invoice", "subject": "Invoice {{.number}}", "body": "Dear {{.name}}",
        "updated": "2025-01-01T00:00:00Z"}]))
    run_scenario(serve(), files_dir, "composeTemplate")


def test_the_access_token_off_loopback(serve, files_dir):
    server = serve("--host", "0.0.0.0")
    token = re.search(rb"\?token=([0-9a-f]+)\n", server.banner)[1].decode()
    run_scenario(server, files_dir, "accessToken", ACCESS_TOKEN=token)


def test_send_from_the_page(postwick, serve, files_dir, smtp_server, tls_certs, tmp_path):
    smtp = smtp_server(tls="starttls")
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    (tmp_path / "tmp").mkdir()
    postwick.env.update(SSL_CERT_FILE=tls_certs.ca, TMPDIR=str(tmp_path / "tmp"))
    run_scenario(serve(), files_dir, "sendSuccess")
    [received] = smtp.messages
    assert received.rcpt_tos == ["ann@x.test", "bob@y.test", "cy@z.test"]
    message = parse_message(received)
    assert message["Subject"] == "From the page"
    assert [(p.get_filename(), len(p.get_content())) for p in message.iter_attachments()] == [
        ("a.txt", 10), ("notes.txt", 1500)]
    [entry] = sent_log(postwick)
    assert entry["status"] == "sent" and len(entry["files"]) == 2
    # The stored uploads' paths, and the names the recipient saw.
    assert all(path.startswith(str(tmp_path / "tmp")) for path in entry["files"])
    assert entry["file_names"] == ["a.txt", "notes.txt"]
    assert entry["file_sizes"] == [10, 1500]
    assert entry["cc"] == ["cy@z.test"] and entry["reply_to"] == "desk@x.test"
    assert list((tmp_path / "tmp").iterdir()) == []


def test_sent_history(postwick, serve, files_dir):
    write_history(postwick.sent_path, HISTORY)
    run_scenario(serve(), files_dir, "sentHistory")


def test_both_panels_picture(postwick, serve, files_dir):
    write_history(postwick.sent_path, history())
    target = DOCS_SHOT if os.environ.get("POSTWICK_DOCS_SCREENSHOT") else SHOT_DIR / "panels.png"
    run_scenario(serve(), files_dir, "panels", PANELS_SHOT=str(target))
    # Two 1000 px wide panels and the gap between them.
    header = target.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", header[16:24])
    assert width == 2016 and height >= 900, (width, height)


DETAILED = [
    {"to": ["ann@example.com", "bob@example.com"],
     "subject": "<b>Quarterly</b> & <script>alert(1)</script>", "body": "",
     "files": ["figures.xlsx", "<img src=x onerror=alert(1)>.pdf"],
     "timestamp": "2025-01-31T14:05:09+01:00", "status": "sent",
     "webhook_url": "https://hooks.example.com/x", "webhook_status": "sent",
     "webhook_attempts": 2, "tracking_token": "0123456789abcdef0123456789abcdef",
     "open_count": 3, "last_opened": "2025-02-02T09:00:00+01:00", "unique_opens": ["a", "b"],
     "links": ["https://a.example/"], "click_count": 4,
     "first_click_at": "2025-02-01T10:00:00+01:00", "batch": "b-2025-01-31"},
    {"to": ["carol@example.org"], "subject": "Second", "body": "", "files": None,
     "timestamp": "2025-02-01T08:00:00Z", "status": "failed", "error": "auth: refused",
     "bounce_count": 1, "bounced_at": "2025-02-01T09:00:00Z", "bounce_status": "5.1.1",
     "bounce_reason": "550 5.1.1 <carol@example.org>: user unknown", "soft_bounce_count": 2,
     "soft_bounced_at": "2025-01-20T09:00:00Z", "complained_at": "2025-02-02T09:00:00Z"},
]


def docs_shot(name):
    return str(DOCS / name if os.environ.get("POSTWICK_DOCS_SCREENSHOT") else SHOT_DIR / name)


def test_overview(postwick, serve, files_dir):
    write_fixture(postwick)
    shown = [["Sends", "4"], ["Failed", "1"], ["Open rate (HTML mail only)", "50.0%"],
             ["Click rate", "25.0%"], ["Bounces", "1"], ["Soft bounces", "2"], ["Complaints", "1"],
             ["Unsubscribes", "1"]]
    assert dict(shown)["Sends"] == str(TOTALS["sends"])
    assert dict(shown)["Open rate (HTML mail only)"] == f"{TOTALS['html_open_rate']}%"
    days = [[stamp(3)[1], "sends", 2], [stamp(2)[1], "opens", 1], [stamp(1)[1], "clicks", 1],
            [stamp(0)[1], "sends", 0], [stamp(29)[1], "opens", 0]]
    run_scenario(serve(), files_dir, "overview", TOTALS=json.dumps(shown),
                 DAYS=json.dumps(days))


def test_sent_details(postwick, serve, files_dir):
    write_history(postwick.sent_path, DETAILED)
    run_scenario(serve(), files_dir, "sentDetails")


def test_a_batch_from_the_lists_tab(postwick, serve, files_dir, smtp_server, tls_certs):
    # Slow enough to be stopped in the middle.
    smtp = smtp_server(tls="starttls", on_rcpt=lambda address: time.sleep(0.3))
    postwick.write_config(config_text(smtp.port, host="127.0.0.1"))
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    postwick.templates_path.parent.mkdir(parents=True, exist_ok=True)
    postwick.templates_path.write_text(json.dumps([{
        "name": "welcome", "subject": "Welcome {{.name}}",
        "body": "Hello {{.name}}, see you at {{.event}}", "updated": "2025-01-01T00:00:00Z"}]))
    assert postwick.run("suppressed", "add", "zed@x.test").returncode == 0
    (files_dir / "list.csv").write_text(
        "email,name\nann@x.test,<b>Ann</b>\nnot an address,Nobody\nzed@x.test,Zed\n"
        "li@x.test,Li\nmo@x.test,Mo\nbo@x.test,Bo\nAnn@x.test,Again\n")
    run_scenario(serve(), files_dir, "lists", LISTS_SHOT=docs_shot("web-lists.png"))
    assert sorted(m.rcpt_tos[0] for m in smtp.messages) == [
        "ann@x.test", "bo@x.test", "li@x.test", "mo@x.test"]
    assert {entry["status"] for entry in sent_log(postwick)} == {"sent"}


@pytest.mark.parametrize("scheme", ["dark", "light"])
def test_every_tab_fits_every_width(postwick, serve, files_dir, scheme):
    write_history(postwick.sent_path, history())
    docs = {"DOCS_DIR": str(DOCS)} if os.environ.get("POSTWICK_DOCS_SCREENSHOT") and \
        scheme == "dark" else {}
    run_scenario(serve(), files_dir, "widths", COLOR_SCHEME=scheme,
                 SHOT_DIR=str(SHOT_DIR / scheme), **docs)


def test_search_filters_and_pages(postwick, serve, files_dir):
    entries = history()
    write_history(postwick.sent_path, entries)
    newest = entries[::-1]
    today = datetime.date.today().isoformat()
    expect = {
        "newest": [e["subject"] for e in newest[:3]],
        "second": [e["subject"] for e in newest[50:53]],
        "search": min(50, sum("Zahlen" in e["subject"] for e in entries)),
        "failed": min(50, sum(e["status"] == "failed" for e in entries)),
        "today": today,
        "todayCount": min(50, sum(datetime.datetime.fromisoformat(e["timestamp"]).astimezone()
                                  .date().isoformat() >= today for e in entries)),
        "batch": newest[0].get("batch") or next(e["batch"] for e in newest if "batch" in e),
    }
    assert expect["todayCount"] >= 1 and expect["failed"] > 0
    run_scenario(serve(), files_dir, "searchPaging", EXPECT=json.dumps(expect))


def test_the_unsubscribe_page(postwick, serve, files_dir):
    token = "0123456789abcdef0123456789abcdef"
    write_history(postwick.sent_path, [{
        "to": ["ann@example.org"], "subject": "News", "body": "", "files": None,
        "timestamp": "2025-01-31T14:05:09+01:00", "status": "sent", "tracking_token": token}])
    run_scenario(serve(), files_dir, "unsubscribePage", TOKEN=token)
