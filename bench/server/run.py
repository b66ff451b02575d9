#!/usr/bin/python3
"""Benchmark of `postwick serve` with wrk on loopback, each figure beside its
yardstick in the same run:

- the page at / against Debian's nginx serving the same bytes as a file;
- /track/open/<token> against bare open cycles of the sent log
  (records_driver, the program's own recordOpen) at the same log size;
- /api/metrics at 1, 4 and 16 connections (reads take no lock), beside the
  page at 16 connections on the same service;
- /track/open/ at 1 and 8 connections: the rate with 8 against the rate of one;
- at the largest log: 2,000 pixel hits over 50 kept-alive connections must
  add exactly 2,000 opens, and the service killed (SIGKILL) while a group's
  cycle rewrites the log must leave a log that parses, whole;
- /api/send (URL-encoded, no attachments) against a local SMTP sink.

    bench/server/run.py [build-folder]   (default: build-bench, made here)

Needs wrk and nginx (Debian packages wrk and nginx-light). The sent logs live
in a scratch folder inside the build folder, on the disk under test."""

import http.client
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "mail"))
import sink  # noqa: E402

DURATION = 10  # seconds per wrk run
LOG_SIZES = [1_000, 10_000]
TOKEN = "b" * 32


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "postwick", "records_driver", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise SystemExit(f"server ended: {proc.args}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("server did not start")


def entry(i):
    """A record like a real send: two recipients, an HTML-ish body with the
    pixel, a few attachments, some opens; about 700 bytes."""
    token = TOKEN if i == 0 else f"{i:032x}"
    return {
        "to": [f"person{i}@example.com", "team@example.org"],
        "subject": f"Quarterly report {i} <draft>",
        "body": "Hello,\nplease find the figures attached.\n<img src=\"http://localhost:5090/"
                f"track/open/{token}\" width=\"1\" height=\"1\" style=\"display:none\"/>\n",
        "files": [f"/home/user/reports/q{i % 4}.pdf", "/home/user/reports/summary.xlsx"],
        "timestamp": "2025-01-31T14:05:09+01:00",
        "status": "sent" if i % 10 else "failed",
        "error": "" if i % 10 else "connecting to smtp.example.com:587: timed out",
        "webhook_url": "https://hooks.example.com/delivered",
        "webhook_status": "sent",
        "webhook_attempts": 3,
        "tracking_token": token,
        "open_count": i % 5,
        "last_opened": "2025-02-01T08:00:00Z" if i % 5 else "",
    }


class Home:
    """A private HOME with a configuration and a sent log of `entries`."""

    def __init__(self, scratch, name, entries, smtp_port=1):
        self.path = scratch / name
        state = self.path / ".local/state/postwick"
        state.mkdir(parents=True)
        (state / "sent.json").write_text(json.dumps([entry(i) for i in range(entries)],
                                                    indent=2))
        config = self.path / ".config/postwick"
        config.mkdir(parents=True)
        (config / "config.json").write_text(json.dumps({
            "host": "127.0.0.1", "port": smtp_port, "user": "u", "password": "p",
            "from": "me@example.test", "sender_name": "", "auth_type": "PLAIN", "api_key": "",
            "from_domain": "", "relay_host": "", "webhook_url": "",
            "max_sends_per_hour": -1, "max_attachment_size": 0}))
        self.env = {**os.environ, "HOME": str(self.path)}

    def log(self):
        return json.loads((self.path / ".local/state/postwick/sent.json").read_text())

    def entries(self):
        return len(self.log())


class Serve:
    def __init__(self, binary, home):
        self.port = free_port()
        self.proc = subprocess.Popen([binary, "serve", "--port", str(self.port)], env=home.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port, self.proc)
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Nginx:
    """Debian's nginx with a private configuration on a loopback port."""

    def __init__(self, scratch, page):
        self.dir = scratch / "nginx"
        (self.dir / "www").mkdir(parents=True)
        (self.dir / "www" / "index.html").write_bytes(page)
        self.port = free_port()
        d = self.dir
        (d / "nginx.conf").write_text(f"""
daemon off;
worker_processes auto;
user {os.environ.get('USER') or 'root'};
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {d}/www;
    location / {{ default_type "text/html; charset=utf-8"; try_files /index.html =404; }}
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-p", str(d), "-c", str(d / "nginx.conf"),
                                      "-e", str(d / "error.log")])
        wait_listening(self.port, self.proc)
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def wrk(url, connections, script=None, duration=DURATION):
    """Requests per second, p50 and p99 latency in ms, and non-2xx answers."""
    args = ["wrk", "-t", str(min(2, connections)), "-c", str(connections), "-d", f"{duration}s",
            "--latency", url]
    if script:
        args[1:1] = ["-s", str(script)]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout

    def ms(label):
        m = re.search(rf"^\s+{label}%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
        return float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]

    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    if errors:
        print(f"  ({url}: socket errors {errors.group(1)})")
    return rps, ms(50), ms(99), int(bad.group(1)) if bad else 0


def bare_opens(driver, home, threads, seconds=DURATION):
    """Opens per second of records_driver doing recordOpen in a loop; the
    count is sized from a short calibration so a run takes about `seconds`."""
    def run(count):
        start = time.perf_counter()
        out = subprocess.run([driver, "open", TOKEN, str(count), str(threads)], env=home.env,
                             check=True, capture_output=True, text=True).stdout
        assert out.strip() == f"found {count * threads}", out
        return time.perf_counter() - start

    calibration = run(5)
    count = max(5, int(seconds / (calibration / 5) / threads))
    return count * threads / run(count)


def hit_opens(serve, connections, each, stop=None):
    """`connections` threads, each on one kept-alive connection, fetch the pixel
    `each` times (or until `stop` is set); returns the failures."""
    failures = []

    def fetch():
        conn = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=60)
        try:
            done = 0
            while (stop is None and done < each) or (stop is not None and not stop.is_set()):
                conn.request("GET", f"/track/open/{TOKEN}")
                answer = conn.getresponse()
                answer.read()
                if answer.status != 200:
                    failures.append(answer.status)
                done += 1
        except Exception as error:
            if stop is None:
                failures.append(repr(error))
        finally:
            conn.close()

    threads = [threading.Thread(target=fetch) for _ in range(connections)]
    for thread in threads:
        thread.start()
    return threads, failures


def exact_opens(binary, home):
    """2,000 hits over 50 connections: the opens they add, and their rate."""
    serve = Serve(binary, home)
    try:
        before = home.log()[0].get("open_count", 0)
        start = time.perf_counter()
        threads, failures = hit_opens(serve, 50, 40)
        for thread in threads:
            thread.join()
        elapsed = time.perf_counter() - start
    finally:
        serve.stop()
    assert not failures, failures[:5]
    return home.log()[0].get("open_count", 0) - before, 2000 / elapsed


def killed_mid_cycle(binary, home, rounds=3):
    """Kills the service while a cycle of 8 connections' opens has a temporary
    file beside the log; returns the entries of the log left each time."""
    folder = home.path / ".local/state/postwick"
    left = []
    for _ in range(rounds):
        serve = Serve(binary, home)
        stop = threading.Event()
        threads, _ = hit_opens(serve, 8, 0, stop)
        try:
            deadline = time.monotonic() + 60
            while not any(".tmp-" in name for name in os.listdir(folder)):
                if time.monotonic() > deadline:
                    raise SystemExit("no cycle began a rewrite")
            serve.stop()
        finally:
            stop.set()
            for thread in threads:
                thread.join()
        left.append(home.entries())  # json.loads fails on a torn log
    return left


def row(*cells):
    print("| " + " | ".join(str(c) for c in cells) + " |")


def figures(result):
    rps, p50, p99, bad = result
    return [f"{rps:,.0f}", f"{p50:.2f}", f"{p99:.2f}"] + ([f"{bad} non-2xx"] if bad else [])


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build-bench").resolve()
    if len(sys.argv) <= 1:
        build(folder)
    binary, driver = folder / "postwick", folder / "records_driver"
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-server-", dir=folder))
    try:
        print(f"wrk {DURATION}s per run; rps, p50 ms, p99 ms\n")
        print("| what | connections | rps | p50 ms | p99 ms |")
        print("|---|---|---|---|---|")

        home = Home(scratch, "page", 0)
        serve = Serve(binary, home)
        page = subprocess.run(["curl", "-s", serve.url + "/"], check=True,
                              capture_output=True).stdout
        nginx = Nginx(scratch, page)
        try:
            for connections in (1, 50):
                ours = wrk(serve.url + "/", connections)
                theirs = wrk(nginx.url + "/", connections)
                row(f"page / ({len(page):,} B)", connections, *figures(ours))
                row("nginx, same bytes", connections, *figures(theirs))
                print(f"  ratio {ours[0] / theirs[0]:.2f} of nginx")
        finally:
            nginx.stop()
            serve.stop()

        for size in LOG_SIZES:
            home = Home(scratch, f"log{size}", size)
            serve = Serve(binary, home)
            try:
                for connections in (1, 4, 16):
                    metrics = wrk(serve.url + "/api/metrics", connections)
                    row(f"/api/metrics, {size:,} entries", connections, *figures(metrics))
                page = wrk(serve.url + "/", 16)
                row("page / on the same service", 16, *figures(page))
                print(f"  /api/metrics at {metrics[0] / page[0]:.2f} of the page's rate")
                opens = []
                for connections in (1, 8):
                    http = wrk(serve.url + f"/track/open/{TOKEN}", connections)
                    bare = bare_opens(driver, home, connections)
                    row(f"/track/open/, {size:,} entries", connections, *figures(http))
                    row(f"bare recordOpen, {size:,} entries", f"{connections} threads",
                        f"{bare:,.0f}", "", "")
                    print(f"  ratio {http[0] / bare:.2f} of bare cycles")
                    opens.append(http[0])
                print(f"  /track/open/ with 8 connections at {opens[1] / opens[0]:.1f} x one")
            finally:
                serve.stop()
        added, rate = exact_opens(binary, home)
        row(f"2,000 pixel hits, {size:,} entries", 50, f"{rate:,.0f}", "", "")
        print(f"  opens added: {added:,} (must be 2,000)")
        left = killed_mid_cycle(binary, home)
        print(f"  killed mid-cycle {len(left)} times: the log parsed each time, with "
              f"{', '.join(f'{n:,}' for n in left)} entries (must be {size:,})")

        smtp_port = sink.start()
        home = Home(scratch, "send", 0, smtp_port=smtp_port)
        script = scratch / "send.lua"
        script.write_text(
            'wrk.method = "POST"\n'
            'wrk.body = "to=ann%40example.com&subject=Bench&body=Hello+there"\n'
            'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n')
        serve = Serve(binary, home)
        try:
            check = subprocess.run(["curl", "-s", "-d", "to=ann%40example.com&body=check",
                                    serve.url + "/api/send"], capture_output=True).stdout
            assert check.startswith(b'{"ok":true'), check  # every send below succeeds alike
            for connections in (1, 8):
                before = home.entries()
                result = wrk(serve.url + "/api/send", connections, script=script)
                row("/api/send to a local SMTP sink", connections, *figures(result))
                print(f"  log grew from {before:,} to {home.entries():,} entries")
        finally:
            serve.stop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
