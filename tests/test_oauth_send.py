"""Sends with an OAuth sign-in: the SASL mechanisms, refresh before expiry
and after the server's error challenge, rotation under two senders, a
revoked sign-in, `login --check`, and no token anywhere but oauth.json."""

import json
import subprocess

import pytest

from conftest import BIN
from fixtures.oauth import MAILBOX, consent, oauth_file, read_address, start_login, wait
from fixtures.send import config_text

SEND = ["send", "--to", "rcpt@example.test", "--subject", "s", "--body", "b"]


def sign_in(postwick, auth, smtp, expires_in=3600):
    auth.expires_in = expires_in
    process = start_login(postwick, auth.login_args(smtp.port))
    consent(read_address(process)[0])
    status, out = wait(process)
    assert status == 0, out
    auth.expires_in = 3600
    return out


def tokens(postwick):
    return json.loads(oauth_file(postwick).read_text())


def set_auth_type(postwick, value):
    config = json.loads(postwick.config_path.read_text())
    config["auth_type"] = value
    postwick.config_path.write_text(json.dumps(config, indent=2))


@pytest.mark.parametrize("exclude, auth_type, mechanism", [
    (["OAUTHBEARER"], "XOAUTH2", "XOAUTH2"),
    ([], "XOAUTH2", "OAUTHBEARER"),  # preferred when offered
    ([], "OAUTHBEARER", "OAUTHBEARER"),
])
def test_send_with_each_mechanism(postwick, auth_server, bearer_smtp, exclude, auth_type,
                                  mechanism):
    smtp = bearer_smtp(auth_server, exclude=exclude)
    sign_in(postwick, auth_server, smtp)
    set_auth_type(postwick, auth_type)
    result = postwick.run(*SEND)
    assert result.returncode == 0, result.stdout
    assert len(smtp.messages) == 1 and smtp.messages[0].login == (MAILBOX, mechanism)
    assert smtp.attempts == [(mechanism, MAILBOX, "127.0.0.1" if mechanism == "OAUTHBEARER"
                              else None, str(smtp.port) if mechanism == "OAUTHBEARER" else None)]
    assert auth_server.refreshes == 0


def test_oauthbearer_insists(postwick, auth_server, bearer_smtp):
    smtp = bearer_smtp(auth_server, exclude=["OAUTHBEARER"])
    sign_in(postwick, auth_server, smtp)
    set_auth_type(postwick, "OAUTHBEARER")
    result = postwick.run(*SEND)
    assert result.returncode == 1
    assert "auth: the server does not offer OAUTHBEARER" in result.stdout.decode()
    assert smtp.attempts == []


def test_refresh_before_expiry_saves_the_rotation(postwick, auth_server, bearer_smtp):
    smtp = bearer_smtp(auth_server)
    sign_in(postwick, auth_server, smtp, expires_in=120)  # within the 5-minute margin
    before = tokens(postwick)
    result = postwick.run(*SEND)
    assert result.returncode == 0, result.stdout
    after = tokens(postwick)
    assert auth_server.refreshes == 1
    assert after["access_token"] != before["access_token"]
    assert after["refresh_token"] != before["refresh_token"]
    assert after["refresh_token"] in auth_server.live_refresh
    assert before["refresh_token"] not in auth_server.live_refresh
    # The new token lasts: the next send uses it as it is.
    assert postwick.run(*SEND).returncode == 0
    assert auth_server.refreshes == 1 and len(smtp.messages) == 2


def test_a_batch_over_two_connections_refreshes_once(postwick, auth_server, bearer_smtp):
    smtp = bearer_smtp(auth_server)
    sign_in(postwick, auth_server, smtp, expires_in=120)
    (postwick.home / "list.csv").write_text("email\na@x.test\nb@x.test\nc@x.test\n")
    result = postwick.run("send", "--recipients", "list.csv", "-s", "s", "-b", "b",
                          "--connections", "2")
    assert result.returncode == 0, result.stdout
    assert len(smtp.messages) == 3
    # The second session takes the token the first one's refresh saved.
    assert auth_server.refreshes == 1


@pytest.mark.parametrize("exclude, acknowledgement", [
    ([], b"\x01"),            # OAUTHBEARER: the dummy response of RFC 7628
    (["OAUTHBEARER"], b""),   # XOAUTH2: an empty response
])
def test_error_challenge_refreshes_once(postwick, auth_server, bearer_smtp, exclude,
                                        acknowledgement):
    smtp = bearer_smtp(auth_server, exclude=exclude)
    sign_in(postwick, auth_server, smtp)
    auth_server.expire_all()  # revoked early, though not expired by the clock
    result = postwick.run(*SEND)
    assert result.returncode == 0, result.stdout
    assert smtp.acknowledgements == [acknowledgement]
    assert auth_server.refreshes == 1 and len(smtp.attempts) == 2
    assert tokens(postwick)["access_token"] in auth_server.live_access


def test_token_refused_after_the_refresh_too(postwick, auth_server, bearer_smtp, monkeypatch):
    smtp = bearer_smtp(auth_server)
    sign_in(postwick, auth_server, smtp)
    auth_server.expire_all()
    issue = auth_server.issue

    def issue_dead(refresh=True):
        answer = issue(refresh)
        auth_server.live_access.discard(answer["access_token"])
        return answer

    monkeypatch.setattr(auth_server, "issue", issue_dead)
    result = postwick.run(*SEND)
    out = result.stdout.decode()
    assert result.returncode == 1
    assert ("Error sending: auth: the server refused the access token (status invalid_token): "
            "535 5.7.8 Authentication credentials invalid; run postwick login oauth again\n") in out
    assert len(smtp.attempts) == 2 and smtp.quits == 1


@pytest.mark.parametrize("source, hint", [
    ("env", "the token came from POSTWICK_SMTP_PASSWORD: set a fresh one"),
    ("password_command", "the token came from password_command: check what it prints"),
])
def test_a_refused_token_names_where_it_came_from(postwick, auth_server, bearer_smtp, source,
                                                  hint):
    smtp = bearer_smtp(auth_server)
    sign_in(postwick, auth_server, smtp)
    config = json.loads(postwick.config_path.read_text())
    env = {}
    if source == "env":
        env["POSTWICK_SMTP_PASSWORD"] = "dead-token"
    else:
        config["password_command"] = "echo dead-token"
        postwick.config_path.write_text(json.dumps(config, indent=2))
    result = postwick.run(*SEND, env=env)
    assert result.returncode == 1
    out = result.stdout.decode()
    assert out.startswith("Error sending: auth: the server refused the access token"), out
    assert out.endswith(f"; {hint}\n"), out


def test_revoked_sign_in(postwick, auth_server, bearer_smtp):
    smtp = bearer_smtp(auth_server)
    sign_in(postwick, auth_server, smtp, expires_in=60)
    auth_server.revoke_all()
    result = postwick.run(*SEND)
    assert result.returncode == 1
    assert result.stdout.decode() == (f"Error: the sign-in for {MAILBOX} has expired or was "
                                      "revoked: run postwick login oauth\n")
    assert smtp.attempts == []


def test_two_sends_refreshing_at_once_lose_no_rotation(postwick, auth_server, bearer_smtp):
    smtp = bearer_smtp(auth_server)
    sign_in(postwick, auth_server, smtp, expires_in=60)
    senders = [subprocess.Popen([BIN, *SEND], env=postwick.env, cwd=postwick.home,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
               for _ in range(2)]
    outs = [sender.communicate(timeout=120) for sender in senders]
    assert [sender.returncode for sender in senders] == [0, 0], outs
    # One refreshed; the other waited for the lock and took the new token.
    assert auth_server.refreshes == 1 and len(smtp.messages) == 2
    assert tokens(postwick)["refresh_token"] in auth_server.live_refresh


def test_logout_then_send(postwick, auth_server, bearer_smtp):
    smtp = bearer_smtp(auth_server)
    sign_in(postwick, auth_server, smtp)
    assert postwick.run("logout").returncode == 0
    result = postwick.run(*SEND)
    assert result.returncode == 1
    assert result.stdout.decode() == (f"Error: not signed in to {MAILBOX}: run postwick login "
                                      "oauth\n")


def test_login_check(postwick, auth_server, bearer_smtp):
    smtp = bearer_smtp(auth_server)
    sign_in(postwick, auth_server, smtp)
    result = postwick.run("login", "--check")
    assert (result.returncode, result.stdout) == (0, b"Sign-in OK\n")
    assert smtp.messages == [] and smtp.quits == 1
    postwick.run("logout")
    result = postwick.run("login", "--check")
    assert result.returncode == 1 and result.stdout.startswith(b"Error: not signed in to ")


@pytest.mark.parametrize("reply, advice", [
    ("535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled",
     "SMTP AUTH is off for this mailbox or organisation"),
    ("550 5.7.30 Basic authentication is not supported for Client Submission",
     "postwick login microsoft"),
    ("534-5.7.9 Application-specific password required.\r\n534 5.7.9 Learn more",
     "postwick login google"),
])
def test_known_refusals_get_advice(postwick, fake_smtp, reply, advice):
    for args in (SEND, ["login", "--check"]):
        server = fake_smtp(AUTH=reply)
        postwick.write_config(config_text(server.port))
        result = postwick.run(*args)
        # The error line (with the reply's own lines), then the advice.
        lines = result.stdout.decode().split("\n")
        assert result.returncode == 1
        assert lines[0].startswith(("Error sending: auth: 5", "Error: auth: 5"))
        assert advice in lines[-2] and lines[-1] == "", lines
    # A batch that the refusal stops says it after the stop.
    server = fake_smtp(AUTH=reply)
    postwick.write_config(config_text(server.port))
    (postwick.home / "list.csv").write_text("email\na@x.test\n")
    result = postwick.run("send", "--recipients", "list.csv", "--subject", "s", "--body", "b")
    lines = result.stdout.decode().split("\n")
    assert result.returncode == 1 and lines[0].startswith("Stopped: auth: 5")
    counted = lines.index("0 of 1 messages sent; run the same command with --resume to continue "
                          "later.")
    assert advice in lines[counted - 1], lines


def test_no_token_in_any_output(postwick, auth_server, bearer_smtp, serve):
    """A whole run: sign-in, refresh, sends (plain, --json, through the
    service), status, check. No token appears anywhere but oauth.json."""
    smtp = bearer_smtp(auth_server)
    outputs = [sign_in(postwick, auth_server, smtp, expires_in=120).encode()]
    for args in (SEND, [*SEND, "--json"], ["login", "--status"], ["login", "--check"],
                 ["sent", "--json"]):
        result = postwick.run(*args)
        assert result.returncode == 0, result.stdout
        outputs += [result.stdout, result.stderr]
    auth_server.expire_all()
    server = serve()
    answer = server.request("POST", "/api/send", body=b"to=a%40example.test&body=hi",
                            headers={"Content-Type": "application/x-www-form-urlencoded"})
    outputs.append(answer.body)
    assert b'"error"' not in answer.body, answer.body
    for path in ("/api/sent", "/api/metrics"):
        outputs.append(server.request("GET", path).body)
    auth_server.revoke_all()
    failed = postwick.run(*SEND)
    assert failed.returncode == 1
    outputs += [failed.stdout, failed.stderr]
    assert auth_server.refreshes == 2 and len(smtp.messages) == 3

    files = [p for p in postwick.home.rglob("*") if p.is_file() and p != oauth_file(postwick)]
    assert postwick.config_path in files and postwick.sent_path in files
    texts = outputs + [p.read_bytes() for p in files]
    for token in auth_server.issued:
        for text in texts:
            assert token.encode() not in text
