"""The suppression list: `postwick suppressed` and the bounce route."""

import json
import os
import re

TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")


def suppressed(postwick, *args):
    result = postwick.run("suppressed", *args)
    return result.returncode, result.stdout.decode()


def listed(postwick):
    path = postwick.suppressed_path
    return json.loads(path.read_text()) if path.exists() else None


def test_suppressed_command_adds_lists_and_removes(postwick):
    assert suppressed(postwick) == (0, "No suppressed addresses.\n")
    assert suppressed(postwick, "list", "--json") == (0, "[]\n")
    assert suppressed(postwick, "add", "Ann <Ann@X.test>") == (0, "\u2713 Ann@X.test is now suppressed\n")
    assert suppressed(postwick, "add", "ann@x.TEST") == (
        0, "ann@x.TEST is already on the suppression list\n")
    [entry] = listed(postwick)
    assert entry["address"] == "Ann@X.test" and entry["reason"] == "manual"
    assert TIME.fullmatch(entry["time"])
    assert os.stat(postwick.suppressed_path).st_mode & 0o777 == 0o600
    status, out = suppressed(postwick, "list")
    assert status == 0
    assert out == f"ADDRESS     REASON  SINCE\nAnn@X.test  manual  {entry['time']}\n"
    assert json.loads(suppressed(postwick, "--json")[1]) == [entry]

    assert suppressed(postwick, "remove", "bob@y.test") == (
        1, "Error: bob@y.test is not on the suppression list\n")
    assert suppressed(postwick, "remove", "ANN@x.test") == (
        0, "\u2713 ANN@x.test is no longer suppressed\n")
    assert listed(postwick) == []


def test_suppressed_command_refuses_bad_input(postwick):
    usage = "Usage: postwick suppressed [list|add ADDRESS|remove ADDRESS] [--json]\n"
    for args in (["drop"], ["add"], ["remove"], ["add", "a@b.test", "extra"], ["list", "x"]):
        assert suppressed(postwick, *args) == (1, usage), args
    assert suppressed(postwick, "add", "not-an-address") == (
        1, "Error: invalid address: not-an-address\n")
    assert json.loads(suppressed(postwick, "add", "x", "--json")[1]) == {
        "error": "Error: invalid address: x"}
    postwick.suppressed_path.parent.mkdir(parents=True)
    postwick.suppressed_path.write_text("{broken")
    status, out = suppressed(postwick, "add", "a@b.test")
    assert status == 1 and out.startswith("Error updating the suppression list: ")
    assert postwick.suppressed_path.read_text() == "{broken"


def record(token, to):
    return {"to": to, "subject": "s", "body": "b", "files": None,
            "timestamp": "2025-01-31T14:05:09Z", "status": "sent", "tracking_token": token}


def test_a_bounce_suppresses_the_sole_recipient(postwick, server):
    postwick.sent_path.parent.mkdir(parents=True, exist_ok=True)
    postwick.sent_path.write_text(json.dumps([record("a" * 32, ["Ann <ann@x.test>"]),
                                              record("b" * 32, ["bob@y.test", "carol@y.test"])]))
    for token in ("a" * 32, "b" * 32, "c" * 32):
        answer = server.request("POST", f"/track/bounce/{token}", body=b"")
        assert answer.status == 200
    [entry] = listed(postwick)
    assert (entry["address"], entry["reason"]) == ("ann@x.test", "bounced")
    # A second bounce leaves the list as it is.
    server.request("POST", "/track/bounce/" + "a" * 32, body=b"")
    assert len(listed(postwick)) == 1
