#!/usr/bin/python3
"""Soak of `postwick serve`: mixed load for a long run (10 minutes by default)
while the process's resident memory, descriptors and threads are sampled from
/proc. They must stay flat: what the first minute settles at is what the last
minute shows.

The load, paced so that the machine is not saturated: the page at /, pixel
hits on the log's tokens, /api/metrics, URL-encoded sends and multipart sends
with a small upload, all delivered to the local SMTP sink of bench/mail/.
Some clients keep their connection, others open one per request.

    bench/soak/run.py [build-folder] [--minutes N] [--prefill N] [--only KIND,...]
        (default: build-bench, configured and built here in Release)

Sends grow the sent log, and every metrics load and pixel hit works on the
whole log, so memory may follow the log's size. The control run keeps the log
steady: `--prefill 1800 --only page,pixel,metrics` starts from a log of that
many records and sends nothing.
"""

import argparse
import http.client
import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "mail"))
import sink  # noqa: E402

SAMPLE_EVERY = 10  # seconds
# Requests per second of each kind, and whether its clients keep the connection.
LOAD = {
    "page": (40, True),
    "pixel": (20, False),
    "metrics": (4, True),
    "send": (2, False),
    "upload": (1, True),
}


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DPOSTWICK_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "postwick", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prefill(home, count):
    """A sent log of `count` records like the ones the sends below leave."""
    entry = {"to": ["soak@x.test"], "subject": "soak", "body": "",
             "files": None, "timestamp": "2026-12-16T10:00:00+00:00", "status": "sent",
             "tracking_token": ""}
    folder = home / ".local/state/postwick"
    folder.mkdir(parents=True)
    entries = [{**entry, "tracking_token": uuid.uuid4().hex} for _ in range(count)]
    (folder / "sent.json").write_text(json.dumps(entries, indent=2))


def start_service(binary, scratch, smtp_port, records):
    home = scratch / "home"
    (home / ".config/postwick").mkdir(parents=True)
    if records:
        prefill(home, records)
    (home / ".config/postwick/config.json").write_text(json.dumps({
        "host": "127.0.0.1", "port": smtp_port, "user": "u", "password": "p",
        "from": "me@example.test", "sender_name": "", "auth_type": "PLAIN", "api_key": "",
        "from_domain": "", "relay_host": "", "webhook_url": "",
        "max_sends_per_hour": -1, "max_attachment_size": 0}))
    tmpdir = scratch / "tmp"
    tmpdir.mkdir()
    port = free_port()
    proc = subprocess.Popen([binary, "serve", "--port", str(port)],
                            env={**os.environ, "HOME": str(home), "TMPDIR": str(tmpdir)},
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("serve did not start")
            time.sleep(0.05)
    return proc, port, home, tmpdir


def multipart():
    boundary = uuid.uuid4().hex
    body = b"".join([
        f'--{boundary}\r\nContent-Disposition: form-data; name="to"\r\n\r\nsoak@x.test\r\n'.encode(),
        f'--{boundary}\r\nContent-Disposition: form-data; name="html_body"\r\n\r\n<p>soak</p>\r\n'
        .encode(),
        f'--{boundary}\r\nContent-Disposition: form-data; name="attachments"; '
        f'filename="data.bin"\r\nContent-Type: application/octet-stream\r\n\r\n'.encode(),
        os.urandom(64 * 1024), f"\r\n--{boundary}--\r\n".encode()])
    return body, f"multipart/form-data; boundary={boundary}"


class Load:
    def __init__(self, port, home):
        self.port, self.home = port, home
        self.done = {kind: 0 for kind in LOAD}
        self.failed = {kind: 0 for kind in LOAD}
        self.tokens = []
        self.stop = threading.Event()
        self.lock = threading.Lock()

    def request(self, kind):
        if kind == "page":
            return "GET", "/", None, {}
        if kind == "pixel":
            token = self.tokens[int(time.monotonic() * 1000) % len(self.tokens)] \
                if self.tokens else "0" * 32
            return "GET", f"/track/open/{token}", None, {}
        if kind == "metrics":
            return "GET", "/api/metrics", None, {}
        if kind == "send":
            body = urllib.parse.urlencode({"to": "soak@x.test", "subject": "soak",
                                           "body": "<p>hello</p>"}).encode()
            return "POST", "/api/send", body, {
                "Content-Type": "application/x-www-form-urlencoded"}
        body, ctype = multipart()
        return "POST", "/api/send", body, {"Content-Type": ctype}

    def client(self, kind, rate, keep):
        conn = None
        period = 1.0 / rate
        next_at = time.monotonic()
        while not self.stop.is_set():
            next_at += period
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                method, path, body, headers = self.request(kind)
                conn.request(method, path, body=body, headers=headers)
                answer = conn.getresponse()
                data = answer.read()
                ok = answer.status == 200 and (method == "GET" or b'"ok":true' in data)
                with self.lock:
                    self.done[kind] += 1
                    self.failed[kind] += not ok
                if not keep:
                    conn.close()
                    conn = None
            except OSError:
                with self.lock:
                    self.failed[kind] += 1
                conn = None
            self.stop.wait(max(0.0, next_at - time.monotonic()))

    def refresh_tokens(self):
        while True:
            try:
                log = json.loads((self.home / ".local/state/postwick/sent.json").read_text())
                self.tokens = [e["tracking_token"] for e in log][-200:]
            except (OSError, ValueError):
                pass
            if self.stop.wait(SAMPLE_EVERY):
                return


def sample(pid, tmpdir):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    return {
        "rss_mib": int(fields["VmRSS"].split()[0]) / 1024,
        "fds": len(os.listdir(f"/proc/{pid}/fd")),
        "threads": int(fields["Threads"]),
        "temp_files": len(os.listdir(tmpdir)),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--prefill", type=int, default=0)
    parser.add_argument("--only", default=",".join(LOAD))
    args = parser.parse_args()
    kinds = args.only.split(",")
    folder = pathlib.Path(args.build or ROOT / "build-bench")
    if not args.build:
        build(folder)
    smtp_port = sink.start()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="soak-", dir=folder))
    proc, port, home, tmpdir = start_service(str(folder / "postwick"), scratch, smtp_port,
                                             args.prefill)
    load = Load(port, home)
    threads = [threading.Thread(target=load.client, args=(kind, rate, keep))
               for kind, (rate, keep) in LOAD.items() if kind in kinds]
    threads.append(threading.Thread(target=load.refresh_tokens))
    for t in threads:
        t.start()

    samples = []
    started = time.monotonic()
    print("| minute | RSS MiB | fds | threads | temp files | requests | failed |")
    print("|---|---|---|---|---|---|---|")
    try:
        while time.monotonic() - started < args.minutes * 60:
            time.sleep(SAMPLE_EVERY)
            if proc.poll() is not None:
                raise SystemExit(f"serve ended: {proc.stderr.read().decode()}")
            now = sample(proc.pid, tmpdir)
            now["minute"] = (time.monotonic() - started) / 60
            with load.lock:
                now["requests"] = sum(load.done.values())
                now["failed"] = sum(load.failed.values())
            samples.append(now)
            print(f"| {now['minute']:.1f} | {now['rss_mib']:.1f} | {now['fds']} | "
                  f"{now['threads']} | {now['temp_files']} | {now['requests']} | "
                  f"{now['failed']} |", flush=True)
    finally:
        load.stop.set()
        for t in threads:
            t.join()
        proc.kill()
        proc.wait()

    per_minute = 60 // SAMPLE_EVERY
    first, last = samples[per_minute:2 * per_minute], samples[-per_minute:]
    entries = len(json.loads((home / ".local/state/postwick/sent.json").read_text()))
    print(f"\nrequests by kind: {load.done}; failed: {load.failed}; log entries: {entries}")
    for key in ("rss_mib", "fds", "threads"):
        print(f"{key}: second minute {min(s[key] for s in first)}..{max(s[key] for s in first)}, "
              f"last minute {min(s[key] for s in last)}..{max(s[key] for s in last)}, "
              f"peak {max(s[key] for s in samples)}")


if __name__ == "__main__":
    main()
