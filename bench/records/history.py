#!/usr/bin/python3
"""Benchmark of what a change of the history costs as it grows: a single
`postwick send` (hyperfine, 10 runs after 2 warm-ups) and the open pixel on the
public listener (wrk, 8 connections, 5 s) on histories of 1,000, 10,000 and
100,000 records; `postwick metrics` on the largest beside Python's json.load
of the same file; and a batch of 1,000 to a fresh history. Each program given
is measured in turn, in a fresh HOME per history, against the SMTP sink of
bench/mail/sink.py on loopback.

    bench/records/history.py NAME=BINARY...

for example `history.py main=/tmp/main-release/postwick new=build/postwick`."""

import importlib.util
import json
import os
import pathlib
import random
import shutil
import socket
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "mail"))
sys.path.insert(0, str(ROOT / "bench" / "batch"))
import sink  # noqa: E402
from run import batch, fresh_home  # noqa: E402

# The service benchmark's wait, which ends the run when serve does not start
# (its module is also named run).
_spec = importlib.util.spec_from_file_location("server_run", ROOT / "bench" / "server" / "run.py")
server_run = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(server_run)

SIZES = (1_000, 10_000, 100_000)


def record(i, rng):
    """About 390 bytes in the file: a newsletter's record, every third one opened."""
    return {"to": [f"reader{i}@example.org"], "subject": f"Weekly letter {i // 2000}",
            "body": "Dear reader, this week's letter has news of the club. " * 2,
            "files": None, "timestamp": "2026-11-02T09:00:00+01:00", "status": "sent",
            "tracking_token": "%032x" % rng.getrandbits(128),
            **({"open_count": 1, "last_opened": "2026-11-02T10:00:00+01:00"}
               if i % 3 == 0 else {})}


def home_with(size, port):
    home = fresh_home(port)
    state = home / ".local/state/postwick"
    state.mkdir(parents=True)
    rng = random.Random(size)
    records = [record(i, rng) for i in range(size)]
    (state / "sent.json").write_text(json.dumps(records, indent=2))
    return home, records[size // 2]["tracking_token"]


def env_of(home):
    return {"HOME": str(home), "PATH": os.environ["PATH"]}


def mean_ms(binary, home, args, runs):
    """The mean of `runs` runs of `binary args` after 2 warm-ups (hyperfine)."""
    out = home / "hyperfine.json"
    subprocess.run(["hyperfine", "-N", "--warmup", "2", "--runs", str(runs), "--export-json", out,
                    f"{binary} {args}"], env=env_of(home), cwd=home, check=True,
                   stdout=subprocess.DEVNULL)
    return json.loads(out.read_text())["results"][0]["mean"] * 1000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pixel_rate(binary, home, token):
    port, public = free_port(), free_port()
    serve = subprocess.Popen([binary, "serve", "--port", str(port), "--public",
                              f"127.0.0.1:{public}"], env=env_of(home), cwd=home,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        server_run.wait_listening(public, serve)
        out = subprocess.run(["wrk", "-t2", "-c8", "-d5s",
                              f"http://127.0.0.1:{public}/track/open/{token}"],
                             check=True, capture_output=True, text=True).stdout
        return float(next(line.split()[1] for line in out.splitlines()
                          if line.startswith("Requests/sec:")))
    finally:
        serve.terminate()
        serve.wait(60)


def json_load_ms(home):
    path = home / ".local/state/postwick/sent.json"
    best = []
    for _ in range(5):
        start = time.perf_counter()
        with open(path) as f:
            json.load(f)
        best.append(time.perf_counter() - start)
    return sorted(best)[len(best) // 2] * 1000


def main():
    programs = [arg.split("=", 1) for arg in sys.argv[1:]]
    port = sink.start()
    print(f"load average at the start: {os.getloadavg()[0]:.1f}")
    for name, binary in programs:
        for size in SIZES:
            home, token = home_with(size, port)
            try:
                mb = (home / ".local/state/postwick/sent.json").stat().st_size / 1e6
                send = mean_ms(binary, home, "send --to a@example.org -b hi", 10)
                rate = pixel_rate(binary, home, token)
                line = f"{name:6} {size:>7,} records ({mb:5.1f} MB): send {send:7.1f} ms   " \
                       f"pixel {rate:8.0f}/s"
                if size == SIZES[-1]:
                    line += f"   metrics {mean_ms(binary, home, 'metrics', 20):6.1f} ms   " \
                            f"json.load {json_load_ms(home):6.1f} ms"
                print(line, flush=True)
            finally:
                shutil.rmtree(home)
        seconds, _, _ = batch(pathlib.Path(binary), port, 1000)
        print(f"{name:6} batch of 1,000 to a fresh history: {seconds:5.2f} s "
              f"({1000 / seconds:5.0f} messages/s)", flush=True)
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
