"""postwick link / unlink against the fake service."""

import json
import stat

import pytest

KEY = "tvm_live_0123456789abcdef"
HEADER = ("=== Link Postwick to Tavomi ===\n\n"
          "Enter your Tavomi API key (starts with tvm_live_)\n"
          "You can find it at api.tavomi.test/settings/api-keys\n\n"
          "API key: ")


def link(postwick, tavomi, answer, **kwargs):
    return postwick.run("link", input=answer, env=tavomi.proxy_env, **kwargs)


def test_link_stores_key_over_defaults_and_unlink_removes_it(postwick, tavomi):
    tavomi.answer("/api/v2/verify", body={"key_prefix": "tvm_live_0123", "plan": "pro"})
    result = link(postwick, tavomi, f"  {KEY}  trailing words\n")
    assert result.returncode == 0, result.stdout
    assert result.stdout.decode() == HEADER + (
        "\n✓ Linked to Tavomi\n  Key: tvm_live_0123...\n\n"
        "  Run 'postwick unlink' to remove this link.\n")
    method, path, query, headers, host = tavomi.requests[0]
    assert (method, path, host) == ("GET", "/api/v2/verify", "api.tavomi.test")
    assert query == f"key={KEY}"
    assert "Authorization" not in headers
    config = json.loads(postwick.config_path.read_text())
    assert config["api_key"] == KEY
    assert config["host"] and config["user"] == "tavomi" and config["port"] == 587
    assert stat.S_IMODE(postwick.config_path.stat().st_mode) == 0o600

    unlinked = postwick.run("unlink")
    assert (unlinked.returncode, unlinked.stdout) == (0, "✓ Unlinked from Tavomi\n".encode())
    after = json.loads(postwick.config_path.read_text())
    assert after == {**config, "api_key": ""}
    again = postwick.run("unlink")
    assert (again.returncode, again.stdout) == (0, b"Not linked to Tavomi. No key to remove.\n")


def test_key_is_percent_encoded_and_never_printed(postwick, tavomi):
    key = "tvm_live_a&b=c d#e"
    tavomi.answer("/api/v2/verify", status=500, body={})
    result = link(postwick, tavomi, key.replace(" ", "") + "\n")
    assert result.returncode == 0
    assert tavomi.requests[0][2] == "key=tvm_live_a%26b%3Dcd%23e"
    # A 500 with a JSON body still links; the Key line has nothing before the dots.
    assert "  Key: ...\n" in result.stdout.decode()


def test_short_key_is_refused_without_a_request(postwick, tavomi):
    result = link(postwick, tavomi, "12345678901\n")
    assert result.returncode == 1
    assert result.stdout.decode() == HEADER + "Error: invalid API key\n"
    assert tavomi.requests == []
    assert not postwick.config_path.exists()
    # Twelve bytes without the live prefix go to the service.
    tavomi.answer("/api/v2/verify", body={"key_prefix": "x"})
    assert link(postwick, tavomi, "123456789012\n").returncode == 0
    assert len(tavomi.requests) == 1


def test_failures(postwick, tavomi):
    tavomi.answer("/api/v2/verify", status=401, body={"error": "bad"})
    result = link(postwick, tavomi, KEY + "\n")
    assert result.returncode == 1
    assert result.stdout.decode().endswith(
        "Error: invalid API key. Check that it starts with 'tvm_live_' and try again.\n")

    tavomi.answer("/api/v2/verify", body="not json")
    result = link(postwick, tavomi, KEY + "\n")
    assert result.returncode == 1
    assert "Error parsing response: " in result.stdout.decode()

    refused = postwick.run("link", input=KEY + "\n",
                           env={"http_proxy": "http://127.0.0.1:9", "no_proxy": ""})
    text = refused.stdout.decode()
    assert refused.returncode == 1
    assert "Error connecting to Tavomi: " in text
    assert text.endswith("Make sure you have internet access and api.tavomi.test is reachable.\n")
    assert KEY not in text
    assert not postwick.config_path.exists()


# The answer is read by the rules of the program's own files: keys exact or
# without regard to case, the later of two for one field winning.
@pytest.mark.parametrize("body, shown", [
    ('{"key_prefix": "exact", "KEY_PREFIX": "later", "other": [1, {}]}', "  Key: later...\n"),
    ('{"Key_Prefix": "folded"}', "  Key: folded...\n"),
    ("null", "  Key: ...\n"),
    ("[]", "Error parsing response: "
           "cannot decode array into the verification answer of type object\n"),
    ('{"key_prefix": 5}', "Error parsing response: "
                          'cannot decode number into field "key_prefix" of type string\n'),
    ('{"key_prefix": "x"', "Error parsing response: parse error at line 1, column 19: "),
])
def test_answer_decoding(postwick, tavomi, body, shown):
    tavomi.answer("/api/v2/verify", body=body)
    text = link(postwick, tavomi, KEY + "\n").stdout.decode()
    assert shown in text, text


def test_undecodable_config_is_reported_and_kept(postwick, tavomi):
    tavomi.answer("/api/v2/verify", body={"key_prefix": "k"})
    postwick.write_config("{broken")
    for args in (("link",), ("unlink",)):
        result = postwick.run(*args, input=KEY + "\n", env=tavomi.proxy_env)
        assert result.returncode == 1
        assert "Config error: invalid config: " in result.stdout.decode()
        assert postwick.config_path.read_text() == "{broken"
