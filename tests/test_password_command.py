"""The password_command key: its first line is the secret, run once per SMTP
session, its failures, and where it stands among the sources of the secret."""

import json

import pytest

from fixtures.send import config_text, sent_log
from fixtures.smtp import PASSWORD, USER

SEND = ["send", "--to", "ann@x.test", "--body", "b"]


@pytest.fixture
def server(postwick, smtp_server):
    started = smtp_server(tls=None, auth_require_tls=False)

    def configure(**extra):
        postwick.write_config(config_text(started.port, **extra))
    started.configure = configure
    return started


def test_first_line_is_the_password(postwick, server):
    # A stored password that is wrong: the command's wins.
    server.configure(password="wrong",
                     password_command=f"printf '%s\\nsecond line\\n' '{PASSWORD}'")
    result = postwick.run(*SEND)
    assert result.returncode == 0, result.stdout
    assert server.logins == [(USER, PASSWORD)]
    assert PASSWORD.encode() not in result.stdout


@pytest.mark.parametrize("command, env, error", [
    ("echo not this; exit 3", {}, "Error: password_command exited with status 3\n"),
    ("true", {}, "Error: password_command printed nothing\n"),
    ("sleep 20", {"POSTWICK_TEST_PASSWORD_COMMAND_MS": "200"},
     "Error: password_command took longer than 30 s\n"),
])
def test_failures_send_nothing(postwick, server, command, env, error):
    server.configure(password_command=command)
    result = postwick.run(*SEND, env=env)
    assert (result.returncode, result.stdout.decode()) == (1, error)
    assert server.logins == [] and sent_log(postwick) is None
    # So does the check of the sign-in.
    check = postwick.run("login", "--check", env=env)
    assert (check.returncode, check.stdout.decode()) == (1, error)


def test_the_environment_outranks_the_command(postwick, server):
    marker = postwick.home / "ran"
    server.configure(password="wrong", password_command=f"touch '{marker}'; echo wrong")
    result = postwick.run(*SEND, env={"POSTWICK_SMTP_PASSWORD": PASSWORD})
    assert result.returncode == 0, result.stdout
    assert server.logins == [(USER, PASSWORD)] and not marker.exists()


def test_the_command_outranks_an_oauth_sign_in(postwick, auth_server, bearer_smtp):
    """With auth_type XOAUTH2 the command's line is the bearer token, not a
    stored sign-in's, and a refusal is not answered with a refresh."""
    smtp = bearer_smtp(auth_server)
    postwick.write_config(config_text(smtp.port, host="127.0.0.1", auth_type="XOAUTH2",
                                      password_command="echo token-from-helper"))
    result = postwick.run(*SEND)
    assert result.returncode == 1
    assert "the server refused the access token (status invalid_token)" in result.stdout.decode()
    assert len(smtp.attempts) == 1 and auth_server.requests == []


def test_runs_once_per_session_in_a_batch(postwick, server):
    count = postwick.home / "count"
    server.configure(password_command=f"echo run >> '{count}'; echo '{PASSWORD}'")
    (postwick.home / "list.csv").write_text("email\na@x.test\nb@x.test\nc@x.test\n")
    result = postwick.run("send", "--recipients", "list.csv", "--subject", "s", "--body", "b")
    assert result.returncode == 0, result.stdout
    assert len(server.messages) == 3
    assert count.read_text() == "run\n"
