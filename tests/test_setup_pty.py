"""setup on a real pseudo-terminal: the password is not echoed, the other
answers are, and the terminal echoes again afterwards."""

import json
import os
import select
import subprocess
import termios
import time

from conftest import BIN


def read_until(fd, marker, transcript, timeout=30):
    deadline = time.monotonic() + timeout
    while marker not in transcript[0]:
        remaining = deadline - time.monotonic()
        assert remaining > 0, f"timed out waiting for {marker!r}; got {transcript[0]!r}"
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # the other side closed
                chunk = b""
            assert chunk, f"end of output before {marker!r}; got {transcript[0]!r}"
            transcript[0] += chunk.decode(errors="replace")


def test_password_is_not_echoed_on_a_terminal(postwick):
    master, slave = os.openpty()
    proc = subprocess.Popen([BIN, "setup"], stdin=slave, stdout=slave, stderr=slave,
                            env=postwick.env, cwd=postwick.home, start_new_session=True)
    os.close(slave)
    transcript = [""]
    try:
        for prompt, answer in [
            ("Choose [1]: ", "2"),
            ("SMTP host [smtp.example.com]: ", "mail.example.org"),
            ("SMTP port [587]: ", "2525"),
            ("From address: ", "me@example.org"),
            ("leave blank for none): ", "Jane Doe"),
            ("SMTP username: ", "visible-user"),
            ("SMTP password: ", "hunter2 secret"),
        ]:
            read_until(master, prompt, transcript)
            os.write(master, (answer + "\n").encode())
        read_until(master, "--body 'test'", transcript)
        assert proc.wait(timeout=30) == 0
        attrs = termios.tcgetattr(master)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)

    out = transcript[0]
    assert "visible-user" in out and "mail.example.org" in out  # ordinary answers echo
    assert "hunter2" not in out
    # The hidden Enter is replaced by a line end, so the result starts on its own line.
    assert "SMTP password: \r\n\r\n\u2713 Custom SMTP configured" in out
    assert attrs[3] & termios.ECHO
    config = json.loads(postwick.config_path.read_text())
    assert (config["password"], config["sender_name"], config["port"]) == ("hunter2 secret", "Jane Doe", 2525)
