"""Link tracking and per-recipient consent end to end: the rewritten links,
the click route's redirect and record, and --no-track and the track column."""

import json
import re

import pytest

from fixtures.send import config_text, parse_message, sent_log, text_of
from test_send_batch import write_list

HTML = ('<html><body><a href="https://shop.example/item?a=1&amp;b=2">Buy</a> '
        '<a href="mailto:x@y.test">Mail</a> <a href=\'http://docs.example/\'>Docs</a>'
        '</body></html>')


@pytest.fixture
def smtp(smtp_server, tls_certs, postwick):
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port, tracking_url="https://t.example.org"))
    return server


def html_of(received):
    return next(text_of(p) for p in parse_message(received).walk()
                if p.get_content_type() == "text/html")


def test_click_redirects_to_the_stored_address_and_is_recorded(postwick, smtp, serve):
    result = postwick.run("send", "--to", "ann@x.test", "-s", "s", "-b", "plain text",
                          "--html-body", HTML, "--track-links")
    assert result.returncode == 0, result.stdout.decode()
    [entry] = sent_log(postwick)
    token = entry["tracking_token"]
    assert entry["links"] == ["https://shop.example/item?a=1&b=2", "http://docs.example/"]
    html = html_of(smtp.messages[0])
    assert f'<a href="https://t.example.org/c/{token}/0">Buy</a>' in html
    assert f"<a href='https://t.example.org/c/{token}/1'>Docs</a>" in html
    assert '<a href="mailto:x@y.test">' in html
    assert f'src="https://t.example.org/track/open/{token}"' in html
    plain = next(text_of(p) for p in parse_message(smtp.messages[0]).walk()
                 if p.get_content_type() == "text/plain")
    assert plain.rstrip("\n") == "plain text"

    server = serve()
    # Whatever the request carries, the redirect goes to the stored address.
    answer = server.request("GET", f"/c/{token}/0?url=https://evil.example/&next=//evil.example",
                            headers={"Referer": "https://evil.example/"})
    assert answer.status == 302
    assert answer.header("Location") == "https://shop.example/item?a=1&b=2"
    assert server.request("GET", f"/c/{token}/1").header("Location") == "http://docs.example/"
    [entry] = sent_log(postwick)
    assert entry["click_count"] == 2 and entry["first_click_at"]
    # A click on an unopened message counts its open.
    assert entry["open_count"] == 1 and entry["last_opened"]
    keys = list(entry)
    assert keys.index("links") > keys.index("last_opened")
    for path in (f"/c/{token}/2", f"/c/{token}/x", f"/c/{'0' * 32}/0", f"/c/{token}",
                 "/c/https://evil.example/0", "/c/"):
        answer = server.request("GET", path)
        assert answer.status == 404 and answer.header("Location") is None, path
    assert sent_log(postwick)[0]["click_count"] == 2

    # Neither a reader's address nor their user agent is kept anywhere.
    agent = {"User-Agent": "Probe-Agent/7.1"}
    assert server.request("GET", f"/c/{token}/1", headers=agent).status == 302
    assert server.request("GET", f"/track/open/{token}", headers=agent).status == 200
    assert sent_log(postwick)[0]["click_count"] == 3
    for path in postwick.home.rglob("*"):
        if path.is_file():
            data = path.read_bytes()
            assert b"Probe-Agent" not in data, path
            assert b"127.0.0.1" not in data.replace(b"http://127.0.0.1", b""), path


def test_no_track_and_the_track_column(postwick, smtp):
    result = postwick.run("send", "--to", "ann@x.test", "-s", "s", "--html-body", HTML,
                          "--track-links", "--no-track")
    assert result.returncode == 0, result.stdout.decode()
    [entry] = sent_log(postwick)
    assert len(entry["tracking_token"]) == 32 and "links" not in entry
    assert html_of(smtp.messages[0]).rstrip("\n") == HTML

    path = write_list(postwick, "email,track\nann@x.test,No\nbob@x.test,FALSE\n"
                                "carol@x.test,0\ndan@x.test,yes\nedd@x.test,\n")
    result = postwick.run("send", "--recipients", path, "-s", "s", "--html-body", HTML,
                          "--track-links")
    assert result.returncode == 0, result.stdout.decode()
    tracked = {m.rcpt_tos[0]: "/track/open/" in html_of(m) and "/c/" in html_of(m)
               for m in smtp.messages[1:]}
    assert tracked == {"ann@x.test": False, "bob@x.test": False, "carol@x.test": False,
                       "dan@x.test": True, "edd@x.test": True}
    records = {e["to"][0]: e for e in sent_log(postwick)[1:]}
    assert all(len(e["tracking_token"]) == 32 for e in records.values())
    assert "links" not in records["ann@x.test"] and len(records["dan@x.test"]["links"]) == 2
    # Consent covers tracking only: the unsubscribe link stays.
    assert all("/u/" in html_of(m) for m in smtp.messages[1:])


def test_the_service_form_asks_for_link_tracking(postwick, smtp, serve):
    from test_send_endpoint import multipart
    server = serve()
    for value in ("on", ""):
        body, kind = multipart(fields=[("to", "ann@x.test"), ("html_body", HTML),
                                       ("track_links", value)])
        answer = server.request("POST", "/api/send", body=body, headers={"Content-Type": kind})
        assert answer.status == 200 and "error" not in json.loads(answer.body)
    tracked, untracked = sent_log(postwick)
    assert len(tracked["links"]) == 2 and "links" not in untracked
