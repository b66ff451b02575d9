"""One hourly limit for every send of the user: the command line, /api/send
and a batch from the page count against the same max_sends_per_hour."""

import json

from fixtures.send import config_text
from fixtures.smtp import wait_until
from test_batch_endpoints import figures, form, post
from test_send_batch import rows


def test_the_command_line_the_service_and_a_page_batch_share_the_limit(
        postwick, serve, smtp_server, tls_certs):
    smtp = smtp_server(tls="starttls")
    postwick.write_config(config_text(smtp.port, host="127.0.0.1", max_sends_per_hour=3))
    postwick.env["SSL_CERT_FILE"] = tls_certs.ca

    assert postwick.run("send", "--to", "a@x.test", "--body", "hi").returncode == 0
    server = serve()

    def api_send():
        answer = server.request("POST", "/api/send", body=b"to=b%40x.test&body=hi",
                                headers={"Content-Type": "application/x-www-form-urlencoded"})
        return json.loads(answer.body)

    assert api_send() == {"ok": True, "to": "b@x.test"}
    status, started = post(server, "/api/batches", *form(rows(2)))
    assert status == 200, started
    assert wait_until(lambda: figures(server, started["id"])["state"] != "running", timeout=60)
    batch = figures(server, started["id"])
    assert (batch["state"], batch["sent"]) == ("stopped", 1)
    assert batch["stopped"].startswith("rate limit exceeded: 3 sends/hour")
    assert api_send()["error"].startswith("rate limit exceeded: 3 sends/hour")
    refused = postwick.run("send", "--to", "c@x.test", "--body", "hi")
    assert refused.returncode == 1 and b"rate limit exceeded" in refused.stdout
    assert len(smtp.messages) == 3
