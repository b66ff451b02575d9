"""One-click unsubscribe end to end: the headers and footer of batch messages,
the /u/ routes as a mail provider and a link scanner use them, and the next
batch skipping the unsubscribed address."""

import json
import re

import pytest

from fixtures.send import config_text, parse_message, sent_log, text_of
from fixtures.server import start_server, stop_server
from test_send_batch import batch, field, write_list

NOTE = "Note: no tracking_url is set: batch messages carry no unsubscribe link\n"
FOOTER = re.compile(r"-- \nUnsubscribe: (\S+)\n$")


@pytest.fixture
def smtp(smtp_server, tls_certs, postwick):
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca
    return smtp_server(tls="starttls")


def configure(postwick, smtp, **extra):
    postwick.write_config(config_text(smtp.port, **extra))


def parts(message):
    return {p.get_content_type(): text_of(p) for p in message.walk() if not p.is_multipart()}


def test_batch_headers_and_footer_with_an_https_address(postwick, smtp):
    configure(postwick, smtp, tracking_url="https://t.example.org/pw/",
              unsubscribe_mailto="leave@example.org")
    path = write_list(postwick, "email,name\nann@x.test,Ann\n")
    result = batch(postwick, "--recipients", path, "--html-body",
                   "<html><body><p>Hi {{.name}}</p></body></html>")
    assert result.returncode == 0, result.stdout.decode()
    assert result.stderr == b""
    [entry] = sent_log(postwick)
    url = f"https://t.example.org/pw/u/{entry['tracking_token']}"
    message = parse_message(smtp.messages[0])
    assert message["List-Unsubscribe"] == f"<{url}>, <mailto:leave@example.org>"
    assert message["List-Unsubscribe-Post"] == "List-Unsubscribe=One-Click"
    texts = parts(message)
    assert FOOTER.search(texts["text/plain"])[1] == url
    assert texts["text/plain"].startswith("Dear Ann\n-- \n")
    html = texts["text/html"]
    assert f'<a href="{url}">Unsubscribe</a></p>' in html
    # Pixel and footer, both before the closing body tag.
    assert html.index("/track/open/") < html.index("Unsubscribe</a>") < html.index("</body>")


def test_batch_with_an_http_address_template_link_and_no_footer(postwick, smtp):
    configure(postwick, smtp, tracking_url="http://t.example.org")
    path = write_list(postwick, "email\nann@x.test\nbob@x.test\n")
    result = postwick.run("send", "--recipients", path, "-s", "s",
                          "-b", "Leave: {{.unsubscribe_url}}")
    assert result.returncode == 0, result.stdout.decode()
    tokens = [e["tracking_token"] for e in sent_log(postwick)]
    for received, token in zip(smtp.messages, tokens):
        message = parse_message(received)
        url = f"http://t.example.org/u/{token}"
        assert message["List-Unsubscribe"] == f"<{url}>"
        assert message["List-Unsubscribe-Post"] is None
        # The body names the address itself: no footer.
        assert text_of(message).rstrip("\n") == f"Leave: {url}"
    result = postwick.run("send", "--recipients", path, "-s", "s2", "-b", "x", "--no-footer",
                          "--again")
    assert result.returncode == 0
    assert all(text_of(parse_message(m)).rstrip("\n") == "x" for m in smtp.messages[2:])
    assert all(parse_message(m)["List-Unsubscribe"] for m in smtp.messages[2:])


def test_batch_without_a_tracking_address_and_single_sends(postwick, smtp):
    configure(postwick, smtp)
    path = write_list(postwick, "email,name\nann@x.test,Ann\nbob@x.test,Bob\n")
    result = batch(postwick, "--recipients", path)
    assert result.returncode == 0
    assert result.stderr.decode() == NOTE
    for received in smtp.messages:
        message = parse_message(received)
        assert message["List-Unsubscribe"] is None and "Unsubscribe" not in text_of(message)
    # A single send carries them only when asked.
    assert postwick.run("send", "--to", "ann@x.test", "-b", "plain").returncode == 0
    assert parse_message(smtp.messages[-1])["List-Unsubscribe"] is None
    assert postwick.run("send", "--to", "ann@x.test", "-b", "plain",
                        "--list-unsubscribe").returncode == 0
    token = sent_log(postwick)[-1]["tracking_token"]
    message = parse_message(smtp.messages[-1])
    assert message["List-Unsubscribe"] == f"<http://localhost:5090/u/{token}>"
    assert FOOTER.search(text_of(message))[1] == f"http://localhost:5090/u/{token}"
    # A template can name the address; then there is no footer.
    postwick.templates_path.write_text(json.dumps([{
        "name": "news", "subject": "News", "body": "Bye: {{.unsubscribe_url}}", "html": "",
        "updated": "2025-01-31T14:05:09Z"}]))
    assert postwick.run("send", "--to", "ann@x.test", "--template", "news",
                        "--list-unsubscribe").returncode == 0
    token = sent_log(postwick)[-1]["tracking_token"]
    assert text_of(parse_message(smtp.messages[-1])).rstrip("\n") == (
        f"Bye: http://localhost:5090/u/{token}")


def test_one_click_unsubscribe_and_the_next_batch(postwick, smtp, serve):
    configure(postwick, smtp, tracking_url="https://t.example.org")
    path = write_list(postwick, "email,name\nAnn@X.test,Ann\nbob@x.test,Bob\n")
    assert batch(postwick, "--recipients", path).returncode == 0
    ann = sent_log(postwick)[0]["tracking_token"]
    server = serve()

    # A link scanner's GET shows the page and changes nothing.
    page = server.request("GET", f"/u/{ann}")
    assert page.status == 200 and page.content_type == "text/html; charset=utf-8"
    assert b'<form method="post"' in page.body and b"Ann@X.test" not in page.body
    # Whose it is, masked, and whom from, in the look of the service's page.
    assert b"to <b>A***@X.test</b>" in page.body
    assert re.search(rb"Messages from <b>[^<]+@[^<]+</b>", page.body)
    assert b"<style>" in page.body and b"background:#0a0a0a" in page.body
    assert not postwick.suppressed_path.exists()

    # The provider's one-click POST (RFC 8058): no cookies, any Origin.
    for _ in range(2):
        answer = server.request("POST", f"/u/{ann}", body=b"List-Unsubscribe=One-Click",
                                headers={"Content-Type": "application/x-www-form-urlencoded"})
        assert answer.status == 200 and answer.header("Set-Cookie") is None
    listed = json.loads(postwick.run("suppressed", "--json").stdout)
    assert [(e["address"], e["reason"]) for e in listed] == [("Ann@X.test", "unsubscribed")]
    for path_ in ("/u/" + "0" * 32, "/u/"):
        assert server.request("POST", path_, body=b"").status == 404
        assert server.request("GET", path_).status == 404

    # The next batch skips the address, whatever its letter case.
    again = write_list(postwick, "email\nann@x.TEST\ncarol@x.test\n", name="next.csv")
    result = postwick.run("send", "--recipients", again, "-s", "next", "-b", "b", "--again")
    out = result.stdout.decode()
    assert result.returncode == 0, out
    assert field(out, "Sent") == "1" and field(out, "Suppressed") == "1"
    assert re.search(r"Row 2\s+ann@x.TEST\s+skipped: suppressed", out)
    assert [m.rcpt_tos for m in smtp.messages[2:]] == [["carol@x.test"]]
    result = postwick.run("send", "--recipients", again, "-s", "next2", "-b", "b", "--json",
                          "--again")
    lines = [json.loads(line) for line in result.stdout.decode().splitlines()]
    assert lines[0] == {"row": 2, "email": "ann@x.TEST", "error": "skipped: suppressed"}
    assert lines[-1]["suppressed"] == 1

    # A single send is the user's own choice: the list does not stop it.
    assert postwick.run("send", "--to", "ann@x.test", "-b", "one to one").returncode == 0
    assert smtp.messages[-1].rcpt_tos == ["ann@x.test"]


def test_an_unsubscribe_kept_while_the_list_is_damaged(postwick, smtp):
    configure(postwick, smtp, tracking_url="https://t.example.org")
    assert postwick.run("send", "--to", "ann@x.test", "-b", "b").returncode == 0
    token = sent_log(postwick)[0]["tracking_token"]
    listed = postwick.suppressed_path
    listed.write_text("{damaged")
    server = start_server(postwick)
    try:
        answer = server.request("POST", f"/u/{token}", body=b"List-Unsubscribe=One-Click",
                                headers={"Content-Type": "application/x-www-form-urlencoded"})
    finally:
        errors = stop_server(server).decode()
    # The unsubscribe is kept in the journal and confirmed; it reaches the
    # list once the list can be read again.
    assert answer.status == 200
    assert listed.read_text() == "{damaged"
    assert re.search(r"^Warning: the sent log's journal was not folded into it: ", errors,
                     re.M), errors
    listed.unlink()
    assert [s["address"] for s in json.loads(postwick.run("suppressed", "--json").stdout)] == [
        "ann@x.test"]
