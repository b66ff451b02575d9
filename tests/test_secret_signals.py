"""A signal while a secret is read on a terminal: the terminal gets its echo
back, and the process ends by that same signal, as the shell expects. Run on a
pseudo-terminal that is the program's controlling terminal, so Ctrl+C is a
real keystroke."""

import fcntl
import os
import signal
import subprocess
import termios

import pytest

from conftest import BIN
from test_setup_pty import read_until

SETUP_TO_PASSWORD = [
    ("Choose [1]: ", "2"),
    ("SMTP host [smtp.example.com]: ", "mail.example.org"),
    ("SMTP port [587]: ", "2525"),
    ("From address: ", "me@example.org"),
    ("leave blank for none): ", ""),
    ("SMTP username: ", "user"),
]


def take_terminal():
    """For preexec_fn: a session of its own, with the pseudo-terminal (standard
    input) as its controlling terminal, in the foreground."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class AtPrompt:
    """The program on a pseudo-terminal, answered up to its secret prompt."""

    def __init__(self, postwick, command, answers, prompt, ignore=()):
        self.master, slave = os.openpty()

        def prepare():
            take_terminal()
            for number in ignore:
                signal.signal(number, signal.SIG_IGN)

        self.proc = subprocess.Popen([BIN, command], stdin=slave, stdout=slave, stderr=slave,
                                     env=postwick.env, cwd=postwick.home, preexec_fn=prepare)
        os.close(slave)
        self.transcript = [""]
        for question, answer in answers:
            self.read_until(question)
            os.write(self.master, (answer + "\n").encode())
        self.read_until(prompt)
        assert not self.echoing()  # echo went off before the prompt

    def read_until(self, marker):
        read_until(self.master, marker, self.transcript)

    def echoing(self):
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHO)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


@pytest.fixture
def at_prompt(postwick):
    started = []

    def start(command="setup", ignore=()):
        if command == "setup":
            prompt = AtPrompt(postwick, "setup", SETUP_TO_PASSWORD, "SMTP password: ", ignore)
        else:
            prompt = AtPrompt(postwick, "link", [], "API key: ", ignore)
        started.append(prompt)
        return prompt

    yield start
    for prompt in started:
        prompt.close()


@pytest.mark.parametrize("command, number, how", [
    ("setup", signal.SIGINT, "Ctrl+C"),
    ("setup", signal.SIGTERM, "kill"),
    ("setup", signal.SIGHUP, "kill"),
    ("link", signal.SIGINT, "Ctrl+C"),
    ("link", signal.SIGTERM, "kill"),
])
def test_signal_restores_the_terminal_and_ends_by_it(postwick, at_prompt, command, number, how):
    prompt = at_prompt(command)
    if how == "Ctrl+C":
        os.write(prompt.master, b"\x03")
    else:
        prompt.proc.send_signal(number)
    assert prompt.proc.wait(timeout=30) == -number
    assert prompt.echoing()
    assert not postwick.config_path.exists()


def test_an_ignored_hangup_stays_ignored(postwick, at_prompt):
    prompt = at_prompt(ignore=[signal.SIGHUP])
    prompt.proc.send_signal(signal.SIGHUP)
    os.write(prompt.master, b"hunter2\n")
    # On a terminal setup tests the server first; this one does not exist.
    prompt.read_until("Save anyway? [y/N] ")
    os.write(prompt.master, b"y\n")
    prompt.read_until("Custom SMTP configured")
    assert prompt.proc.wait(timeout=30) == 0
    assert prompt.echoing()
    assert "hunter2" not in prompt.transcript[0]
