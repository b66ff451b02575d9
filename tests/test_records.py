"""The sent log under many writers at once, and after a writer is killed."""

import json
import os
import signal
import subprocess
import time


def start(driver, postwick, *args):
    return subprocess.Popen([driver, *map(str, args)], env=postwick.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def load(postwick):
    return json.loads(postwick.sent_path.read_text())


def test_processes_and_threads_lose_nothing(records_driver, postwick):
    seed = start(records_driver, postwick, "append", 1, "seed", 1)
    assert seed.wait(60) == 0
    token = "seed/0/0"
    # 4 processes x 2 threads x 25 appends, and 2 processes x 2 threads x 50 opens.
    writers = [start(records_driver, postwick, "append", 25, f"p{n}", 2) for n in range(4)]
    openers = [start(records_driver, postwick, "open", token, 50, 2) for _ in range(2)]
    outputs = []
    for proc in writers + openers:
        out, err = proc.communicate(timeout=300)
        assert proc.returncode == 0, err.decode()
        outputs.append(out)
    assert outputs == [b"failures 0\n"] * 4 + [b"found 100\n"] * 2
    entries = load(postwick)
    subjects = [e["subject"] for e in entries]
    assert len(entries) == 201
    assert sorted(subjects[1:]) == sorted(
        f"p{n}/{t}/{i}" for n in range(4) for t in range(2) for i in range(25))
    assert entries[0]["open_count"] == 200
    assert all("open_count" not in e for e in entries[1:])
    # Each thread's own appends keep their order.
    for n in range(4):
        for t in range(2):
            mine = [s for s in subjects if s.startswith(f"p{n}/{t}/")]
            assert mine == [f"p{n}/{t}/{i}" for i in range(25)]


def test_killed_writer_leaves_a_log_that_parses(records_driver, postwick):
    folder = postwick.sent_path.parent
    assert start(records_driver, postwick, "append", 1, "a", 1).wait(60) == 0
    seen = 1
    for round in range(4):
        # Large records make each rewrite long enough to be caught in the middle:
        # the writer is killed as soon as its temporary file shows up.
        proc = start(records_driver, postwick, "append", 100000, f"r{round}", 2, 500000)
        time.sleep(0.3 * round)  # later rounds are caught in later cycles
        deadline = time.monotonic() + 60
        while not any(".tmp-" in name for name in os.listdir(folder)):
            assert time.monotonic() < deadline, "the writer never began a rewrite"
        proc.send_signal(signal.SIGKILL)
        proc.wait(30)
        for name in os.listdir(folder):
            if ".tmp-" in name:
                os.remove(folder / name)  # the killed writer's half-written temporary file
        entries = load(postwick)
        assert len(entries) >= seen
        assert [e["subject"].split("/")[0] for e in entries] == sorted(
            e["subject"].split("/")[0] for e in entries)
        seen = len(entries)
        result = postwick.run("sent", "-n", "1")
        assert result.returncode == 0 and result.stdout.startswith(b"=== Sent History (last 1)")
    assert seen > 1


def test_damaged_log_is_left_alone(records_driver, postwick):
    postwick.sent_path.parent.mkdir(parents=True)
    postwick.sent_path.write_bytes(b'[{"to": ["a@b"], "tracking_token": "t"}')
    for args in (("append", 1, "x", 1), ("open", "t", 1, 1)):
        proc = start(records_driver, postwick, *args)
        out, _ = proc.communicate(timeout=60)
        # The record is kept in the journal; the open finds no readable record.
        assert out in (b"failures 0\n", b"found 0\n")
    assert postwick.sent_path.read_bytes() == b'[{"to": ["a@b"], "tracking_token": "t"}'


def test_home_unset_uses_the_current_folder(records_driver, postwick, tmp_path):
    env = {k: v for k, v in postwick.env.items() if k != "HOME"}
    work = tmp_path / "cwd"
    work.mkdir()
    subprocess.run([records_driver, "append", "1", "h", "1"], env=env, cwd=work, check=True,
                   capture_output=True)
    assert json.loads((work / ".local/state/postwick/sent.json").read_text())[0]["subject"] == \
        "h/0/0"
    result = postwick.run("sent", env={"HOME": None}, cwd=work)
    assert b"h/0/0" in result.stdout
