"""Delivery webhook against a real HTTP receiver on loopback. The driver prints
the waits it was asked for instead of sleeping."""

import json
import os
import subprocess

import pytest


def call_webhook(driver, url, *to, env_extra=None, token="0123456789abcdef0123456789abcdef",
                 subject="Q3 <numbers> & more", timestamp="2025-01-31T14:05:09+01:00"):
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env.pop("REQUEST_METHOD", None)
    env.update(env_extra or {})
    result = subprocess.run([driver, "webhook", url, token, subject, timestamp, *to],
                            capture_output=True, env=env, timeout=60, check=True)
    lines = result.stdout.decode().splitlines()
    waits = [int(w) for w in lines[0].removeprefix("waits:").split()]
    return lines[1].removeprefix("outcome: "), waits


@pytest.mark.parametrize("answers, outcome, waits", [
    ((204,), "sent", []),
    ((500, 500, 200), "sent", [1, 2]),
    ((503, 201), "sent", [1]),
    ((404,), "failed", [1, 2]),
    ((301,), "failed", [1, 2]),  # a redirect without a Location is a final answer
])
def test_attempts_and_outcomes(records_driver, http_receiver, answers, outcome, waits):
    http_receiver.script("/hook", *answers)
    got, got_waits = call_webhook(records_driver, http_receiver.url("/hook"), "a@x.org")
    assert (got, got_waits) == (outcome, waits)
    assert len(http_receiver.requests) == len(waits) + 1
    assert all(r.method == "POST" and r.path == "/hook" for r in http_receiver.requests)


def test_body_bytes_and_headers(records_driver, http_receiver):
    outcome, _ = call_webhook(records_driver, http_receiver.url("/hook"), "a@x.org", "b@y.org")
    assert outcome == "sent"
    (request,) = http_receiver.requests
    assert request.body == (
        b'{"event":"email.sent","token":"0123456789abcdef0123456789abcdef",'
        b'"to":["a@x.org","b@y.org"],"subject":"Q3 \\u003cnumbers\\u003e \\u0026 more",'
        b'"timestamp":"2025-01-31T14:05:09+01:00","status":"sent"}')
    assert list(json.loads(request.body)) == ["event", "token", "to", "subject", "timestamp",
                                              "status"]
    headers = {k.lower(): v for k, v in request.headers.items()}
    assert headers["content-type"] == "application/json"
    assert headers["content-length"] == str(len(request.body))
    assert "expect" not in headers and "cookie" not in headers


def test_redirect_to_a_404_is_the_final_answer(records_driver, http_receiver):
    http_receiver.script("/moved", (302, {"Location": "/gone"}))
    http_receiver.script("/gone", 404)
    outcome, waits = call_webhook(records_driver, http_receiver.url("/moved"), "a@x.org")
    assert (outcome, waits) == ("failed", [1, 2])
    # Every attempt posts anew and follows the redirect as a GET.
    assert [(r.method, r.path) for r in http_receiver.requests] == [
        ("POST", "/moved"), ("GET", "/gone")] * 3


def test_redirect_to_a_2xx_is_sent(records_driver, http_receiver):
    http_receiver.script("/moved", (307, {"Location": "/new"}))
    outcome, waits = call_webhook(records_driver, http_receiver.url("/moved"), "a@x.org")
    assert (outcome, waits) == ("sent", [])
    # 307 keeps the method and the body.
    assert [(r.method, r.path) for r in http_receiver.requests] == [
        ("POST", "/moved"), ("POST", "/new")]
    assert http_receiver.requests[0].body == http_receiver.requests[1].body


def test_endless_redirects_stop(records_driver, http_receiver):
    http_receiver.script("/loop", (302, {"Location": "/loop"}))
    outcome, _ = call_webhook(records_driver, http_receiver.url("/loop"), "a@x.org")
    assert outcome == "failed"
    # Each attempt: the first request and at most 10 redirects.
    assert len(http_receiver.requests) == 3 * 11


@pytest.mark.parametrize("url", ["not a url", "://x", "hooks.example.com/x", "ftp://127.0.0.1/"])
def test_address_that_does_not_parse(records_driver, http_receiver, url):
    outcome, waits = call_webhook(records_driver, url, "a@x.org")
    assert (outcome, waits) == ("failed", [1, 2])
    assert http_receiver.requests == []


def test_refused_connection_fails(records_driver):
    assert call_webhook(records_driver, "http://127.0.0.1:1/hook", "a@x.org") == (
        "failed", [1, 2])


def test_upper_case_http_proxy_is_used(records_driver, http_receiver):
    # The receiver plays the proxy: it sees the absolute address in the request line.
    outcome, _ = call_webhook(records_driver, "http://hooks.example.com/sent", "a@x.org",
                              env_extra={"HTTP_PROXY": http_receiver.base})
    assert outcome == "sent"
    (request,) = http_receiver.requests
    assert (request.method, request.path) == ("POST", "http://hooks.example.com/sent")

