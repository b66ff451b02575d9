"""A TCP proxy on loopback that delays every byte by a fixed time in each
direction, so that a local SMTP sink answers as if it were across a link
with twice that round trip. Bytes keep their order; nothing is throttled,
only delayed."""

import queue
import socket
import threading
import time


def _pump(source, target, delay):
    """Reads from `source` and writes each piece to `target` `delay` seconds
    after it arrived; a closed source closes the target's sending side."""
    pending = queue.Queue()

    def send():
        while True:
            due, data = pending.get()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if data is None:
                    target.shutdown(socket.SHUT_WR)
                    return
                target.sendall(data)
            except OSError:
                return

    threading.Thread(target=send, daemon=True).start()
    while True:
        try:
            data = source.recv(1 << 20)
        except OSError:
            data = b""
        pending.put((time.monotonic() + delay, data or None))
        if not data:
            return


def start(target_port, delay, host="127.0.0.1"):
    """Proxies a free port to `target_port`, adding `delay` seconds each way;
    returns the port."""
    listener = socket.create_server((host, 0))

    def serve():
        while True:
            client, _ = listener.accept()
            server = socket.create_connection((host, target_port))
            for sock in (client, server):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=_pump, args=(client, server, delay), daemon=True).start()
            threading.Thread(target=_pump, args=(server, client, delay), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]
