#!/usr/bin/python3
"""The demo: a real send to a capture SMTP server on loopback.

Starts an SMTP server on 127.0.0.1 that keeps what it receives, points a
temporary HOME's configuration at it, sends a sample file with a plain and an
HTML body, and shows postwick's summary, the message as the server received
it, and the history. Everything it made is removed at the end."""

import email
import email.policy
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Capture:
    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope)
        return "250 Message accepted for delivery"


def accept_demo_login(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.password == b"demo-password"
    return AuthResult(success=ok)


def main():
    binary = pathlib.Path(sys.argv[1]).resolve()
    workdir = pathlib.Path(tempfile.mkdtemp(prefix="postwick-demo-"))
    capture = Capture()
    controller = Controller(
        capture, hostname="127.0.0.1", port=0,
        authenticator=accept_demo_login, auth_require_tls=False,
    )
    controller.start()
    try:
        port = controller.server.sockets[0].getsockname()[1]
        home = workdir / "home"
        (home / ".config/postwick").mkdir(parents=True)
        config = {
            "host": "localhost", "port": port, "user": "demo", "password": "demo-password",
            "from": "demo@postwick.example", "sender_name": "Postwick Demo",
            "auth_type": "PLAIN", "api_key": "", "from_domain": "", "relay_host": "",
            "webhook_url": "", "max_sends_per_hour": 0, "max_attachment_size": 0,
        }
        (home / ".config/postwick/config.json").write_text(json.dumps(config, indent=2))
        sample = workdir / "report.txt"
        sample.write_text("Quarterly figures\n=================\nRevenue: up.\n")

        env = {"HOME": str(home), "PATH": "/usr/bin:/bin"}
        print(f"$ postwick send --to ann@example.com --subject 'Quarterly report' --file {sample.name} ...")
        send = subprocess.run(
            [binary, "send", "--to", "ann@example.com", "--subject", "Quarterly report",
             "--body", "Hello Ann,\nthe report is attached.",
             "--html-body", "<html><body><p>Hello Ann,<br>the report is attached.</p></body></html>",
             "--file", str(sample)],
            env=env, cwd=workdir, capture_output=True, text=True)
        print(send.stdout, end="")
        if send.returncode != 0:
            print(send.stderr, end="", file=sys.stderr)
            return send.returncode

        print(f"\n--- what the SMTP server on 127.0.0.1:{port} received")
        for envelope in capture.messages:
            print(f"MAIL FROM: {envelope.mail_from}")
            print(f"RCPT TO:   {', '.join(envelope.rcpt_tos)}")
            message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
            for name in ("From", "To", "Subject", "Date", "Message-ID", "Content-Type"):
                print(f"{name}: {message[name]}")
            for part in message.walk():
                if part.is_multipart():
                    continue
                filename = part.get_filename()
                label = f"attachment {filename}" if filename else part.get_content_type()
                print(f"  part: {label} ({len(part.get_payload(decode=True))} bytes)")

        print("\n$ postwick sent --opens")
        history = subprocess.run([binary, "sent", "--opens"], env=env, capture_output=True, text=True)
        print(history.stdout, end="")
        return history.returncode
    finally:
        controller.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
