#!/usr/bin/python3
"""Benchmark of the reports that read the whole sent log, `postwick sent` and
`postwick metrics`, on a log of 100,000 entries, beside Python's json.load of
the same file and the floor: the file read and parsed once by simdjson
(bench_parse_floor), nothing decoded. The programs take turns, round after
round, so that load from elsewhere falls on all of them alike.

    bench/records/cli.py [build-folder]   (default: build-bench, made here)

Wall time is the whole process for the programs and json.load alone (timed
inside Python, its start-up left out); peak RSS is the process's maximum
resident set (getrusage), for json.load the whole interpreter's."""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
ENTRIES = 100_000
ROUNDS = 7

# Writes the log in a process of its own: a child's peak RSS counts the memory
# of the process that started it, so this one must stay small. The entries are
# the server benchmark's realistic ones (about 700 bytes each).
MAKE_LOG = ("import json, runpy, sys\n"
            "entry = runpy.run_path(sys.argv[1])['entry']\n"
            "with open(sys.argv[2], 'w') as f:\n"
            "    json.dump([entry(i) for i in range(int(sys.argv[3]))], f, indent=2)\n")
JSON_LOAD = ("import json, sys, time\n"
             "with open(sys.argv[1]) as f:\n"
             "    start = time.perf_counter()\n"
             "    json.load(f)\n"
             "    print(time.perf_counter() - start)\n")


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "postwick", "bench_parse_floor",
                    "-j2"], check=True, stdout=subprocess.DEVNULL)


def run(args, env):
    """Wall seconds, peak RSS in bytes and stdout of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{args}: {proc.stderr.read().decode()}")
    return wall, usage.ru_maxrss * 1024, out


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build-bench").resolve()
    if len(sys.argv) <= 1:
        build(folder)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench-cli-", dir=folder))
    home = scratch / "home"
    log = home / ".local/state/postwick/sent.json"
    log.parent.mkdir(parents=True)
    subprocess.run(["/usr/bin/python3", "-c", MAKE_LOG, HERE.parent / "server" / "run.py", log,
                    str(ENTRIES)], check=True)
    size = log.stat().st_size
    env = {**os.environ, "HOME": str(home)}
    programs = {
        "postwick sent": [folder / "postwick", "sent"],
        "postwick metrics": [folder / "postwick", "metrics"],
        "python3 json.load": ["/usr/bin/python3", "-c", JSON_LOAD, log],
        "floor: read + simdjson parse": [folder / "bench_parse_floor", log],
    }
    walls = {name: [] for name in programs}
    peaks = {name: 0 for name in programs}
    try:
        for _ in range(ROUNDS):
            for name, args in programs.items():
                wall, peak, out = run(args, env)
                if name.startswith("python3"):
                    wall = float(out)
                walls[name].append(wall)
                peaks[name] = max(peaks[name], peak)
        base = min(walls["python3 json.load"])
        print(f"{ENTRIES:,} entries, {size / 1e6:.1f} MB; best and median of {ROUNDS} rounds\n")
        print("| what | best s | median s | × json.load | peak MiB | × file size |")
        print("|---|---|---|---|---|---|")
        for name in programs:
            best = min(walls[name])
            print(f"| {name} | {best:.3f} | {statistics.median(walls[name]):.3f} | "
                  f"{best / base:.2f} | {peaks[name] / 2**20:.1f} | {peaks[name] / size:.2f} |")
    finally:
        subprocess.run(["rm", "-rf", scratch])


if __name__ == "__main__":
    main()
