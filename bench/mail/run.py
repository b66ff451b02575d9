#!/usr/bin/python3
"""Benchmark: compose and deliver one message with a 1 MiB and a 30 MiB
attachment to a local SMTP sink, beside curl delivering an already-composed
message of the same size (the delivery-only floor) and, when installed,
s-nail composing and delivering the same send. Then `postwick serve` takes
the 30 MiB file as an upload to /api/send, and the growth of its resident
memory over the send is measured.

    bench/mail/run.py [build-folder]     (default: build-bench, made here)

Prints wall time and peak resident memory of each client process; the
clients take turns, run after run."""

import base64
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import sink  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIZES = [("1 MiB", 1 << 20), ("30 MiB", 30 << 20)]
RUNS = 7
UPLOAD_ROUNDS = 3


def build(folder):
    subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "mail_probe", "postwick", "-j2"],
                   check=True, stdout=subprocess.DEVNULL)


def measure(args, stdin=None):
    """Wall seconds and peak RSS (MiB) of one run of `args`. The peak comes
    from /usr/bin/time, a small parent: a child forked from this Python
    process would report Python's own size as its peak."""
    with tempfile.NamedTemporaryFile("r") as report, open(stdin or os.devnull, "rb") as given:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *map(str, args)],
                              stdin=given, capture_output=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            raise SystemExit(f"{args[0]} failed: {(done.stdout + done.stderr).decode()}")
        return elapsed, int(report.read().split()[-1]) / 1024


def best(clients):
    """Best wall time and largest peak of each (name, args, stdin) client.
    The clients take turns, run after run, so that a load that comes and goes
    on a shared machine falls on all of them alike."""
    runs = {name: [] for name, _, _ in clients}
    for _ in range(RUNS):
        for name, args, stdin in clients:
            runs[name].append(measure(args, stdin))
    return [(name, (min(r[0] for r in runs[name]), max(r[1] for r in runs[name])))
            for name, _, _ in clients]


def memory_kib(pid, field):
    """A field of /proc/PID/status in KiB: VmRSS now, VmHWM the peak."""
    status = pathlib.Path(f"/proc/{pid}/status").read_text()
    return int(next(line.split()[1] for line in status.splitlines()
                    if line.startswith(field + ":")))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post_upload(url, data):
    """Sends `data` as the upload of a multipart /api/send; fails unless the
    service answers that it sent the mail."""
    answer = subprocess.run(["curl", "-s", "-F", "to=you@example.test", "-F", "subject=bench",
                             "-F", "body=see attachment", "-F", f"attachments=@{data}",
                             url + "/api/send"], capture_output=True).stdout
    if not answer.startswith(b'{"ok":true'):
        raise SystemExit(f"/api/send failed: {answer!r}")


def service_growth(binary, smtp_port, data, tmp):
    """The resident memory of `postwick serve` after a small warm-up send, and
    how far it rose above that during each send of `data` as an upload (the
    peak, VmHWM, is reset before each one through clear_refs)."""
    home = tmp / "home"
    config = home / ".config/postwick"
    config.mkdir(parents=True)
    (config / "config.json").write_text(json.dumps({
        "host": "127.0.0.1", "port": smtp_port, "user": "u", "password": "p",
        "from": "me@example.test", "sender_name": "", "auth_type": "PLAIN", "api_key": "",
        "from_domain": "", "relay_host": "", "webhook_url": "", "max_sends_per_hour": -1,
        "max_attachment_size": 32 << 20}))
    port = free_port()
    proc = subprocess.Popen([binary, "serve", "--port", str(port)],
                            env={**os.environ, "HOME": str(home), "TMPDIR": str(tmp)},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}"
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("postwick serve did not start")
                time.sleep(0.05)
        small = tmp / "small.bin"
        small.write_bytes(os.urandom(1024))
        post_upload(url, small)
        base = memory_kib(proc.pid, "VmRSS")
        growths = []
        for _ in range(UPLOAD_ROUNDS):
            before = memory_kib(proc.pid, "VmRSS")
            pathlib.Path(f"/proc/{proc.pid}/clear_refs").write_text("5")
            post_upload(url, data)
            growths.append((memory_kib(proc.pid, "VmHWM") - before) / 1024)
        return base / 1024, growths
    finally:
        proc.kill()
        proc.wait()


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build-bench")
    probe = pathlib.Path(folder) / "mail_probe"
    if len(sys.argv) <= 1:
        build(folder)
    port = sink.start()
    smtp = f"smtp://127.0.0.1:{port}"
    snail = shutil.which("s-nail")
    print(f"{'attachment':<11} {'client':<28} {'wall s':>7} {'peak MiB':>9} {'message MiB':>12}")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        for label, size in SIZES:
            data = tmp / f"attachment-{size}.bin"
            data.write_bytes(os.urandom(size))
            # Our composer's message size, for reference and curl's input.
            encoded = (size + 2) // 3 * 4
            message_size = encoded + 2 * ((size - 1) // 54) + 1024
            message = tmp / f"message-{size}.eml"
            with open(message, "wb") as out:
                out.write(b"From: me@example.test\r\nTo: you@example.test\r\nSubject: bench\r\n"
                          b"MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                          b"Content-Transfer-Encoding: base64\r\n\r\n")
                raw = data.read_bytes()
                for at in range(0, len(raw), 54 * 20000):
                    chunk = base64.b64encode(raw[at:at + 54 * 20000])
                    out.write(b"\r\n".join(chunk[i:i + 72] for i in range(0, len(chunk), 72)))
                    out.write(b"\r\n")
            clients = [("postwick (compose+deliver)", [
                probe, "--host", "127.0.0.1", "--port", str(port), "--user", "u",
                "--password", "p", "--config-from", "me@example.test", "--to",
                "you@example.test", "--subject", "bench", "--body", "see attachment",
                "--file", data], None)]
            clients.append(("curl (deliver only)", [
                "curl", "-s", "--url", smtp, "--mail-from", "me@example.test",
                "--mail-rcpt", "you@example.test", "--upload-file", message], None))
            if snail:
                body = tmp / "body.txt"
                body.write_text("see attachment\n")
                clients.append(("s-nail (compose+deliver)", [
                    snail, "-n", "-#", "-S", "v15-compat", "-S", f"mta={smtp}",
                    "-S", "from=me@example.test", "-S", "ttycharset=utf-8", "-S", "smtp-auth=none",
                    "-s", "bench", "-a", data, "you@example.test"], body))
            rows = best(clients)
            for name, (wall, rss) in rows:
                print(f"{label:<11} {name:<28} {wall:>7.3f} {rss:>9.1f} "
                      f"{message_size / (1 << 20):>12.1f}")
            ours, curl = rows[0][1], rows[1][1]
            print(f"{'':<11} goals: time {ours[0] / curl[0]:.2f} x curl (<= 1.1), "
                  f"memory {ours[1]:.1f} MiB (<= 16)")
        base, growths = service_growth(pathlib.Path(folder) / "postwick", port, data, tmp)
        print(f"\npostwick serve, /api/send with the {label} file as an upload: "
              f"{base:.1f} MiB resident after a 1 KiB warm-up send; growth to the peak per "
              f"send: {', '.join(f'{g:.1f}' for g in growths)} MiB (goal: <= 16)")


if __name__ == "__main__":
    main()
