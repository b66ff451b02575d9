"""`postwick config show|get|set|unset`: one setting at a time, checked by its
key's kind, the file written as every other command writes it."""

import json

import pytest

from fixtures.send import config_text


def config(postwick, *args):
    result = postwick.run("config", *args)
    assert result.stderr == b""
    return result.returncode, result.stdout.decode()


def stored(postwick):
    return json.loads(postwick.config_path.read_text())


@pytest.mark.parametrize("key, value, want", [
    ("host", "smtp.example.org", "smtp.example.org"),
    ("port", "2525", 2525),
    ("user", "ann lee", "ann lee"),
    ("password", "pass word", "pass word"),
    ("from", "ann@example.org", "ann@example.org"),
    ("webhook_url", "https://hooks.example.org/sent", "https://hooks.example.org/sent"),
    ("tracking_url", "http://t.example.org/pw", "http://t.example.org/pw"),
    ("max_sends_per_hour", "250", 250),
    ("max_sends_per_hour", "-1", -1),
    ("max_attachment_size", "10M", 10 * 1024 * 1024),
    ("max_attachment_size", "1.5k", 1536),
    ("batch_guard_hours", "0", 0),
    ("helo_name", "mail.example.org", "mail.example.org"),
    ("bounce_address", "bounces@example.org", "bounces@example.org"),
    ("bounce_imap_url", "imaps://imap.example.org/Bounces", "imaps://imap.example.org/Bounces"),
    ("bounce_fetch_minutes", "15", 15),
    ("dsn", "false", False),
    ("queue_expire_days", "3", 3),
    ("relay_hosts", " a.example.org, ,b.example.org ", ["a.example.org", "b.example.org"]),
])
def test_set_stores_each_kind(postwick, key, value, want):
    postwick.write_config(config_text(25))
    status, out = config(postwick, "set", key, value)
    assert status == 0, out
    shown = ("(set)" if key == "password" else str(want).lower() if want is False
             else ", ".join(want) if isinstance(want, list) else want)
    assert out == f"\u2713 {key} = {shown}\n"
    assert stored(postwick)[key] == want
    assert config(postwick, "get", key) == (0, f"{shown}\n")


@pytest.mark.parametrize("key, value, message", [
    ("port", "0", "port must be a number from 1 to 65535"),
    ("port", "26x6", "port must be a number from 1 to 65535"),
    ("port", "65536", "port must be a number from 1 to 65535"),
    ("host", "smtp example", "host must be a host name or address"),
    ("from", "Tess", 'from must be an e-mail address: invalid address "Tess"'),
    ("unsubscribe_mailto", "a@b@c", 'unsubscribe_mailto must be an e-mail address: invalid address "a@b@c"'),
    ("webhook_url", "ftp://x.example", "webhook_url must be an http:// or https:// address"),
    ("tracking_url", "https://", "tracking_url must be an http:// or https:// address"),
    ("max_sends_per_hour", "lots", "max_sends_per_hour must be a whole number"),
    ("batch_guard_hours", "-1", "batch_guard_hours must be a whole number, 0 or more"),
    ("max_attachment_size", "big", "max_attachment_size must be a size such as 10M, 500K or 1G"),
    ("dsn", "no", "dsn must be true or false"),
    ("bounce_imap_url", "https://imap.example.org", "bounce_imap_url must be an imaps:// or imap:// address"),
    ("bounce_fetch_minutes", "-5", "bounce_fetch_minutes must be a whole number, 0 or more"),
    ("max_sends", "1", "unknown key max_sends; did you mean max_sends_per_hour?"),
    ("hots", "x", "unknown key hots; did you mean host?"),
    ("colour", "x", "unknown key colour"),
])
def test_set_refuses_a_bad_value_and_leaves_the_file(postwick, key, value, message):
    postwick.write_config(config_text(25))
    before = postwick.config_path.read_text()
    assert config(postwick, "set", key, value) == (1, f"Error: {message}\n")
    assert postwick.config_path.read_text() == before


def test_show_lists_every_key_with_secrets_hidden(postwick):
    postwick.write_config(config_text(25, api_key="k-123", max_sends_per_hour=7))
    status, out = config(postwick, "show")
    assert status == 0
    rows = dict((line.split(None, 1) + [""])[:2] for line in out.splitlines())
    assert list(rows)[:13] == ["host", "port", "user", "password", "from", "sender_name",
                               "auth_type", "api_key", "from_domain", "relay_host",
                               "webhook_url", "max_sends_per_hour", "max_attachment_size"]
    assert {"password_command", "tracking_url", "batch_guard_hours", "helo_name"} <= set(rows)
    assert (rows["password"], rows["api_key"], rows["max_sends_per_hour"]) == ("(set)", "(set)", "7")
    assert "k-123" not in out and "s3cret" not in out
    assert config(postwick) == (0, out)  # show is the default
    assert config(postwick, "get", "webhook_url") == (0, "")  # empty: nothing


def test_set_writes_the_file_as_setup_does_and_unset_empties(postwick):
    assert config(postwick, "set", "max_sends_per_hour", "200")[0] == 0
    text = postwick.config_path.read_text()
    assert not text.endswith("\n") and text.startswith('{\n  "host": ')
    assert postwick.config_path.stat().st_mode & 0o777 == 0o600
    assert stored(postwick)["user"] == "tavomi"  # over the defaults
    assert config(postwick, "set", "batch_guard_hours", "3")[0] == 0
    assert stored(postwick)["batch_guard_hours"] == 3
    assert config(postwick, "unset", "batch_guard_hours") == (0, "\u2713 batch_guard_hours = 12\n")
    assert "batch_guard_hours" not in stored(postwick)  # back to its default
    assert config(postwick, "unset", "password") == (0, "\u2713 password is not set\n")
    assert stored(postwick)["password"] == ""


@pytest.mark.parametrize("args", [["set", "port"], ["get"], ["frob", "x"], ["show", "x"]])
def test_usage(postwick, args):
    assert config(postwick, *args) == (
        1, "Usage: postwick config show | get KEY | set KEY VALUE | unset KEY\n")


def test_a_damaged_file_is_never_replaced(postwick):
    postwick.write_config("{not json")
    status, out = config(postwick, "set", "port", "25")
    assert status == 1 and out.startswith("Config error: invalid config: ")
    assert postwick.config_path.read_text() == "{not json"
