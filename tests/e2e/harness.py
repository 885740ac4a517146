"""Drives real processes for end-to-end tests: the local portal and the programs.

Each test gets a throw-away folder with its own ZENLA_HOME, a deploy.ini whose server
addresses all point at the local portal, a request log and the program's state dump.
"""
from __future__ import annotations

import json
import os
import re
import signal
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path
from typing import Any, Callable, Optional

SOURCE_DIR = Path(os.environ.get("ZENLA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BIN_DIR = Path(os.environ.get("ZENLA_BIN_DIR", SOURCE_DIR / "build" / "default" / "bin"))
PYTHON = "/usr/bin/python3"


def wait_for(predicate: Callable[[], Any], timeout: float, what: str) -> Any:
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.1)


class Portal:
    """The local portal on a free loopback port; files, when given, are served under /files/.
    `bases` holds the base address of each server kind (deploy.ini's [Servers] keys), each
    under its own path as each has its own host in a deployment; `base` is the root, where
    the portal's own test pages are."""

    def __init__(self, folder: Path, files: Optional[Path] = None) -> None:
        self.log_file = folder / "portal-requests.jsonl"
        port_file = folder / "portal.port"
        self.process = subprocess.Popen(
            [PYTHON, str(SOURCE_DIR / "devportal" / "portal.py"), "--port", "0",
             "--port-file", str(port_file), "--log", str(self.log_file),
             *(["--files", str(files)] if files is not None else [])],
            stdout=subprocess.DEVNULL)
        self.port = int(wait_for(lambda: port_file.exists() and port_file.read_text().strip(),
                                 15, "the portal to listen"))
        self.base = f"http://127.0.0.1:{self.port}/"
        with urllib.request.urlopen(self.base + "_control/servers", timeout=10) as answer:
            self.bases: dict[str, str] = json.loads(answer.read())

    def path(self, kind: str, path: str) -> str:
        """The path of a request to a server kind, as the request log shows it."""
        return urllib.parse.urlsplit(self.bases[kind]).path + path

    def requests(self) -> list[dict[str, Any]]:
        """The requests of the programs; the tests' own control requests are left out."""
        if not self.log_file.exists():
            return []
        entries = [json.loads(line) for line in self.log_file.read_text().splitlines() if line.strip()]
        return [entry for entry in entries if not entry["path"].startswith("/_control/")]

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(10)


class Sandbox:
    """A throw-away home for one run of the programs against the portal."""

    def __init__(self) -> None:
        self._temp = tempfile.TemporaryDirectory(prefix="zenla-e2e-")
        self.folder = Path(self._temp.name)
        self.portal = Portal(self.folder)
        self.home = self.folder / "home"
        self.state_file = self.folder / "state.json"
        self.log_file = self.folder / "zenla.log"
        self.deploy_file = self.folder / "deploy.ini"
        shipped = (BIN_DIR / "deploy.ini").read_text(encoding="utf-8")
        self.deploy_file.write_text(
            re.sub(r"^(\w+)=https?://[^/]+/$", lambda m: f"{m.group(1)}={self.portal.bases[m.group(1)]}", shipped,
                   flags=re.MULTILINE), encoding="utf-8")
        self.processes: list[subprocess.Popen[bytes]] = []
        # Set by a test before it starts a program: more variables for the programs it starts.
        self.extra_env: dict[str, str] = {}

    def environment(self) -> dict[str, str]:
        env = dict(os.environ)
        env.update(ZENLA_HOME=str(self.home), ZENLA_DEPLOY=str(self.deploy_file),
                   ZENLA_TEST_STATE=str(self.state_file), ZENLA_LOG=str(self.log_file))
        env.update(self.extra_env)
        return env

    def start(self, program: str, *args: str) -> subprocess.Popen[bytes]:
        process = subprocess.Popen([str(BIN_DIR / program), *args], env=self.environment(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def state(self) -> dict[str, Any]:
        try:
            return json.loads(self.state_file.read_text(encoding="utf-8"))
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def wait_state(self, key: str, timeout: float = 60) -> Any:
        return wait_for(lambda: self.state().get(key), timeout, f"state '{key}'")

    def log_text(self) -> str:
        return self.log_file.read_text(encoding="utf-8", errors="replace") if self.log_file.exists() else ""

    def write_options(self, elements: str) -> None:
        """Zenla.xml as an earlier run left it, with these elements inside <Options>."""
        config = self.home / "config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "Zenla.xml").write_text(
            f'<?xml version="1.0" encoding="utf-8"?>\n<Options Ver="4000">{elements}</Options>\n', encoding="utf-8")

    def cache_url_list(self) -> None:
        """The portal's URL list as an earlier run cached it: links are checked from the start."""
        data = self.home / "data"
        data.mkdir(parents=True, exist_ok=True)
        with urllib.request.urlopen(self.portal.bases["Api"] + "api/game/Handler.ashx?fun=GetUrlList&version=0"
                                    "&clientver=4000", timeout=10) as answer:
            (data / "UrlList.xml").write_bytes(answer.read())

    def record_opened(self) -> Path:
        """The desktop's opener (xdg-open) becomes a stand-in that writes down each argument
        it is given, a line each, in the returned file."""
        opened = self.folder / "opened.txt"
        tools = self.folder / "tools"
        tools.mkdir(exist_ok=True)
        opener = tools / "xdg-open"
        opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{opened}'\n")
        opener.chmod(0o755)
        self.extra_env["PATH"] = f"{tools}:{os.environ['PATH']}"
        return opened

    def close(self) -> None:
        for process in self.processes:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.portal.stop()
        self._temp.cleanup()


def stop_process(process: subprocess.Popen[bytes], timeout: float = 15) -> Optional[int]:
    process.send_signal(signal.SIGTERM)
    return process.wait(timeout)


class HostParent:
    """vantor_test_parent: a window that starts the game host Vantor inside it over a
    private record channel. Every record and event it sees is one JSON object per line in
    its log; commands go to its standard input (see tests/support/qt/VantorTestParent.cpp)."""

    def __init__(self, sandbox: Sandbox, url: str, *args: str) -> None:
        self.log_file = sandbox.folder / f"host-parent-{len(sandbox.processes)}.jsonl"
        self.process = subprocess.Popen(
            [str(BIN_DIR / "vantor_test_parent"), "--url", url, "--log", str(self.log_file), *args],
            env=sandbox.environment(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        sandbox.processes.append(self.process)

    def send(self, line: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(line.encode("utf-8") + b"\n")
        self.process.stdin.flush()

    def events(self) -> list[dict[str, Any]]:
        if not self.log_file.exists():
            return []
        return [json.loads(line) for line in self.log_file.read_text(encoding="utf-8").splitlines()
                if line.strip()]

    def records(self, record_id: Optional[int] = None) -> list[dict[str, Any]]:
        return [e for e in self.events()
                if e["event"] == "record" and (record_id is None or e["id"] == record_id)]

    def web_calls(self, cmd_id: Optional[int] = None) -> list[dict[str, Any]]:
        return [r for r in self.records(202) if cmd_id is None or r["cmdId"] == cmd_id]

    def wait_event(self, predicate: Callable[[dict[str, Any]], bool], timeout: float = 30,
                   what: str = "an event") -> dict[str, Any]:
        def found() -> Optional[dict[str, Any]]:
            return next((e for e in self.events() if predicate(e)), None)
        return wait_for(found, timeout, what)

    def wait_web_call(self, cmd_id: int, timeout: float = 30) -> dict[str, Any]:
        return self.wait_event(lambda e: e["event"] == "record" and e["id"] == 202 and e["cmdId"] == cmd_id,
                               timeout, f"web call {cmd_id}")

    def started(self) -> dict[str, Any]:
        return self.wait_event(lambda e: e["event"] in ("started", "start-failed"), 30, "the host to start")

    def ping(self, timeout: float = 10) -> None:
        count = len([e for e in self.events() if e["event"] == "pong"])
        self.send("ping")
        wait_for(lambda: len([e for e in self.events() if e["event"] == "pong"]) > count, timeout, "pong")


def set_subreaper(on: bool) -> None:
    """While on, orphaned grandchildren (a game host whose parent was killed) are re-parented
    to this process, so their exit status can be collected with os.waitpid."""
    import ctypes
    pr_set_child_subreaper = 36
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_child_subreaper, 1 if on else 0, 0, 0, 0)
