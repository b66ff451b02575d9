"""A minimal, fast SMTP sink for the benchmark: accepts any AUTH and any
envelope, reads DATA in large blocks and throws it away, so that the time
measured is the client's, not a Python parser's. It offers PIPELINING (it
answers each command in turn, whatever has arrived after it) and, when
started with chunking=True, CHUNKING (BDAT)."""

import socket
import threading

TERMINATOR = b"\r\n.\r\n"


def _converse(conn, chunking=False):
    conn.sendall(b"220 sink ESMTP\r\n")
    buffer = b""
    while True:
        while b"\r\n" not in buffer:
            chunk = conn.recv(65536)
            if not chunk:
                return
            buffer += chunk
        line, buffer = buffer.split(b"\r\n", 1)
        word = line.split(b" ", 1)[0].upper()
        if word == b"EHLO":
            conn.sendall(b"250-sink\r\n250-8BITMIME\r\n250-PIPELINING\r\n"
                         + (b"250-CHUNKING\r\n" if chunking else b"")
                         + b"250 AUTH PLAIN LOGIN\r\n")
        elif word == b"BDAT" and chunking:
            size = int(line.split()[1])
            while len(buffer) < size:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    return
                buffer += chunk
            buffer = buffer[size:]
            conn.sendall(b"250 queued\r\n")
        elif word == b"AUTH":
            conn.sendall(b"235 ok\r\n")
        elif word == b"DATA":
            conn.sendall(b"354 go\r\n")
            # The CR LF before the data lets an empty message end at once.
            window = b"\r\n" + buffer
            while TERMINATOR not in window:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    return
                window = window[-4:] + chunk
            buffer = window.split(TERMINATOR, 1)[1]
            conn.sendall(b"250 queued\r\n")
        elif word == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            return
        else:
            conn.sendall(b"250 ok\r\n")


def start(host="127.0.0.1", chunking=False):
    """Serves on a free port in a background thread; returns the port."""
    listener = socket.create_server((host, 0))

    def serve():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=lambda c=conn: (_converse(c, chunking), c.close()),
                             daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]
