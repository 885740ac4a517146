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
    """The local portal on a free loopback port."""

    def __init__(self, folder: Path) -> None:
        self.log_file = folder / "portal-requests.jsonl"
        port_file = folder / "portal.port"
        self.process = subprocess.Popen(
            [PYTHON, str(SOURCE_DIR / "devportal" / "portal.py"), "--port", "0",
             "--port-file", str(port_file), "--log", str(self.log_file)],
            stdout=subprocess.DEVNULL)
        self.port = int(wait_for(lambda: port_file.exists() and port_file.read_text().strip(),
                                 15, "the portal to listen"))
        self.base = f"http://127.0.0.1:{self.port}/"

    def requests(self) -> list[dict[str, Any]]:
        if not self.log_file.exists():
            return []
        return [json.loads(line) for line in self.log_file.read_text().splitlines() if line.strip()]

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
            re.sub(r"^(\w+)=https?://[^/]+/", lambda m: f"{m.group(1)}={self.portal.base}", shipped,
                   flags=re.MULTILINE), encoding="utf-8")
        self.processes: list[subprocess.Popen[bytes]] = []

    def environment(self) -> dict[str, str]:
        env = dict(os.environ)
        env.update(ZENLA_HOME=str(self.home), ZENLA_DEPLOY=str(self.deploy_file),
                   ZENLA_TEST_STATE=str(self.state_file), ZENLA_LOG=str(self.log_file))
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
