"""`postwick login`: both grants end to end against the test authorization
server, the printed addresses of the presets, and the refusals; `login
--status` and `logout`."""

import json
import stat
import urllib.error
import urllib.parse

import pytest

from fixtures.oauth import MAILBOX, consent, oauth_file, read_address, start_login, wait
from fixtures.send import config_text

def test_code_flow_signs_in_and_makes_the_configuration(postwick, auth_server):
    postwick.write_config(config_text(25, host="old.example.test", password="old secret",
                                      password_command="echo x", sender_name="Ann",
                                      max_sends_per_hour=7))
    process = start_login(postwick, auth_server.login_args(2525))
    address, _ = read_address(process)
    ended, page = consent(address)
    assert ended.startswith("http://127.0.0.1:") and "Signed in" in page
    status, out = wait(process)
    assert status == 0, out
    assert f"✓ Signed in as {MAILBOX}" in out and "Sending via: 127.0.0.1:2525" in out

    config = json.loads(postwick.config_path.read_text())
    assert config["host"] == "127.0.0.1" and config["port"] == 2525
    assert config["user"] == config["from"] == MAILBOX
    assert config["password"] == "" and "password_command" not in config
    assert config["auth_type"] == "XOAUTH2"
    assert config["sender_name"] == "Ann" and config["max_sends_per_hour"] == 7

    stored = json.loads(oauth_file(postwick).read_text())
    assert stat.S_IMODE(oauth_file(postwick).stat().st_mode) == 0o600
    assert stored["access_token"] in auth_server.live_access
    assert stored["refresh_token"] in auth_server.live_refresh
    assert stored["provider"] == "oauth" and stored["user"] == MAILBOX

    status = postwick.run("login", "--status")
    lines = status.stdout.decode().split("\n")
    assert status.returncode == 0
    assert lines[0] == "Provider: oauth" and lines[1] == f"User: {MAILBOX}"
    assert lines[2].startswith("Mechanism: XOAUTH2")
    assert lines[3].startswith("Access token expires: 20")


def test_pasted_address_with_no_browser(postwick, auth_server):
    """The redirect never reaches the listener: the user pastes where the browser ended."""
    process = start_login(postwick, auth_server.login_args(2525, "--no-browser", "--user",
                                                          "typed@example.test"))
    address, _ = read_address(process)
    ended, _ = consent(address, follow=False)
    process.stdin.write(ended.encode() + b"\n")
    process.stdin.flush()
    status, out = wait(process)
    assert status == 0, out
    assert json.loads(postwick.config_path.read_text())["user"] == "typed@example.test"


def test_code_flow_refusals(postwick, auth_server):
    auth_server.deny = True
    process = start_login(postwick, auth_server.login_args(2525))
    consent(read_address(process)[0])
    status, out = wait(process)
    assert status == 1 and "Error: the sign-in was refused: access_denied" in out



def test_a_forged_redirect_does_not_end_the_sign_in(postwick, auth_server):
    """Any program here can reach the listener: an answer without this
    sign-in's state is turned away, and the real one still comes through."""
    process = start_login(postwick, auth_server.login_args(2525))
    address, _ = read_address(process)
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(address).query))
    for forged in ["?code=abc&state=other", "?error=access_denied", "?code=abc"]:
        with pytest.raises(urllib.error.HTTPError) as refused:
            consent(query["redirect_uri"] + forged)
        assert refused.value.code == 400
    assert process.poll() is None
    ended, page = consent(address)
    assert "Signed in" in page
    status, out = wait(process)
    assert status == 0, out
    assert all(form.get("code") != "abc" for _, form in auth_server.requests)


def test_the_token_endpoint_may_not_redirect(postwick, auth_server):
    """A redirect would carry the code and the client's secret elsewhere,
    even to plain http."""
    auth_server.token_redirect = "http://elsewhere.example/token?x=1"
    process = start_login(postwick, auth_server.login_args(2525, "--client-secret", "s3cret"))
    consent(read_address(process)[0])
    status, out = wait(process)
    assert status == 1
    assert ("answered 307 with a redirect to http://elsewhere.example/token, which is not"
            " followed") in out, out
    assert [path for path, _ in auth_server.requests] == ["/token"]
    assert not oauth_file(postwick).exists()


def test_code_flow_gives_up_at_the_limit(postwick, auth_server):
    process = start_login(postwick, auth_server.login_args(2525),
                          env={"POSTWICK_TEST_LOGIN_WAIT_MS": "300"})
    status, out = wait(process)
    assert status == 1 and "Error: no sign-in within" in out


@pytest.mark.parametrize("answers, expected", [
    (["authorization_pending", "slow_down", "authorization_pending", "ok"], None),
    (["authorization_pending", "expired_token"],
     "Error: the code expired before the sign-in completed"),
    (["access_denied"], "Error: the sign-in was declined"),
])
def test_device_flow(postwick, auth_server, answers, expected):
    auth_server.device_answers = answers
    auth_server.email = None  # the mailbox is asked for
    result = postwick.run(*auth_server.login_args(2525, "--device"), input="asked@example.test\n",
                          env={"DISPLAY": None, "WAYLAND_DISPLAY": None,
                               "POSTWICK_TEST_POLL_SECOND_MS": "5"})
    out = result.stdout.decode()
    assert "enter the code WDJB-MJHT" in out and auth_server.base + "/device-page" in out
    polls = [form for path, form in auth_server.requests if path == "/token"]
    assert len(polls) == len(answers)
    if expected:
        assert result.returncode == 1 and expected in out
        return
    assert result.returncode == 0, out
    assert "Mailbox address: " in out
    assert json.loads(postwick.config_path.read_text())["user"] == "asked@example.test"
    # slow_down (the second answer) adds 5 s to the interval of 1 s: 5 ms
    # seconds here.
    times = auth_server.poll_times
    assert times[2] - times[1] >= 0.030 and times[3] - times[2] >= 0.030


def preset_address(postwick, *args):
    process = start_login(postwick, ["login", *args, "--client-id", "cid"])
    address, _ = read_address(process)
    process.kill()
    process.communicate()
    url = urllib.parse.urlsplit(address)
    return url, dict(urllib.parse.parse_qsl(url.query))


@pytest.mark.parametrize("args, endpoint, scope, extra", [
    (["google"], "https://accounts.google.com/o/oauth2/v2/auth",
     "openid email https://mail.google.com/", {"access_type": "offline", "prompt": "consent"}),
    (["microsoft"], "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
     "openid email offline_access https://outlook.office.com/SMTP.Send", {}),
    (["microsoft", "--tenant", "contoso.onmicrosoft.com"],
     "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize",
     "openid email offline_access https://outlook.office.com/SMTP.Send", {}),
])
def test_preset_authorization_addresses(postwick, args, endpoint, scope, extra):
    url, query = preset_address(postwick, *args, "--user", "me@example.test")
    assert f"{url.scheme}://{url.netloc}{url.path}" == endpoint
    assert query.pop("scope") == scope
    assert query.pop("client_id") == "cid"
    assert query.pop("response_type") == "code"
    assert query.pop("code_challenge_method") == "S256"
    challenge = query.pop("code_challenge")
    assert len(challenge) == 43 and set(challenge) <= set(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
    assert len(query.pop("state")) >= 22
    assert query.pop("redirect_uri").startswith("http://127.0.0.1:")
    assert query.pop("login_hint") == "me@example.test"
    assert query == extra


@pytest.mark.parametrize("args, expected", [
    (["google"], 'Error: no OAuth client id for google: pass --client-id (the README\'s '
                 '"Signing in with OAuth" says how to get one)\n'),
    (["microsoft"], "Error: no OAuth client id for microsoft: pass --client-id"),
    (["google", "--device", "--client-id", "x"],
     "Error: Google does not allow the mail scope in the device grant: use postwick login "
     "google --no-browser instead\n"),
    (["oauth", "--client-id", "x", "--auth-url", "https://idp.example/a", "--token-url",
      "http://idp.example/token", "--scope", "s", "--smtp-host", "smtp.example"],
     "Error: refusing http://idp.example/token: an OAuth endpoint must use https"),
    (["--status"], "Not signed in\n"),
])
def test_refusals(postwick, args, expected):
    result = postwick.run("login", *args)
    assert result.returncode == 1
    assert result.stdout.decode().startswith(expected), result.stdout


def test_logout_removes_the_tokens(postwick, auth_server):
    process = start_login(postwick, auth_server.login_args(2525))
    consent(read_address(process)[0])
    assert wait(process)[0] == 0
    result = postwick.run("logout")
    assert result.returncode == 0 and "Signed out" in result.stdout.decode()
    assert not oauth_file(postwick).exists()
    assert postwick.run("login", "--status").stdout == b"Not signed in\n"
    again = postwick.run("logout")
    assert again.returncode == 0 and again.stdout == b"Not signed in\n"
