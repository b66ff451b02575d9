"""setup and use-defaults, driven by answers piped on standard input."""

import json
import os
import pathlib
import re

import pytest

SETTINGS = pathlib.Path(os.environ.get("POSTWICK_BUILD_DIR", "../build")) / "generated/config/build_settings.h"


def build_setting(name):
    text = SETTINGS.read_text()
    return re.search(name + r' = R"postwick\((.*?)\)postwick"', text).group(1)


RELAY_HOST = build_setting("managedRelayHost")
SENDER = build_setting("managedSender")
TOKEN = build_setting("relayToken")

MENU = (
    "=== Postwick Setup ===\n\n"
    "1. Use Tavomi managed SMTP (recommended \u2014 just works)\n"
    "2. Configure custom SMTP server\n\n"
    "Choose [1]: "
)
NAME_PROMPT = "Your name (displayed as sender, leave blank for none): "
HINT = "\nTest it: postwick send --to you@example.com --body 'test'\n"
MANAGED_DONE = (
    f"\n\u2713 Configured for Tavomi managed relay\n  Sending via: {RELAY_HOST}\n  From: {SENDER}\n" + HINT
)
CUSTOM_PROMPTS = (
    "\n--- Custom SMTP ---\n\n"
    "SMTP host [smtp.example.com]: SMTP port [587]: From address: "
    + NAME_PROMPT
    + "SMTP username: SMTP password: "
)


def config_record(host, port, user, password, sender, name):
    return {
        "host": host, "port": port, "user": user, "password": password, "from": sender,
        "sender_name": name, "auth_type": "PLAIN", "api_key": "", "from_domain": "",
        "relay_host": "", "webhook_url": "", "max_sends_per_hour": 0, "max_attachment_size": 0,
    }


def managed(name=""):
    return config_record(RELAY_HOST, 587, "tavomi", TOKEN, SENDER, name)


def run_setup(postwick, answers):
    result = postwick.run("setup", input=answers)
    return result.returncode, result.stdout.decode()


def test_end_of_input_chooses_the_managed_relay(postwick):
    status, out = run_setup(postwick, "")
    assert status == 0
    assert out == MENU + "\n--- Tavomi Managed Relay ---\n\n" + NAME_PROMPT + MANAGED_DONE
    assert json.loads(postwick.config_path.read_text()) == managed()
    assert postwick.config_path.stat().st_mode & 0o777 == 0o600


@pytest.mark.parametrize("choice", ["1", "3", "two", "22", "", "   ", "-2", "2x"])
def test_every_answer_but_2_chooses_the_managed_relay(postwick, choice):
    status, out = run_setup(postwick, choice + "\n\n")
    assert status == 0 and "Configured for Tavomi managed relay" in out
    assert json.loads(postwick.config_path.read_text()) == managed()


def test_managed_setup_replaces_the_whole_file(postwick):
    postwick.write_config(json.dumps({**managed("Old"), "api_key": "k", "max_sends_per_hour": 5,
                                      "from_domain": "d.example"}))
    status, _ = run_setup(postwick, "1 ignored words\n  Jane  Doe \t\r\n")
    assert status == 0
    assert json.loads(postwick.config_path.read_text()) == managed("Jane  Doe")


def test_custom_setup_with_defaults_for_host_and_port(postwick):
    answers = " 2 \n\n\nme@example.org\n  Jane Doe \r\nuser@example.org extra\n  pass word \r\n"
    status, out = run_setup(postwick, answers)
    assert status == 0
    assert out == MENU + CUSTOM_PROMPTS + (
        "\n\u2713 Custom SMTP configured\n  Host: smtp.example.com:587\n  From: me@example.org\n" + HINT
    )
    assert json.loads(postwick.config_path.read_text()) == config_record(
        "smtp.example.com", 587, "user@example.org extra", "  pass word ", "me@example.org",
        "Jane Doe")


def test_no_user_name_and_no_password_store_a_server_without_sign_in(postwick):
    status, out = run_setup(postwick, "2\nrelay.example.org\n25\nTess Trial <tess@trial.example>\n"
                                      "\n\n\n")
    assert status == 0, out
    assert json.loads(postwick.config_path.read_text()) == config_record(
        "relay.example.org", 25, "", "", "tess@trial.example", "Tess Trial")
    assert "Your name (displayed as sender, leave blank for none) [Tess Trial]: " in out
    assert "Testing" not in out  # piped answers: nothing is tried


@pytest.mark.parametrize("port, stored", [("-1", -1), ("+465", 465), ("70000", 70000), ("0", 0)])
def test_port_is_stored_as_typed(postwick, port, stored):
    status, out = run_setup(postwick, f"2\nmail.example.org\n{port}\na@example.org\n\nu\np\n")
    assert status == 0, out
    assert f"  Host: mail.example.org:{stored}\n" in out
    assert json.loads(postwick.config_path.read_text())["port"] == stored


BEFORE = '{"host": "untouched"}'


@pytest.mark.parametrize(
    "answers, message",
    [
        ("2\n\nabc\n", 'Invalid port: parsing "abc": invalid syntax\n'),
        ("2\n\n99999999999\n", 'Invalid port: parsing "99999999999": value out of range\n'),
        ("2\n\n\n\n", "Error: from address is required\n"),
        ("2\n\n\n   \n", "Error: from address is required\n"),
        ("2\n\n\na@example.org\nName\nu\n", "Error: password is required\n"),
        ("2\n\n\na@example.org\nName\nu\n\n", "Error: password is required\n"),
        ("2\n\n\na@example.org\nName\nu\n \t \r\n", "Error: password is required\n"),
    ],
)
def test_missing_or_bad_answers_leave_the_file_untouched(postwick, answers, message):
    postwick.write_config(BEFORE)
    status, out = run_setup(postwick, answers)
    assert status == 1
    assert out.endswith(message)
    assert out.count("\n\u2713") == 0
    assert postwick.config_path.read_text() == BEFORE


def test_save_failure_is_reported(postwick):
    (postwick.home / ".config").mkdir()
    (postwick.home / ".config/postwick").write_text("a file where the folder should be")
    status, out = run_setup(postwick, "1\n\n")
    assert status == 1
    assert out.endswith(NAME_PROMPT + "Error saving config: mkdir "
                        f"{postwick.home}/.config/postwick: Not a directory\n"), out
    assert "\u2713" not in out


USE_DEFAULTS = (
    f"\u2713 Reset to Tavomi managed relay\n  Sending via: {RELAY_HOST}\n  From: {SENDER}\n"
    "\n  You're all set \u2014 just run: postwick send --to you@example.com --file report.pdf\n"
)


def test_use_defaults_deletes_the_file_and_succeeds_when_it_is_gone(postwick):
    postwick.write_config(json.dumps(config_record("h", 25, "u", "p", "f@example.org", "")))
    templates = postwick.config_path.parent / "templates.json"
    templates.write_text("null")
    for _ in range(2):
        result = postwick.run("use-defaults")
        assert (result.returncode, result.stdout.decode()) == (0, USE_DEFAULTS)
        assert not postwick.config_path.exists()
    assert templates.read_text() == "null"


def test_use_defaults_reports_a_removal_failure(postwick):
    (postwick.config_path / "inside").mkdir(parents=True)
    result = postwick.run("use-defaults")
    assert result.returncode == 1
    assert result.stdout.decode() == f"Error removing config: remove {postwick.config_path}: Is a directory\n"


def test_setup_and_use_defaults_keep_the_tracking_address(postwick):
    kept = {"tracking_url": "https://t.example.org/pw", "unsubscribe_mailto": "out@example.org"}
    postwick.write_config(json.dumps({**config_record("h", 25, "u", "p", "f@example.org", ""),
                                      **kept}))
    status, _ = run_setup(postwick, "1\nPat\n")
    assert status == 0
    assert json.loads(postwick.config_path.read_text()) == {**managed("Pat"), **kept}
    result = postwick.run("use-defaults")
    assert (result.returncode, result.stdout.decode()) == (0, USE_DEFAULTS)
    assert json.loads(postwick.config_path.read_text()) == {**managed(), **kept}
