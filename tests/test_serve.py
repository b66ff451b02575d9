"""`postwick serve` itself: options, banner, listening addresses, listen
failures, and how connections are kept, drained and dropped."""

import re
import socket
import subprocess
import threading
import time

import pytest

from fixtures.server import free_port, start_server, stop_server

STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}"


def banner(port, host="127.0.0.1"):
    return f"📬 Postwick running on http://{host}:{port}\nPress Ctrl+C to stop\n".encode()


def failed_run(postwick, *args):
    """Runs serve expecting it to fail at once; returns (status, stdout, stderr)."""
    proc = postwick.popen("serve", *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    return proc.returncode, out, err


def raw_exchange(port, *requests: bytes, timeout=10) -> bytes:
    """Sends each request once the answer to the one before has come in full
    (up to its Content-Length), as a client keeping the connection would, and
    returns the answers' bytes. The library takes no pipelined requests."""
    conn = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    reply = b""
    for data in requests:
        conn.sendall(data)
        end = len(reply)
        while b"\r\n\r\n" not in reply[end:]:
            chunk = conn.recv(65536)
            assert chunk, reply
            reply += chunk
        head_end = reply.index(b"\r\n\r\n", end) + 4
        length = re.search(rb"\r\nContent-Length: (\d+)\r\n", reply[end:head_end])
        end = head_end + int(length.group(1))
        while len(reply) < end:
            chunk = conn.recv(65536)
            assert chunk, reply
            reply += chunk
    conn.close()
    return reply


class TestOptions:
    def test_banner_names_the_loopback_address_and_port(self, serve):
        port = free_port()
        server = serve("--port", str(port))
        assert server.banner == banner(port)

    @pytest.mark.parametrize("extra", [["--port", "0"], ["--port", "-3"], ["--port", "abc"],
                                       ["--port", "99999999999"], ["--port"], ["8080"]])
    def test_ignored_values_leave_the_earlier_port(self, serve, extra):
        port = free_port()
        server = serve("--port", str(port), *extra)
        assert server.banner == banner(port)
        assert server.request("GET", "/").status == 200

    def test_last_port_wins(self, serve):
        first, last = free_port(), free_port()
        server = serve("--port", str(first), "--port", str(last), port=last)
        assert server.banner == banner(last)
        assert server.request("GET", "/").status == 200
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", first), timeout=2)


class TestListenFailures:
    def test_port_in_use(self, postwick, server):
        status, out, err = failed_run(postwick, "--port", str(server.port))
        assert status == 1
        assert out == banner(server.port)
        assert re.fullmatch(
            STAMP + rf" listen tcp 127\.0\.0\.1:{server.port}: bind: Address already in use\n",
            err.decode()), err
        # The first server is unharmed.
        assert server.request("GET", "/").status == 200

    def test_port_in_use_on_ipv6_only(self, postwick):
        port = free_port()
        with socket.socket(socket.AF_INET6) as holder:
            holder.bind(("::1", port))
            holder.listen()
            status, out, err = failed_run(postwick, "--port", str(port))
        assert status == 1
        assert out == banner(port)
        assert re.fullmatch(STAMP + rf" listen tcp \[::1\]:{port}: bind: Address already in use\n",
                            err.decode()), err

    def test_port_above_65535(self, postwick):
        status, out, err = failed_run(postwick, "--port", "70000")
        assert status == 1
        assert out == banner(70000)
        assert re.fullmatch(STAMP + r" listen tcp 127\.0\.0\.1:70000: invalid port\n", err.decode())

    def test_unknown_host_address(self, postwick):
        status, out, err = failed_run(postwick, "--host", "192.0.2.1", "--port", str(free_port()))
        assert status == 1
        assert re.fullmatch(STAMP + r" listen tcp 192\.0\.2\.1:\d+: bind: Cannot assign requested"
                            r" address\n", err.decode()), err
        # The token drawn for the address off loopback goes with the service.
        assert not (postwick.home / ".local/state/postwick/service-token").exists()


def test_without_ipv6_serves_on_127_0_0_1_alone(postwick, tmp_path):
    """In a network namespace whose loopback has IPv6 turned off."""
    from conftest import BIN
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("cannot make a network namespace here")
    script = f"""
set -e
ip link set lo up
sysctl -qw net.ipv6.conf.lo.disable_ipv6=1
"{BIN}" serve --port 5090 > "{tmp_path}/out" 2> "{tmp_path}/err" &
server=$!
for i in $(seq 100); do
  /usr/bin/python3 -c 'import urllib.request as u; print(u.urlopen("http://127.0.0.1:5090/").status)' \
    2>/dev/null && break
  sleep 0.1
done
kill $server
wait $server || true
"""
    result = subprocess.run(["unshare", "-n", "sh", "-c", script], capture_output=True,
                            env=postwick.env, timeout=120)
    assert result.stdout == b"200\n", result.stderr
    assert (tmp_path / "out").read_bytes() == banner(5090) + b"Stopped by SIGTERM\n"
    assert b"listen" not in (tmp_path / "err").read_bytes()


class TestHostOption:
    def test_all_addresses_with_a_warning_and_no_host_check(self, serve):
        port = free_port()
        server = serve("--host", "0.0.0.0", "--port", str(port))
        token = re.search(rb"\?token=([0-9a-f]+)\n", server.banner)[1].decode()
        assert server.banner == (
            f"📬 Postwick running on http://0.0.0.0:{port}/?token={token}\n"
            f"Warning: other machines can reach 0.0.0.0:{port}; only the token keeps them out,"
            " and it travels unencrypted\n"
            "Press Ctrl+C to stop\n").encode()
        bearer = {"Authorization": f"Bearer {token}"}
        assert server.request("GET", "/", headers={"Host": f"mybox.lan:{port}", **bearer}).status == 200
        # The Origin check still holds: only the page's own address may post.
        own = server.request("POST", "/api/send", body=b"", headers={
            "Host": f"mybox.lan:{port}", "Origin": f"http://mybox.lan:{port}", **bearer})
        assert own.status == 200
        foreign = server.request("POST", "/api/send", body=b"", headers={
            "Host": f"mybox.lan:{port}", "Origin": "http://evil.example", **bearer})
        assert foreign.status == 403

    def test_loopback_host_keeps_the_check(self, serve):
        port = free_port()
        server = serve("--host", "127.0.0.1", "--port", str(port))
        assert server.banner == banner(port)
        assert server.request("GET", "/", headers={"Host": "evil.example"}).status == 403


    def test_other_loopback_host_is_a_name_of_the_service(self, serve):
        port = free_port()
        server = serve("--host", "127.0.0.2", "--port", str(port), wait=False)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.2", port), timeout=1).close()
                break
            except OSError:
                assert time.monotonic() < deadline and server.proc.poll() is None
                time.sleep(0.05)
        for host, status in [("127.0.0.2", 200), (f"127.0.0.2:{port}", 200),
                             ("127.0.0.2:1", 200), ("localhost", 200),
                             (f"evil.example:{port}", 403)]:
            answer = server.request("GET", "/", headers={"Host": host}, host="127.0.0.2")
            assert answer.status == status, host


class TestConnections:
    def test_bodies_are_drained_so_the_connection_carries_on(self, server):
        conn = server.connect()
        big = b"a=" + b"x" * 200_000
        for method, path, body, ctype in [
            ("POST", "/", big, "application/x-www-form-urlencoded"),
            ("PUT", "/api/sent", big, "application/octet-stream"),
            ("POST", "/api/send", b"--b\r\nContent-Disposition: form-data; name=\"to\"\r\n\r\n"
             b"a@example.com\r\n--b--\r\n", "multipart/form-data; boundary=b"),
            ("DELETE", "/api/send", b"12345", "text/plain"),
            ("POST", "/track/open", big, "text/plain"),
        ]:
            answer = server.request(method, path, body=body, headers={"Content-Type": ctype},
                                    conn=conn)
            assert answer.status in (200, 301, 405, 500)
            assert answer.header("Connection") != "close"
        assert server.request("GET", "/api/send", conn=conn).status == 405
        conn.close()

    def test_chunked_body_is_drained(self, server):
        reply = raw_exchange(server.port,
                             b"POST /x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
                             b"\r\n5\r\nhello\r\n0\r\n\r\n",
                             b"GET /api/send HTTP/1.1\r\nHost: localhost\r\n\r\n")
        assert reply.startswith(b"HTTP/1.1 200 OK\r\n")
        assert reply.endswith(b'\r\n\r\n{"error":"POST only"}')

    @pytest.mark.parametrize("request_bytes", [
        b"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello",
        b"PROPFIND / HTTP/1.1\r\nHost: localhost\r\n\r\n",
    ], ids=["GET with a body", "unknown method"])
    def test_unread_requests_close_the_connection(self, server, request_bytes):
        reply = raw_exchange(server.port, request_bytes)
        head = reply.split(b"\r\n\r\n")[0]
        assert head.startswith(b"HTTP/1.1 200 OK")
        assert b"\r\nConnection: close" in head
        assert b"<!DOCTYPE html>" in reply

    @pytest.mark.parametrize("method,path,status", [
        ("POST", "/api/metrics", 200), ("PUT", "/api/send", 405), ("POST", "/", 200)])
    def test_malformed_bodies_keep_the_answer_and_close(self, server, method, path, status):
        reply = raw_exchange(server.port,
                             f"{method} {path} HTTP/1.1\r\nHost: localhost\r\n".encode() +
                             b"Content-Type: multipart/form-data; boundary=XX\r\n"
                             b"Content-Length: 7\r\n\r\ngarbage")
        head = reply.split(b"\r\n\r\n")[0]
        assert head.startswith(f"HTTP/1.1 {status} ".encode())
        assert b"\r\nConnection: close" in head

    @pytest.mark.parametrize("headers", [b"Host: rebound.example\r\n",
                                         b"Host: localhost\r\nOrigin: http://evil.example\r\n"],
                             ids=["foreign host", "foreign origin"])
    def test_refusals_answer_without_reading_the_body(self, server, headers):
        # An unterminated part header the library would buffer for as long as
        # it keeps coming.
        reply = raw_exchange(server.port,
                             b"POST /api/send HTTP/1.1\r\n" + headers +
                             b"Content-Type: multipart/form-data; boundary=XX\r\n"
                             b"Content-Length: 100000000\r\n\r\n--XX\r\nContent-Disposition: " +
                             b"x" * 10_000)
        head = reply.split(b"\r\n\r\n")[0]
        assert head.startswith(b"HTTP/1.1 403 ")
        assert b"\r\nConnection: close" in head

    def test_malformed_requests_stay_refused(self, server):
        for data in [b"GET / HTTP/3.0\r\nHost: localhost\r\n\r\n",
                     b"GET /\r\n\r\n",
                     b"NOT A REQUEST\r\n\r\n"]:
            assert raw_exchange(server.port, data).startswith(b"HTTP/1.1 400 "), data

    def test_a_stalled_client_holds_up_no_one(self, server):
        stalled = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(20)]
        for conn in stalled:
            conn.sendall(b"POST /api/send HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n"
                         b"\r\npartial")
        try:
            started = time.monotonic()
            assert server.request("GET", "/").status == 200
            # Held up, it would wait for the stalled bodies' 60 s read timeout;
            # the margin is for a loaded machine.
            assert time.monotonic() - started < 20
        finally:
            for conn in stalled:
                conn.close()

    def test_concurrent_clients(self, server):
        statuses = []

        def fetch():
            for _ in range(10):
                statuses.append(server.request("GET", "/api/send").status)

        threads = [threading.Thread(target=fetch) for _ in range(30)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert statuses == [405] * 300
