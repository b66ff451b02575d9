"""setup on a real pseudo-terminal against real SMTP servers on loopback:
whole-line answers, bad answers asked again, the current values kept with
Enter, the server test before saving; the password is never echoed."""

import json
import os
import select
import subprocess
import termios
import time

import pytest

from conftest import BIN
from fixtures.send import config_text

USER = "ann lee"
PASSWORD = "pw with blanks"
NAME_PROMPT = "Your name (displayed as sender, leave blank for none)"


def read_until(fd, marker, transcript, timeout=30):
    """Reads the terminal's side `fd` into transcript[0] until it holds `marker`."""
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


class Terminal:
    """The program run on a pseudo-terminal; `answer` waits for a prompt and types a line."""

    def __init__(self, postwick, *args, env=None):
        master, slave = os.openpty()
        self.master = master
        self.out = ""
        self.proc = subprocess.Popen([BIN, *args], stdin=slave, stdout=slave, stderr=slave,
                                     env={**postwick.env, **(env or {})}, cwd=postwick.home,
                                     start_new_session=True)
        os.close(slave)

    def read_until(self, marker, timeout=30):
        box = [self.out]
        read_until(self.master, marker, box, timeout)
        self.out = box[0]

    def answer(self, prompt, line):
        self.read_until(prompt)
        # Only what comes after the prompt counts for the next one.
        self.seen, self.out = self.out, self.out[self.out.index(prompt) + len(prompt):]
        self.transcript = getattr(self, "transcript", "") + self.seen
        os.write(self.master, (line + "\r").encode())

    def finish(self, marker=None):
        if marker:
            self.read_until(marker)
        status = self.proc.wait(timeout=30)
        try:
            while select.select([self.master], [], [], 0.2)[0]:
                chunk = os.read(self.master, 4096)
                if not chunk:
                    break
                self.out += chunk.decode(errors="replace")
        except OSError:
            pass
        self.transcript = getattr(self, "transcript", "") + self.out
        self.attrs = termios.tcgetattr(self.master)
        os.close(self.master)
        return status


@pytest.fixture
def tls_server(smtp_server):
    return smtp_server(tls="starttls", host="localhost",
                       accept=lambda user, password: (user, password) == (USER, PASSWORD))


def trust(certs):
    return {"SSL_CERT_FILE": certs.ca}


def first_setup(postwick, server, certs, password=PASSWORD, save_anyway=None):
    term = Terminal(postwick, "setup", env=trust(certs))
    term.answer("Choose [1]: ", "2")
    term.answer("SMTP host [smtp.example.com]: ", "localhost")
    term.answer("SMTP port [587]: ", "26x6")
    term.answer("SMTP port [587]: ", str(server.port))
    term.answer("From address: ", "Tess Trial <tess@trial.example>")
    term.answer(f"{NAME_PROMPT} [Tess Trial]: ", "")
    term.answer("SMTP username: ", USER)
    term.answer("SMTP password: ", password)
    if save_anyway is not None:
        term.answer("Save anyway? [y/N] ", save_anyway)
    return term


def test_first_run_checks_each_answer_and_the_server(postwick, tls_server, tls_certs):
    term = first_setup(postwick, tls_server, tls_certs)
    assert term.finish("--body 'test'") == 0
    out = term.transcript
    assert "Please give a port number from 1 to 65535" in out
    assert PASSWORD not in out and "pw with" not in out
    assert term.attrs[3] & termios.ECHO
    assert f"Testing localhost:{tls_server.port} (no mail is sent)" in out
    assert f"\u2713 Sign-in: accepted for {USER}" in out
    assert "\u274c" not in out
    assert "\u2713 Custom SMTP configured" in out
    config = json.loads(postwick.config_path.read_text())
    assert (config["host"], config["port"], config["from"], config["sender_name"],
            config["user"], config["password"]) == (
        "localhost", tls_server.port, "tess@trial.example", "Tess Trial", USER, PASSWORD)
    assert tls_server.logins == [(USER, PASSWORD)] and tls_server.messages == []


def test_second_run_keeps_every_value_with_enter(postwick, tls_server, tls_certs):
    assert first_setup(postwick, tls_server, tls_certs).finish("--body 'test'") == 0
    before = postwick.config_path.read_text()
    term = Terminal(postwick, "setup", env=trust(tls_certs))
    term.answer("Choose [2]: ", "")
    term.answer("SMTP host [localhost]: ", "")
    term.answer(f"SMTP port [{tls_server.port}]: ", "")
    term.answer("From address [tess@trial.example]: ", "")
    term.answer(f"{NAME_PROMPT} [Tess Trial]: ", "")
    term.answer(f"SMTP username [{USER}]: ", "")
    term.answer("SMTP password [(set)]: ", "")
    assert term.finish("--body 'test'") == 0
    assert PASSWORD not in term.transcript
    assert postwick.config_path.read_text() == before
    assert tls_server.logins == [(USER, PASSWORD)] * 2


def test_a_wrong_password_asks_before_saving(postwick, tls_server, tls_certs):
    term = first_setup(postwick, tls_server, tls_certs, password="wrong", save_anyway="")
    assert term.finish() == 1
    out = term.transcript
    assert "\u274c Sign-in: 535" in out
    assert out.rstrip().endswith("Nothing saved.")
    assert not postwick.config_path.exists()


def test_a_server_without_sign_in_then_a_send(postwick, smtp_server):
    server = smtp_server(tls=None, auth_exclude=("PLAIN", "LOGIN"))
    term = Terminal(postwick, "setup")
    term.answer("Choose [1]: ", "2")
    term.answer("SMTP host [smtp.example.com]: ", "127.0.0.1")
    term.answer("SMTP port [587]: ", str(server.port))
    term.answer("From address: ", "me@example.test")
    term.answer(f"{NAME_PROMPT}: ", "")
    term.answer("SMTP username: ", "")
    term.answer("SMTP password: ", "")
    assert term.finish("--body 'test'") == 0
    assert "\u2713 TLS: not encrypted (local)" in term.transcript
    assert "\u2713 Sign-in: none" in term.transcript
    config = json.loads(postwick.config_path.read_text())
    assert (config["user"], config["password"]) == ("", "")
    result = postwick.run("send", "--to", "ann@example.test", "--body", "hi")
    assert result.returncode == 0, result.stdout
    assert [m.rcpt_tos for m in server.messages] == [["ann@example.test"]]
    assert server.logins == []


def test_setup_check_tests_piped_answers_too(postwick, tls_server, tls_certs):
    answers = f"2\nlocalhost\n{tls_server.port}\ntess@trial.example\n\n{USER}\nwrong\nn\n"
    result = postwick.run("setup", "--check", input=answers, env=trust(tls_certs))
    out = result.stdout.decode()
    assert result.returncode == 1
    assert "\u274c Sign-in: 535" in out and "Save anyway? [y/N] Nothing saved.\n" in out
    assert not postwick.config_path.exists()
