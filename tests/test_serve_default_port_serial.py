"""serve on its default port, 5090 (serial: the port is fixed)."""

import pytest

from fixtures.server import start_server, stop_server


@pytest.mark.parametrize("args", [[], ["--port"], ["--port", "0"], ["--port", "-3"],
                                  ["--port", "abc"]])
def test_default_port_is_5090(postwick, args):
    server = start_server(postwick, *args, port=5090)
    try:
        assert server.banner == "📬 Postwick running on http://127.0.0.1:5090\nPress Ctrl+C to stop\n".encode()
        assert server.request("GET", "/").status == 200
        assert server.request("GET", "/", host="::1").status == 200
    finally:
        stop_server(server)
