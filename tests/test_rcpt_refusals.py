"""A recipient refused at RCPT: the send stays "failed" and the refusal counts
toward the suppression rules as a bounce would, by its reply code (5xx hard,
4xx soft), on every road: a single send, a batch, the service."""

import json

import pytest

from fixtures.pipelining_smtp import BOTH
from fixtures.send import config_text, sent_log

SOFT_BOUNCES = ".local/state/postwick/soft_bounces"
FAST_RETRY = {"POSTWICK_TEST_RETRY_MS": "20"}


def listed(postwick):
    path = postwick.suppressed_path
    return {s["address"]: s["reason"] for s in json.loads(path.read_text())} if path.exists() else {}


def soft_bounces(postwick):
    path = postwick.home / SOFT_BOUNCES
    return [line.split("\t")[1] for line in path.read_text().splitlines()] if path.exists() else []


def refusing(replies):
    """on_rcpt: the reply of `replies` for its address, the usual one for the rest."""
    return lambda address: replies.get(address)


@pytest.fixture
def roads(postwick, pipelining_smtp, serve):
    """send(road, to): one message to `to` by the command, a batch of one row,
    or the service, against a server that answers RCPT with `replies`."""
    class Roads:
        def start(self, replies, extensions=BOTH):
            self.smtp = pipelining_smtp(extensions, on_rcpt=refusing(replies))
            postwick.write_config(config_text(self.smtp.port, host="127.0.0.1",
                                              max_sends_per_hour=-1))
            self.service = None
            return self

        def send(self, road, to, *args):
            if road == "single":
                return postwick.run("send", "--to", to, "-s", "Hi", "-b", "x")
            if road == "batch":
                rows = postwick.home / "list.csv"
                rows.write_text("email\n" + "".join(f"{a}\n" for a in to.split(",")))
                return postwick.run("send", "--recipients", str(rows), "-s", "Hi", "-b", "x",
                                    *args, env=FAST_RETRY)
            if self.service is None:
                self.service = serve()
            body = "to=" + to.replace("@", "%40") + "&subject=Hi&body=x"
            return self.service.request(
                "POST", "/api/send", body=body.encode(),
                headers={"Content-Type": "application/x-www-form-urlencoded"})
    return Roads()


def failed(postwick):
    return sorted(r["to"][0] for r in sent_log(postwick) or [] if r["status"] == "failed")


@pytest.mark.parametrize("road", ["single", "batch", "service"])
def test_a_5xx_at_rcpt_fails_the_send_and_suppresses_the_recipient(postwick, roads, road):
    roads.start({"gone@x.test": "550 5.1.1 No such user"})
    roads.send(road, "gone@x.test")
    roads.send(road, "ann@x.test")
    assert failed(postwick) == ["gone@x.test"]
    assert [r["status"] for r in sent_log(postwick)] == ["failed", "sent"]
    assert "bounce_count" not in sent_log(postwick)[0]  # a refusal is not a report
    assert listed(postwick) == {"gone@x.test": "bounced"}
    assert [m.rcpt_tos for m in roads.smtp.messages] == [["ann@x.test"]]


def test_the_refused_one_of_several_recipients_is_the_one_suppressed(postwick, roads):
    roads.start({"bob@x.test": "550 5.1.1 No such user"})
    result = roads.send("single", "ann@x.test,bob@x.test,cat@x.test")
    assert result.returncode == 1
    assert [r["status"] for r in sent_log(postwick)] == ["failed"]
    assert listed(postwick) == {"bob@x.test": "bounced"}


@pytest.mark.parametrize("road", ["single", "service"])
def test_three_4xx_refusals_within_thirty_days_suppress_as_soft_bounced(postwick, roads, road):
    roads.start({"full@x.test": "452 4.2.2 Mailbox full"})
    for _ in range(2):
        roads.send(road, "full@x.test")
    assert listed(postwick) == {}
    roads.send(road, "full@x.test")
    assert failed(postwick) == ["full@x.test"] * 3
    assert listed(postwick) == {"full@x.test": "soft-bounced"}


def test_a_batch_counts_a_4xx_once_when_it_stops_retrying(postwick, roads):
    tries = []
    roads.start({})
    roads.smtp.hooks["on_rcpt"] = lambda address: tries.append(address) or "452 4.2.2 Mailbox full"
    result = roads.send("batch", "full@x.test", "--retry-for", "1s")
    assert result.returncode == 75, result.stdout
    assert len(tries) > 1
    assert failed(postwick) == ["full@x.test"]
    assert soft_bounces(postwick) == ["full@x.test"]


@pytest.mark.parametrize("hooks", [
    dict(on_rcpt=lambda address: "421 4.3.2 Closing for maintenance"),  # the server's, not Ann's
    dict(on_mail=lambda sender: "550 5.7.1 Sender refused"),
    dict(on_message=lambda recipients, content: "554 5.7.1 Rejected as spam"),
], ids=["421 at rcpt", "mail", "data"])
def test_a_refusal_that_does_not_judge_the_recipient_counts_nothing(postwick, pipelining_smtp,
                                                                     hooks):
    server = pipelining_smtp(BOTH, **hooks)
    postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=-1))
    assert postwick.run("send", "--to", "ann@x.test", "-s", "Hi", "-b", "x").returncode == 1
    assert failed(postwick) == ["ann@x.test"]
    assert listed(postwick) == {} and soft_bounces(postwick) == []


def test_sendmail_counts_each_refused_recipient_and_nothing_it_keeps_to_retry(postwick,
                                                                             pipelining_smtp):
    server = pipelining_smtp(BOTH, on_rcpt=refusing({"gone@x.test": "550 5.1.1 No such user",
                                                     "gone2@x.test": "550 5.1.1 No such user",
                                                     "busy@x.test": "452 4.2.2 Mailbox full"}))
    postwick.write_config(config_text(server.port, host="127.0.0.1", max_sends_per_hour=-1))
    message = b"From: me@x.test\nSubject: s\n\nbody\n"
    assert postwick.run("sendmail", "gone@x.test", "gone2@x.test", input=message).returncode == 67
    assert listed(postwick) == {"gone@x.test": "bounced", "gone2@x.test": "bounced"}
    # Kept in the outbox for a later try: not a soft bounce yet, on either road.
    assert postwick.run("sendmail", "busy@x.test", input=message).returncode == 0
    queued = postwick.run("send", "--to", "busy@x.test", "-s", "Hi", "-b", "x", "--queue")
    assert queued.returncode == 0 and queued.stderr.decode().startswith("queued: ")
    assert soft_bounces(postwick) == []
    assert server.messages == []
