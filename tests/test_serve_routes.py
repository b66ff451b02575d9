"""The route table, the answer forms and the page's headers, through a real
HTTP client against the running service."""

import json
import socket

import pytest

from fixtures.smtp import wait_until

PAGE_START = b"<!DOCTYPE html>"
# No Access-Control-Allow-Origin: no other origin may read the answers.
CORS = {
    "Access-Control-Allow-Origin": None,
    "Access-Control-Allow-Methods": "POST, OPTIONS",
    "Access-Control-Allow-Headers": "Content-Type",
}
JSON = "application/json"
TEXT = "text/plain; charset=utf-8"
HTML = "text/html; charset=utf-8"
GIF = bytes.fromhex("47494638396101000100800000FFFFFF00000021F904000000000"
                    "02C000000000100010000020244003B")

# method, path, status, content type, body (bytes: exact; "page": the web page)
ROUTES = [
    ("GET", "/", 200, HTML, "page"),
    ("GET", "/anything", 200, HTML, "page"),
    ("POST", "/anything", 200, HTML, "page"),
    ("PUT", "/a/b/c", 200, HTML, "page"),
    ("PATCH", "/x", 200, HTML, "page"),
    ("DELETE", "/x", 200, HTML, "page"),
    ("OPTIONS", "/x", 200, HTML, "page"),
    ("PROPFIND", "/x", 200, HTML, "page"),
    ("TRACE", "/x", 200, HTML, "page"),
    ("get", "/", 200, HTML, "page"),
    ("GET", "/api/send/", 404, JSON, b'{"error":"not found"}\n'),
    ("POST", "/api/nothing/here", 404, JSON, b'{"error":"not found"}\n'),
    ("GET", "/api", 200, HTML, "page"),
    ("GET", "/track/opener", 200, HTML, "page"),
    ("GET", "/%0Aline%20break", 200, HTML, "page"),
    ("GET", "/" + "x" * 8000, 200, HTML, "page"),
    ("GET", "/api/send", 405, JSON, b'{"error":"POST only"}'),
    ("PUT", "/api/send", 405, JSON, b'{"error":"POST only"}'),
    ("DELETE", "/api/send", 405, JSON, b'{"error":"POST only"}'),
    ("OPTIONS", "/api/send", 200, None, b""),
    ("POST", "/api/send", 200, JSON, b'{"error":"to is required"}\n'),
    ("GET", "/track/open", 301, None, b""),
    ("POST", "/track/bounce", 301, None, b""),
    ("GET", "/api/sent", 200, JSON, b"[]\n"),
    ("GET", "/api/sent/", 404, JSON, b'{"error":"no token given"}\n'),
    ("POST", "/api/metrics", 200, JSON,
     b'{"total_bounces":0,"total_opens":0,"total_sends":0,"unique_opens":0,"hard_bounces":0,"soft_bounces":0,"complaints":0}\n'),
    ("GET", "/track/open/0123456789abcdef", 200, "image/gif", GIF),
    ("GET", "/track/open/a/b%0Ac", 200, "image/gif", GIF),
    ("GET", "/track/open/", 400, TEXT, b"bad request\n"),
    ("HEAD", "/track/bounce/tok", 200, JSON, b""),
]


@pytest.mark.parametrize("method,path,status,ctype,body", ROUTES,
                         ids=[f"{r[0]} {r[1][:40]}" for r in ROUTES])
def test_route_table(server, method, path, status, ctype, body):
    answer = server.request(method, path, body=b"" if method in ("POST", "PUT", "PATCH") else None)
    assert answer.status == status
    assert answer.content_type == ctype
    if body == "page":
        assert answer.body.startswith(PAGE_START) and answer.body.endswith(b"</html>\n")
    else:
        assert answer.body == body
    if ctype == TEXT:
        assert answer.header("X-Content-Type-Options") == "nosniff"


@pytest.mark.parametrize("method", ["GET", "PUT", "DELETE", "OPTIONS", "POST", "HEAD"])
def test_send_endpoint_always_carries_cross_origin_headers(server, method):
    answer = server.request(method, "/api/send", body=b"" if method in ("POST", "PUT") else None)
    for name, value in CORS.items():
        assert answer.header(name) == value


def test_405_body_is_exactly_21_bytes(server):
    answer = server.request("GET", "/api/send")
    assert answer.body == b'{"error":"POST only"}' and len(answer.body) == 21
    assert answer.header("Content-Length") == "21"


def test_subtree_redirect_keeps_the_query(server):
    answer = server.request("GET", "/track/open?x=1")
    assert (answer.status, answer.header("Location")) == (301, "/track/open/?x=1")
    assert server.request("GET", "/track/bounce").header("Location") == "/track/bounce/"


def test_page_headers(server):
    answer = server.request("GET", "/")
    assert answer.header("X-Frame-Options") == "DENY"
    assert answer.header("X-Content-Type-Options") == "nosniff"
    assert answer.header("Referrer-Policy") == "no-referrer"
    policy = answer.header("Content-Security-Policy")
    for directive in ("default-src 'none'", "connect-src 'self'", "frame-ancestors 'none'",
                      "style-src 'sha256-", "script-src 'sha256-"):
        assert directive in policy
    assert "unsafe" not in policy


def test_head_gets_headers_only(server):
    page = server.request("GET", "/")
    head = server.request("HEAD", "/anything")
    assert head.status == 200 and head.body == b""
    assert head.content_type == HTML
    assert int(head.header("Content-Length")) == len(page.body)
    assert head.header("Content-Security-Policy") == page.header("Content-Security-Policy")
    send = server.request("HEAD", "/api/send")
    assert (send.status, send.body, send.header("Content-Length")) == (405, b"", "21")


def test_range_requests_get_the_whole_answer(server):
    whole = server.request("GET", "/").body
    answer = server.request("GET", "/", headers={"Range": "bytes=0-3"})
    assert answer.status == 200 and answer.body == whole
    assert answer.header("Content-Range") is None


def accepts(host, port):
    try:
        socket.create_connection((host, port), timeout=1).close()
        return True
    except OSError:
        return False


def test_answers_on_ipv6_loopback(server):
    # The fixture waited for 127.0.0.1; ::1 is bound just after it.
    assert wait_until(lambda: accepts("::1", server.port))
    answer = server.request("GET", "/api/send", host="::1")
    assert answer.status == 405


class TestHostCheck:
    @pytest.mark.parametrize("host", ["localhost", "localhost:{port}", "127.0.0.1:{port}",
                                      "[::1]:{port}", "LOCALHOST:{port}"])
    def test_loopback_names_are_served(self, server, host):
        answer = server.request("GET", "/", headers={"Host": host.format(port=server.port)})
        assert answer.status == 200

    @pytest.mark.parametrize("method,path", [("GET", "/"), ("GET", "/api/sent"),
                                             ("GET", "/api/sent/tok"), ("GET", "/api/stats"),
                                             ("POST", "/api/send"), ("OPTIONS", "/api/send"),
                                             ("GET", "/track/open/tok"), ("GET", "/track/open"),
                                             ("TRACE", "/"), ("POST", "/x")])
    def test_other_hosts_are_refused(self, server, method, path):
        answer = server.request(method, path, body=b"to=a" if method == "POST" else None,
                                headers={"Host": f"rebound.example:{server.port}"})
        assert answer.status == 403
        assert answer.content_type == TEXT
        assert answer.header("X-Content-Type-Options") == "nosniff"
        assert answer.body == b"host not allowed\n"
        if path == "/api/send":
            assert all(answer.header(k) == v for k, v in CORS.items())

    def test_missing_host_is_refused(self, server):
        conn = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        conn.sendall(b"GET / HTTP/1.0\r\n\r\n")
        reply = b""
        while chunk := conn.recv(65536):
            reply += chunk
        conn.close()
        assert reply.startswith(b"HTTP/1.1 403 ")


class TestOriginCheck:
    def origin_post(self, server, origin, host=None, method="POST"):
        headers = {"Host": host or f"localhost:{server.port}",
                   "Content-Type": "application/x-www-form-urlencoded"}
        if origin is not None:
            headers["Origin"] = origin.format(port=server.port)
        return server.request(method, "/api/send", body=b"to=a%40example.com&body=hi", headers=headers)

    @pytest.mark.parametrize("origin", ["http://evil.example", "http://localhost:1",
                                        "https://localhost:{port}", "null",
                                        "http://127.0.0.1:{port}"])
    def test_foreign_origins_are_refused(self, server, origin):
        answer = self.origin_post(server, origin)
        assert answer.status == 403
        assert answer.content_type == JSON
        assert json.loads(answer.body) == {"error": "cross-origin request refused"}
        assert answer.body.endswith(b"}\n")
        assert all(answer.header(k) == v for k, v in CORS.items())

    def test_refusal_comes_before_the_method_check(self, server):
        assert self.origin_post(server, "http://evil.example", method="GET").status == 403

    @pytest.mark.parametrize("origin,host", [(None, None), ("http://localhost:{port}", None),
                                             ("http://[::1]:{port}", "[::1]:{port}")])
    def test_own_origin_or_none_goes_through(self, server, origin, host):
        answer = self.origin_post(server, origin, host and host.format(port=server.port))
        assert answer.status == 200
        # Past both checks: the send itself fails at the unreachable SMTP server.
        assert json.loads(answer.body) == {"error": "connecting to 127.0.0.1:1: Connection refused"}
