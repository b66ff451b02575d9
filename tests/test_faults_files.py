"""The sent log and the configuration under file faults: a disk that fills
while the log is written (RLIMIT_FSIZE), and a log or configuration that is a
folder, unreadable, or a dangling symbolic link. A delivered message stays
delivered, an old log is never torn or shortened, no temporary file is left
behind, and the readers report the fault instead of an empty history."""

import json
import os
import pathlib
import pwd
import re
import resource
import shutil
import signal
import subprocess
import tempfile

import pytest

from conftest import BIN, Postwick
from fixtures.send import config_text, sent_log
from fixtures.server import start_server, stop_server

OLD_ENTRY = {"to": ["old@x.test"], "subject": "old", "body": "kept", "files": None,
             "timestamp": "2025-01-31T14:05:09+01:00", "status": "sent",
             "tracking_token": "0123456789abcdef0123456789abcdef"}


def old_log(postwick, count=40):
    """A valid log of `count` records; returns its bytes."""
    postwick.sent_path.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps([OLD_ENTRY] * count, indent=2).encode()
    postwick.sent_path.write_bytes(text)
    return text


def file_size_limit(limit):
    """For preexec_fn: files cannot grow past `limit` bytes, and a write past it
    fails with EFBIG instead of killing the process, as on a full disk."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class SizeLimited:
    """Starts the program as `postwick` does, under file_size_limit(limit)."""

    def __init__(self, postwick, limit):
        self.postwick = postwick
        self.limit = limit

    def popen(self, *args, **kwargs):
        return self.postwick.popen(*args, restore_signals=False,
                                   preexec_fn=file_size_limit(self.limit), **kwargs)


class Dropped:
    """Starts the program as `postwick` does, as `how` (of unprivileged) says."""

    def __init__(self, postwick, how):
        self.postwick, self.how = postwick, how

    def popen(self, *args, **kwargs):
        return self.postwick.popen(*args, **self.how, **kwargs)


def not_folded(postwick, cause):
    """The warning of a change that stays in the journal, the log not written."""
    return (b"Warning: the sent log's journal was not folded into it: " + cause.encode() + b"\n")


def state_folder_names(postwick):
    return sorted(os.listdir(postwick.sent_path.parent))


@pytest.fixture
def local_smtp(postwick, smtp_server):
    server = smtp_server(tls=None, auth_require_tls=False)
    postwick.write_config(config_text(server.port, host="127.0.0.1"))
    return server


class TestDiskFull:
    def test_send_keeps_the_old_log_whole(self, postwick, local_smtp):
        before = old_log(postwick)
        proc = SizeLimited(postwick, len(before) + 16).popen(
            "send", "--to", "a@x.test", "-b", "hi", stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        out, err = proc.communicate(timeout=120)
        assert proc.returncode == 0, out
        assert out.startswith(b"=== Sent ===\n") and b"Warning" not in out, out
        # The record is kept in the journal; the log that could not be
        # rewritten is left whole.
        assert err == not_folded(postwick, f"write {postwick.sent_path}: File too large"), err
        assert len(local_smtp.messages) == 1
        assert postwick.sent_path.read_bytes() == before
        assert state_folder_names(postwick) == [
            "sends-last-hour", "sent.json", "sent.json.digest", "sent.json.journal",
            "sent.json.lock"]
        assert len(json.loads(postwick.run("sent", "--json", "-n", "100").stdout)) == 41

    def test_service_keeps_the_old_log_whole(self, postwick, local_smtp):
        before = old_log(postwick)
        server = start_server(SizeLimited(postwick, len(before) + 16))
        try:
            sent = server.request("POST", "/api/send", body=b"to=a%40x.test&body=hi", headers={
                "Content-Type": "application/x-www-form-urlencoded"})
            assert json.loads(sent.body)["ok"] is True
            assert len(local_smtp.messages) == 1
            # A pixel hit on an old record wants to write the log as well.
            assert server.request("GET", f"/track/open/{OLD_ENTRY['tracking_token']}").status == 200
            assert server.request("GET", "/api/sent").status == 200
        finally:
            errors = stop_server(server)
        # The send and the open are kept in the journal; each change's fold
        # could not write the log.
        lines = errors.splitlines(keepends=True)
        assert len(lines) >= 2, errors
        for line in lines:
            assert line == not_folded(postwick, f"write {postwick.sent_path}: File too large"), line
        assert postwick.sent_path.read_bytes() == before
        assert state_folder_names(postwick) == [
            "sends-last-hour", "sent.json", "sent.json.digest", "sent.json.journal",
            "sent.json.lock"]
        log = json.loads(postwick.run("sent", "--json", "-n", "100", "--opens").stdout)
        assert len(log) == 41 and log[0]["open_count"] == 1


def make_folder(path):
    path.mkdir(parents=True)


def make_dangling_link(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    os.symlink(path.parent / "elsewhere" / "gone.json", path)


def make_unreadable(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("[]")
    path.chmod(0)


@pytest.fixture
def unprivileged(tmp_path):
    """A Postwick whose runs cannot read a file of mode 0: as root, the runs
    drop to the user nobody, in a home folder nobody owns, and run a copy of
    the program that nobody can reach (the build may sit under a private
    folder such as /root)."""
    if os.geteuid() != 0:
        home = tmp_path / "own-home"
        home.mkdir()
        yield Postwick(home), {}
        return
    nobody = pwd.getpwnam("nobody")
    top = tempfile.mkdtemp(prefix="postwick-nobody-")
    os.chmod(top, 0o755)
    home = os.path.join(top, "home")
    os.mkdir(home)
    os.chown(home, nobody.pw_uid, nobody.pw_gid)
    program = os.path.join(top, "postwick")
    shutil.copy(BIN, program)
    os.chmod(program, 0o755)

    def drop():
        os.setgid(nobody.pw_gid)
        os.setgroups([])
        os.setuid(nobody.pw_uid)

    try:
        yield Postwick(pathlib.Path(home)), {"preexec_fn": drop, "executable": program}
    finally:
        shutil.rmtree(top)


def run_as(postwick, how, *args):
    """Runs the program as `how` says; files made before it go to its user."""
    if "preexec_fn" in how:
        for root, folders, files in os.walk(postwick.home):
            for name in folders + files:
                os.lchown(os.path.join(root, name), *owner_of(postwick.home))
    return subprocess.run([BIN, *args], capture_output=True, env=postwick.env, cwd=postwick.home,
                          timeout=120, **how)


def owner_of(path):
    info = os.stat(path)
    return info.st_uid, info.st_gid


class TestBrokenSentLog:
    @pytest.mark.parametrize("make, error", [
        (make_folder, "read {path}: Is a directory"),
        (make_unreadable, "open {path}: Permission denied"),
    ], ids=["folder", "unreadable"])
    def test_a_log_that_cannot_be_read(self, unprivileged, smtp_server, make, error):
        postwick, how = unprivileged
        server = smtp_server(tls=None, auth_require_tls=False)
        postwick.write_config(config_text(server.port, host="127.0.0.1"))
        make(postwick.sent_path)
        error = error.format(path=postwick.sent_path)

        sent = run_as(postwick, how, "send", "--to", "a@x.test", "-b", "hi")
        assert sent.returncode == 0 and sent.stdout.startswith(b"=== Sent ===\n"), sent.stdout
        assert b"Warning" not in sent.stdout, sent.stdout
        # The record waits in the journal for a log that can be read.
        assert sent.stderr == not_folded(postwick, error), sent.stderr
        assert len(server.messages) == 1
        # The damaged log is left as it was: never replaced by a shorter one.
        if postwick.sent_path.is_dir():
            assert os.listdir(postwick.sent_path) == []
        else:
            assert (postwick.sent_path.stat().st_mode & 0o777) == 0
        assert state_folder_names(postwick) == [
            "sends-last-hour", "sent.json", "sent.json.journal", "sent.json.lock"]

        for command in ("sent", "metrics"):
            read = run_as(postwick, how, command)
            assert (read.returncode, read.stdout.decode()) == (
                1, f"Error loading sent log: {error}\n")

    def test_the_service_sees_the_log_become_unreadable_and_readable(self, unprivileged):
        """The service keeps its reading of the log between requests: a change
        of permissions alone must still reach the next answer."""
        postwick, how = unprivileged
        old_log(postwick, 3)
        run_as(postwick, how, "metrics")  # hands the files to the run's user
        server = start_server(Dropped(postwick, how))
        try:
            assert json.loads(server.request("GET", "/api/metrics").body)["total_sends"] == 3
            postwick.sent_path.chmod(0)
            for path in ("/api/metrics", "/api/sent"):
                answer = server.request("GET", path)
                assert answer.status == 500
                assert answer.body == f"open {postwick.sent_path}: Permission denied\n".encode()
            postwick.sent_path.chmod(0o600)
            assert json.loads(server.request("GET", "/api/metrics").body)["total_sends"] == 3
        finally:
            stop_server(server)

    def test_a_dangling_link_is_an_empty_log_written_through_the_link(self, postwick,
                                                                     local_smtp):
        make_dangling_link(postwick.sent_path)
        target = postwick.sent_path.parent / "elsewhere" / "gone.json"
        target.parent.mkdir()
        assert postwick.run("metrics").returncode == 0

        sent = postwick.run("send", "--to", "a@x.test", "-b", "hi")
        assert sent.returncode == 0
        assert postwick.sent_path.is_symlink()
        [entry] = json.loads(target.read_text())
        assert (entry["to"], entry["status"]) == (["a@x.test"], "sent")


class TestBrokenConfig:
    @pytest.mark.parametrize("make", [make_folder, make_dangling_link, make_unreadable],
                             ids=["folder", "dangling link", "unreadable"])
    def test_send_falls_back_to_the_defaults_and_leaves_it_alone(self, unprivileged, make):
        postwick, how = unprivileged
        make(postwick.config_path)
        before = os.lstat(postwick.config_path)
        # The defaults' port with this relay host: loopback, where nothing listens.
        sent = run_as(postwick, how, "send", "--to", "a@x.test", "-b", "hi",
                      "--relay-host", "127.0.0.1")
        assert (sent.returncode, sent.stdout.decode()) == (
            1, "Error sending: connecting to 127.0.0.1:587: Connection refused\n")
        [entry] = sent_log(postwick)
        assert entry["status"] == "failed"
        after = os.lstat(postwick.config_path)
        assert (after.st_mode, after.st_ino, after.st_size) == (
            before.st_mode, before.st_ino, before.st_size)

    @pytest.mark.parametrize("make, error", [
        (make_folder, "Error saving config: open {path}: Is a directory\n"),
    ], ids=["folder"])
    def test_setup_reports_that_it_cannot_save(self, postwick, make, error):
        make(postwick.config_path)
        result = postwick.run("setup", input="")
        assert result.returncode == 1
        assert result.stdout.decode().endswith(error.format(path=postwick.config_path))
        assert os.listdir(postwick.config_path) == []
