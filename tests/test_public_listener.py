"""`serve --public`: the second listener for what recipients reach, and the
tracking address in outgoing mail."""

import json
import re
import socket

from fixtures.send import config_text, parse_message, sent_log, text_of
from fixtures.server import RunningServer, UNREACHABLE_SMTP, free_port
from fixtures.smtp import wait_until
from fixtures.test_hooks import needs_test_hooks

GIF_START = b"GIF89a"


def public_of(server, port):
    """The public listener of `server`, once it accepts connections."""
    wait_until(lambda: connectable(port))
    return RunningServer(server.proc, port, server.banner)


def connectable(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def raw_exchange(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as conn:
        conn.sendall(data)
        conn.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := conn.recv(65536):
            answer += chunk
    return answer


def test_public_listener_serves_only_the_recipient_routes(serve):
    port = free_port()
    server = serve("--public", f"127.0.0.1:{port}")
    assert f"Public tracking routes on http://127.0.0.1:{port}\n".encode() in server.banner
    public = public_of(server, port)
    # Mail clients and providers send any Host and Origin.
    pixel = public.request("GET", "/track/open/abc", headers={
        "Host": "t.example.org", "Origin": "https://mail.example.net"})
    assert (pixel.status, pixel.content_type, pixel.body[:6]) == (200, "image/gif", GIF_START)
    for method, path in [("GET", "/"), ("GET", "/index.html"), ("GET", "/api/sent"),
                         ("GET", "/api/metrics"), ("GET", "/api/stats"), ("POST", "/api/send"),
                         ("POST", "/track/bounce/abc"), ("PROPFIND", "/")]:
        answer = public.request(method, path, body=b"" if method == "POST" else None)
        assert (answer.status, answer.body) == (404, b"not found\n"), (method, path)
    # The private listener keeps every route.
    assert server.request("GET", "/").status == 200
    assert server.request("GET", "/track/open/abc").content_type == "image/gif"


def test_public_listener_survives_bad_requests(serve):
    port = free_port()
    server = serve("--public", f"127.0.0.1:{port}")
    public = public_of(server, port)
    big = public.request("POST", "/u/abc", body=b"x" * 5000,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert big.status == 413
    chunked = public.request("POST", "/u/abc", body=b"1\r\nx\r\n0\r\n\r\n",
                             headers={"Transfer-Encoding": "chunked"})
    assert chunked.status == 411
    enough = public.request("GET", "/track/open/abc",
                            headers={f"X-H{i}": "v" for i in range(45)})
    assert enough.status == 200
    many = public.request("GET", "/track/open/abc",
                          headers={f"X-H{i}": "v" for i in range(60)})
    assert many.status == 431
    wide = public.request("GET", "/track/open/abc",
                          headers={f"X-H{i}": "v" * 1000 for i in range(9)})
    assert wide.status == 431
    # A request line that does not parse is dropped without an answer.
    assert not raw_exchange(port, b"GARBAGE\r\n\r\n").startswith(b"HTTP/1.1 2")
    # So is a header line over the library's 8 KiB.
    assert not raw_exchange(port, b"GET /track/open/x HTTP/1.1\r\nHost: a\r\n" +
                            b"X: " + b"y" * 9000 + b"\r\n\r\n").startswith(b"HTTP/1.1 2")
    assert public.request("GET", "/track/open/abc").status == 200


def test_public_listen_failures_are_reported_like_the_main_one(postwick, serve):
    postwick.write_config(json.dumps(UNREACHABLE_SMTP))
    for value in ("nonsense", "127.0.0.1:70000"):
        result = postwick.run("serve", "--port", str(free_port()), "--public", value, timeout=60)
        assert result.returncode == 1
        err = result.stderr.decode()
        assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp \S+: .*\n", err), err
    taken = serve()
    result = postwick.run("serve", "--port", str(free_port()), "--public",
                          f"127.0.0.1:{taken.port}", timeout=60)
    assert result.returncode == 1
    assert "address already in use" in result.stderr.decode().lower()


def test_tracking_url_sets_the_pixel_address(postwick, smtp_server, tls_certs):
    server = smtp_server(tls="starttls")
    postwick.write_config(config_text(server.port, tracking_url="https://t.example.org/pw/"))
    result = postwick.run("send", "--to", "ann@x.test", "--subject", "s", "--html-body",
                          "<p>hi</p>", env={"SSL_CERT_FILE": tls_certs.ca})
    assert result.returncode == 0, result.stdout.decode()
    [entry] = sent_log(postwick)
    [received] = server.messages
    assert text_of(parse_message(received)).rstrip("\n") == (
        f'<p>hi</p><img src="https://t.example.org/pw/track/open/{entry["tracking_token"]}" '
        'width="1" height="1" style="display:none"/>')


@needs_test_hooks
def test_a_flood_on_the_public_listener_leaves_the_owner_served(postwick, serve):
    slots = 4
    postwick.env["POSTWICK_TEST_SERVE_CONNECTIONS"] = str(slots)
    port = free_port()
    server = serve("--public", f"127.0.0.1:{port}")
    public = public_of(server, port)
    # One address asking fast gets its small allowance per second, then 429.
    conn = public.connect()
    statuses = [public.request("GET", "/track/open/abc", conn=conn).status for _ in range(100)]
    conn.close()
    assert statuses[0] == 200 and 429 in statuses
    refused = public.request("GET", "/track/open/abc")
    if refused.status == 429:
        assert refused.header("Retry-After") == "1"
    # Slow clients holding every public connection hold no private one.
    holders = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(slots + 2)]
    try:
        for holder in holders:
            holder.sendall(b"GET /track/open/abc HTTP/1.1\r\nHost: t")
        for _ in range(3):
            assert server.request("GET", "/").status == 200
            assert server.request("GET", "/api/sent").status == 200
    finally:
        for holder in holders:
            holder.close()
