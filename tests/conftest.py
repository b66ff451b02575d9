"""Shared fixtures for the end-to-end tests: the built binary run as a
subprocess with a private HOME. Fixture modules in tests/fixtures/ are loaded
as plugins, so each area can keep its own servers and helpers there."""

import os
import pathlib
import subprocess

import pytest

HERE = pathlib.Path(__file__).parent
pytest_plugins = sorted(
    f"fixtures.{p.stem}" for p in (HERE / "fixtures").glob("*.py") if p.stem != "__init__"
)

BIN = os.environ.get("POSTWICK_BIN") or str(HERE.parent / "build" / "postwick")


class Postwick:
    """Runs the program with HOME set to a private folder."""

    def __init__(self, home: pathlib.Path):
        self.home = home
        self.env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        self.env["HOME"] = str(home)
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=1")

    @property
    def config_path(self) -> pathlib.Path:
        return self.home / ".config/postwick/config.json"

    @property
    def templates_path(self) -> pathlib.Path:
        return self.home / ".config/postwick/templates.json"

    @property
    def sent_path(self) -> pathlib.Path:
        return self.home / ".local/state/postwick/sent.json"

    @property
    def suppressed_path(self) -> pathlib.Path:
        return self.home / ".local/state/postwick/suppressed.json"

    def run(self, *args, input=None, env=None, cwd=None, timeout=120):
        merged = dict(self.env)
        if env:
            for key, value in env.items():
                if value is None:
                    merged.pop(key, None)
                else:
                    merged[key] = value
        return subprocess.run(
            [BIN, *args],
            input=input.encode() if isinstance(input, str) else input,
            capture_output=True,
            env=merged,
            cwd=cwd or self.home,
            timeout=timeout,
        )

    def popen(self, *args, env=None, **kwargs):
        merged = dict(self.env)
        merged.update(env or {})
        return subprocess.Popen([BIN, *args], env=merged, cwd=self.home, **kwargs)

    def write_config(self, text: str):
        self.config_path.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
        self.config_path.write_text(text)


@pytest.fixture
def postwick(tmp_path) -> Postwick:
    home = tmp_path / "home"
    home.mkdir()
    return Postwick(home)
