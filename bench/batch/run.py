#!/usr/bin/python3
"""Benchmark: a batch send of 1,000 personalised messages (a template with
three variables, a 1 KiB plain body) to a local SMTP sink on loopback, beside
a shell loop of 1,000 single `postwick send` runs to the same sink; then
batches of 1,000 and 10,000 for their resident memory: sampled while the
messages go out, and the peak of the whole run with the fold of the journal
at its end.

    bench/batch/run.py [build-folder]     (default: build-bench, made here)

Each measurement starts from an empty history in a fresh HOME."""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "mail"))
import sink  # noqa: E402

BODY = ("Dear {{.name}},\n\nthe figures of {{.company}} for this quarter are ready; your "
        "{{.plan}} plan includes the full report.\n\n")
BODY += "x" * (1024 - len(BODY) - 1) + "\n"  # 1 KiB of template text


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "postwick", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)


def fresh_home(port):
    home = pathlib.Path(tempfile.mkdtemp(prefix="postwick-batch-bench-"))
    (home / ".config/postwick").mkdir(parents=True)
    (home / ".config/postwick/config.json").write_text(
        '{"host": "127.0.0.1", "port": %d, "user": "u", "password": "p", '
        '"from": "me@example.test", "max_sends_per_hour": -1}' % port)
    (home / "body.txt").write_text(BODY)
    return home


def write_list(home, count):
    path = home / f"list-{count}.csv"
    with open(path, "w") as out:
        out.write("email,name,company,plan\n")
        for i in range(count):
            out.write(f'r{i}@example.test,"Reader {i}","Company {i % 97}, Ltd",gold\n')
    return path


def rss_mib(pid):
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(next(line.split()[1] for line in status.splitlines()
                    if line.startswith("VmRSS:"))) / 1024


def timed(args, home, sending=None):
    """Wall seconds and peak RSS (MiB) of `args`, through /usr/bin/time; with
    `sending`, a test of whether the run still sends, also the largest
    resident size sampled while it did."""
    env = {"HOME": str(home), "PATH": os.environ["PATH"]}
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name,
                                    *map(str, args)], env=env, cwd=home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        while_sending = 0.0
        while sending and process.poll() is None:
            children = pathlib.Path(f"/proc/{process.pid}/task/{process.pid}/children")
            try:
                child = children.read_text().split()
                # Read before the test: still sending after it, so it was then.
                rss = rss_mib(child[0]) if child else 0.0
                if sending():
                    while_sending = max(while_sending, rss)
            except (OSError, StopIteration):
                pass
            time.sleep(0.01)
        _, errors = process.communicate()
        elapsed = time.perf_counter() - start
        if process.returncode != 0:
            raise SystemExit(f"{args[0]} failed: {errors.decode()[-2000:]}")
        return elapsed, int(report.read().split()[-1]) / 1024, while_sending


def batch(binary, port, count, sample=False):
    """Seconds, peak RSS and the peak sampled while messages went out: until
    the journal holds a record of every one (the fold at the end comes after)."""
    home = fresh_home(port)
    args = [binary, "send", "--recipients", write_list(home, count),
            "--subject", "Figures for {{.company}}", "--body-file", "body.txt"]
    log = home / ".local/state/postwick/sent.json"
    journal = log.with_name("sent.json.journal")

    def sending():
        # The fold takes the log from the full journal, then empties it.
        if log.exists():
            return False
        try:
            return journal.read_bytes().count(b"\n") < count
        except FileNotFoundError:
            return True

    return timed(args, home, sending if sample else None)


def loop(binary, port, count):
    """The same sends as single runs from a shell loop over the same list."""
    home = fresh_home(port)
    write_list(home, count)
    script = (f'tail -n +2 list-{count}.csv | '
              'while IFS=, read -r email _; do '
              f'"{binary}" send --to "$email" --subject "Figures" --body-file body.txt '
              '>/dev/null || exit 1; done')
    return timed(["bash", "-c", script], home)


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build-bench")
    if len(sys.argv) == 1:
        build(folder)
    binary = (folder / "postwick").resolve()
    port = sink.start()

    load = os.getloadavg()[0]
    seconds, _, _ = batch(binary, port, 1000)
    loop_seconds, _, _ = loop(binary, port, 1000)
    rate, loop_rate = 1000 / seconds, 1000 / loop_seconds
    print(f"load average at the start: {load:.1f}")
    print(f"batch of 1,000:    {seconds:6.2f} s  {rate:7.0f} messages/s")
    print(f"loop of 1,000:     {loop_seconds:6.2f} s  {loop_rate:7.0f} messages/s")
    print(f"batch / loop:      {rate / loop_rate:6.1f} x")
    for count in (1000, 10000):
        seconds, peak, while_sending = batch(binary, port, count, sample=True)
        print(f"batch of {count:>6,}: {seconds:6.2f} s  {count / seconds:7.0f} messages/s  "
              f"RSS while sending {while_sending:5.1f} MiB, peak with the fold {peak:5.1f} MiB")
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
