#!/usr/bin/python3
"""Benchmark: a batch send of 1,000 personalised messages (a template with
three variables, a 1 KiB plain body) to a local SMTP sink on loopback, beside
a shell loop of 1,000 single `postwick send` runs to the same sink; then
batches of 1,000 and 10,000 for their peak resident memory.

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


def timed(args, home, stdin=None):
    """Wall seconds and peak RSS (MiB) of `args`, through /usr/bin/time."""
    env = {"HOME": str(home), "PATH": os.environ["PATH"]}
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *map(str, args)],
                              env=env, cwd=home, stdin=stdin, capture_output=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            raise SystemExit(f"{args[0]} failed: {(done.stdout + done.stderr).decode()[-2000:]}")
        return elapsed, int(report.read().split()[-1]) / 1024


def batch(binary, port, count):
    home = fresh_home(port)
    args = [binary, "send", "--recipients", write_list(home, count),
            "--subject", "Figures for {{.company}}", "--body-file", "body.txt"]
    return timed(args, home)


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
    seconds, _ = batch(binary, port, 1000)
    loop_seconds, _ = loop(binary, port, 1000)
    rate, loop_rate = 1000 / seconds, 1000 / loop_seconds
    print(f"load average at the start: {load:.1f}")
    print(f"batch of 1,000:    {seconds:6.2f} s  {rate:7.0f} messages/s")
    print(f"loop of 1,000:     {loop_seconds:6.2f} s  {loop_rate:7.0f} messages/s")
    print(f"batch / loop:      {rate / loop_rate:6.1f} x")
    for count in (1000, 10000):
        seconds, peak = batch(binary, port, count)
        print(f"batch of {count:>6,}: {seconds:6.2f} s  {count / seconds:7.0f} messages/s  "
              f"peak RSS {peak:5.1f} MiB")
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
