#!/usr/bin/python3
"""Benchmark: a batch of 500 personalised messages (a 1 KiB body with three
variables) through a link with a 50 ms round trip: bench/batch/delay_proxy.py
adds 25 ms in each direction in front of the local sink of bench/mail/, which
offers PIPELINING (and, for one row, CHUNKING). One and three connections,
beside a baseline binary (the main branch's) in the same run; then batches of
1,000 on loopback, without the proxy, taking turns with the baseline.

    bench/batch/link.py BUILD-FOLDER [BASELINE-FOLDER]

Each folder holds a built `postwick`; without a baseline its rows are left out."""

import importlib.util
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "mail"))
sys.path.insert(0, str(HERE))
import delay_proxy  # noqa: E402
import sink  # noqa: E402

# bench/mail has a run.py too: this folder's is loaded by its path.
_spec = importlib.util.spec_from_file_location("batch_run", HERE / "run.py")
run = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(run)

DELAY = 0.025  # each way
COUNT = 500


def batch_seconds(binary, port, count, *options):
    home = run.fresh_home(port)
    args = [binary, "send", "--recipients", run.write_list(home, count),
            "--subject", "Figures for {{.company}}", "--body-file", "body.txt", *options]
    seconds, _, _ = run.timed(args, home)
    return seconds


def main():
    binary = (pathlib.Path(sys.argv[1]) / "postwick").resolve()
    baseline = (pathlib.Path(sys.argv[2]) / "postwick").resolve() if len(sys.argv) > 2 else None
    plain_port = sink.start()
    chunking_port = sink.start(chunking=True)
    linked = delay_proxy.start(plain_port, DELAY)
    linked_chunking = delay_proxy.start(chunking_port, DELAY)
    round_trip = 2 * DELAY

    print(f"load average at the start: {os.getloadavg()[0]:.1f}")
    print(f"through the proxy ({DELAY * 1000:.0f} ms each way), {COUNT} messages:")
    runs = []
    if baseline:
        runs.append(("baseline, 1 connection", baseline, linked, ()))
    runs += [
        ("1 connection", binary, linked, ()),
        ("3 connections", binary, linked, ("--connections", "3")),
        ("1 connection, CHUNKING", binary, linked_chunking, ()),
        ("3 connections, CHUNKING", binary, linked_chunking, ("--connections", "3")),
    ]
    rates = {}
    for name, program, port, options in runs:
        seconds = batch_seconds(program, port, COUNT, *options)
        rates[name] = COUNT / seconds
        print(f"  {name:26} {seconds:7.2f} s  {rates[name]:6.1f} messages/s  "
              f"{rates[name] * round_trip:5.2f} per round trip")
    print(f"  3 connections / 1: {rates['3 connections'] / rates['1 connection']:.2f} x")

    print("loopback, no proxy, 1,000 messages (best of 3, taking turns):")
    best = {}
    for _ in range(3):
        for name, program in (("baseline", baseline), ("this build", binary)):
            if program:
                seconds = batch_seconds(program, plain_port, 1000)
                best[name] = min(best.get(name, seconds), seconds)
    for name, seconds in best.items():
        print(f"  {name:26} {seconds:7.2f} s  {1000 / seconds:7.0f} messages/s")
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
