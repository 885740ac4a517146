"""The local portal, run as a real process and spoken to over real sockets."""

from __future__ import annotations

import http.client
import json
import os
import re
import select
import signal
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from email.message import Message
from pathlib import Path
from typing import Any

DEVPORTAL = Path(__file__).resolve().parents[2] / "devportal"
PORTAL = DEVPORTAL / "portal.py"
HOME_PAGE = DEVPORTAL / "static" / "index.html"
PYTHON = "/usr/bin/python3"
START_TIMEOUT_S = 10


@dataclass
class Answer:
    status: int
    headers: Message
    body: bytes
    complete: bool      # False when the connection ended before Content-Length bytes


class Portal:
    """One portal process in its own temporary folder."""

    def __init__(self, *args: str) -> None:
        self._dir = tempfile.TemporaryDirectory(prefix="devportal-test-")
        self.folder = Path(self._dir.name)
        self.port_file = self.folder / "port"
        self.log_file = self.folder / "requests.jsonl"
        self.process = subprocess.Popen(
            [PYTHON, str(PORTAL), "--port", "0", "--port-file", str(self.port_file),
             "--log", str(self.log_file), *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT_S)
        self.first_line = self.process.stdout.readline() if ready else ""
        if not self.first_line:
            self.process.kill()
            _, err = self.process.communicate()
            self._dir.cleanup()
            raise AssertionError(f"portal did not start: {err}")
        self.port = int(self.port_file.read_text())
        self.host = re.search(r"//(.*):\d+/", self.first_line).group(1)

    def stop(self, signum: int = signal.SIGTERM) -> tuple[int, str]:
        """Stops the portal with `signum`; returns its exit status and stderr."""
        if self.process.poll() is None:
            self.process.send_signal(signum)
        try:
            _, err = self.process.communicate(timeout=START_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, err = self.process.communicate()
        self._dir.cleanup()
        return self.process.returncode, err

    def request(self, method: str, target: str, body: bytes | None = None,
                headers: dict[str, str] | None = None) -> Answer:
        # A raw target: http.client sends it as given, so ".." and %2e%2e reach the server.
        connection = http.client.HTTPConnection(self.host, self.port, timeout=10)
        try:
            connection.request(method, target, body=body, headers=headers or {})
            response = connection.getresponse()
            try:
                data, complete = response.read(), True
            except http.client.IncompleteRead as cut:
                data, complete = cut.partial, False
            return Answer(response.status, response.headers, data, complete)
        finally:
            connection.close()

    def control(self, name: str, payload: Any = None) -> Answer:
        if payload is None:
            return self.request("GET" if name == "log" else "POST", f"/_control/{name}")
        return self.request("POST", f"/_control/{name}", json.dumps(payload).encode())

    def log_lines(self) -> list[dict[str, Any]]:
        return [json.loads(line) for line in self.log_file.read_text(encoding="utf-8").splitlines()]

    def last_entry(self, path: str) -> dict[str, Any]:
        return [entry for entry in self.log_lines() if entry["path"] == path][-1]


class ServingTest(unittest.TestCase):
    portal: Portal

    @classmethod
    def setUpClass(cls) -> None:
        cls.portal = Portal()

    @classmethod
    def tearDownClass(cls) -> None:
        code, err = cls.portal.stop()
        assert code == 0, f"portal exited with {code}: {err}"

    def setUp(self) -> None:
        self.assertEqual(self.portal.control("reset").status, 200)

    def test_announces_its_address(self) -> None:
        self.assertEqual(self.portal.first_line,
                         f"devportal: listening on http://127.0.0.1:{self.portal.port}/\n")
        self.assertEqual(self.portal.port_file.read_text().strip(), str(self.portal.port))

    def test_serves_home_page(self) -> None:
        page = HOME_PAGE.read_bytes()
        for target in ("/", "/index.html"):
            with self.subTest(target=target):
                answer = self.portal.request("GET", target)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.headers["Content-Type"], "text/html; charset=utf-8")
                self.assertEqual(int(answer.headers["Content-Length"]), len(page))
                self.assertEqual(answer.body, page)
        text = page.decode("utf-8")
        self.assertIn("<title>Zenla游戏 游戏中心</title>", text)
        self.assertGreaterEqual(text.count('class="tile"'), 3)
        # Everything is inline: no address with a scheme or "//", no @import.
        self.assertIsNone(re.search(r"(src|href|action)\s*=\s*[\"']?\s*(\w+:|//)|url\(|@import", text))

        head = self.portal.request("HEAD", "/")
        self.assertEqual((head.status, head.headers["Content-Length"], head.body), (200, str(len(page)), b""))

    def test_answers(self) -> None:
        cases = [
            ("GET", "/missing.html", 404, None),
            ("POST", "/index.html", 405, "GET, HEAD"),
            ("GET", "/_control/fault", 405, "POST"),
            ("POST", "/_control/log", 405, "GET"),
            ("GET", "/_control/unknown", 404, None),
        ]
        for method, target, status, allow in cases:
            with self.subTest(method=method, target=target):
                answer = self.portal.request(method, target, b"" if method == "POST" else None)
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.headers["Allow"], allow)
                self.assertEqual(int(answer.headers["Content-Length"]), len(answer.body))

    def test_refuses_paths_outside_static_folder(self) -> None:
        # portal.py and server.py sit right beside the static folder, so any of these
        # reaching the file system would answer with their source.
        for target in ("/../portal.py", "/%2e%2e/portal.py", "/%2E%2E/server.py", "/..%2fportal.py",
                       "/%2e%2e%2fportal.py", "/sub/../../portal.py", "/./../portal.py"):
            with self.subTest(target=target):
                answer = self.portal.request("GET", target)
                self.assertEqual(answer.status, 404)
                self.assertNotIn(b"import", answer.body)

    def test_logs_each_request(self) -> None:
        target = "/index.html?a=1&a=2&empty=&name=%E6%B8%B8%E6%88%8F"
        headers = {"User-Agent": "ZenlaTest/1.0", "Range": "bytes=0-9", "Cookie": "session=topsecret"}
        answer = self.portal.request("GET", target, headers=headers)
        # The entry must be there as soon as the answer is complete, without waiting.
        entry = self.portal.last_entry("/index.html")
        self.assertEqual(
            {key: entry[key] for key in ("method", "target", "path", "query", "headers", "status", "bytes")},
            {"method": "GET", "target": target, "path": "/index.html",
             "query": {"a": ["1", "2"], "empty": [""], "name": ["游戏"]},
             "headers": {"User-Agent": "ZenlaTest/1.0", "Range": "bytes=0-9"},
             "status": 200, "bytes": len(answer.body)})
        self.assertEqual(entry["client"]["host"], "127.0.0.1")
        self.assertIsNone(entry["fault"])
        self.assertRegex(entry["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

        self.portal.request("POST", "/api/upload?x=1", b"secret-body-3c1f", {"Cookie": "session=topsecret"})
        posted = self.portal.last_entry("/api/upload")
        self.assertEqual((posted["method"], posted["status"], posted["query"]), ("POST", 405, {"x": ["1"]}))
        logged = self.portal.log_file.read_text(encoding="utf-8")
        self.assertNotIn("secret-body-3c1f", logged)
        self.assertNotIn("topsecret", logged)

        # The control endpoint returns the same entries as the file, in the same order.
        from_file = self.portal.log_lines()
        from_control = json.loads(self.portal.control("log").body)
        self.assertEqual(from_control[:len(from_file)], from_file)

    def test_fault_is_answered_then_used_up(self) -> None:
        page = HOME_PAGE.read_bytes()
        # (name, fault without path, path, check of the faulted answer)
        cases = [
            ("status", {"status": 500}, "/index.html",
             lambda a: self.assertEqual((a.status, a.complete), (500, True))),
            ("status and body", {"status": 403, "body": "<err>拒绝</err>"}, "/index.html",
             lambda a: self.assertEqual((a.status, a.body), (403, "<err>拒绝</err>".encode()))),
            ("body on a path without a route", {"body": "ok=1"}, "/api/check.aspx",
             lambda a: self.assertEqual((a.status, a.body), (200, b"ok=1"))),
            ("truncate", {"truncate": 100}, "/index.html",
             lambda a: self.assertEqual(
                 (a.status, a.headers["Content-Length"], a.body, a.complete),
                 (200, str(len(page)), page[:100], False))),
            ("truncate to nothing", {"truncate": 0}, "/index.html",
             lambda a: self.assertEqual((a.body, a.complete), (b"", False))),
            ("corrupt one byte", {"corrupt": 5}, "/index.html",
             lambda a: self.assertEqual(
                 (a.body, a.complete), (page[:5] + bytes([page[5] ^ 0xFF]) + page[6:], True))),
        ]
        for name, fault, path, check in cases:
            with self.subTest(name):
                posted = self.portal.control("fault", {"path": path, **fault})
                self.assertEqual(posted.status, 200, posted.body)
                check(self.portal.request("GET", path + "?ignored=1"))
                self.assertEqual(self.portal.last_entry(path)["fault"]["path"], path)
                normal = self.portal.request("GET", path)
                self.assertIsNone(self.portal.last_entry(path)["fault"])
                self.assertTrue(normal.complete)
                self.assertEqual(normal.status, 200 if path == "/index.html" else 404)

    def test_delay_fault(self) -> None:
        page = HOME_PAGE.read_bytes()
        self.portal.control("fault", {"path": "/index.html", "delay_ms": 300})
        started = time.monotonic()
        delayed = self.portal.request("GET", "/index.html")
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual((delayed.status, delayed.body), (200, page))
        self.assertEqual(self.portal.last_entry("/index.html")["fault"]["delay_ms"], 300)
        self.assertEqual(self.portal.request("GET", "/index.html").body, page)
        self.assertIsNone(self.portal.last_entry("/index.html")["fault"])

    def test_fault_uses_and_order(self) -> None:
        # times=2 answers twice; faults for one path run in the order posted; -1 lasts until reset.
        self.portal.control("fault", {"path": "/index.html", "status": 503, "times": 2})
        self.portal.control("fault", {"path": "/index.html", "status": 502})
        statuses = [self.portal.request("GET", "/index.html").status for _ in range(4)]
        self.assertEqual(statuses, [503, 503, 502, 200])

        self.portal.control("fault", {"path": "/index.html", "status": 500, "times": -1})
        statuses = [self.portal.request("GET", "/index.html").status for _ in range(3)]
        self.assertEqual(statuses, [500, 500, 500])
        self.assertEqual(self.portal.control("reset").status, 200)
        self.assertEqual(self.portal.request("GET", "/index.html").status, 200)

    def test_refuses_bad_faults(self) -> None:
        cases = [
            (b"not json", "JSON"),
            (b"[]", "object"),
            (b'{"status": 500}', "path"),
            (b'{"path": "x"}', "path"),
            (b'{"path": "/x?y=1"}', "query"),
            (b'{"path": "/x", "status": "500"}', "status"),
            (b'{"path": "/x", "status": 99}', "status"),
            (b'{"path": "/x", "truncate": -1}', "truncate"),
            (b'{"path": "/x", "truncate": true}', "truncate"),
            (b'{"path": "/x", "times": 0}', "times"),
            (b'{"path": "/x", "delay": 300}', "delay"),
            (b'{"path": "/x", "body": 5}', "body"),
            (b'{"path": "/_control/log", "status": 500}', "control"),
            (b'{"path": "/_control/%72eset", "status": 500}', "control"),
        ]
        for body, mentioned in cases:
            with self.subTest(body=body):
                answer = self.portal.request("POST", "/_control/fault", body)
                self.assertEqual(answer.status, 400)
                reply = json.loads(answer.body)
                self.assertFalse(reply["ok"])
                self.assertIn(mentioned, reply["error"])
        # None of them was queued: /x is an ordinary missing file and control still works.
        self.assertEqual(self.portal.request("GET", "/x").status, 404)
        self.assertIsNone(self.portal.last_entry("/x")["fault"])
        self.assertEqual(self.portal.control("log").status, 200)

    def test_keeps_connection_alive(self) -> None:
        # Clients reuse connections; each answer must be delimited so the next one parses.
        connection = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=10)
        try:
            for target, status in (("/", 200), ("/missing", 404), ("/index.html", 200)):
                connection.request("GET", target)
                response = connection.getresponse()
                self.assertEqual((response.status, len(response.read())),
                                 (status, int(response.headers["Content-Length"])))
        finally:
            connection.close()
        ports = {entry["client"]["port"] for entry in self.portal.log_lines()[-3:]}
        self.assertEqual(len(ports), 1)


class CommandLineTest(unittest.TestCase):
    def test_refuses_non_loopback_host(self) -> None:
        for host in ("0.0.0.0", "::", "192.0.2.1", "::ffff:192.0.2.1"):
            with self.subTest(host=host), tempfile.TemporaryDirectory() as folder:
                port_file = Path(folder) / "port"
                done = subprocess.run([PYTHON, str(PORTAL), "--host", host, "--port-file", str(port_file)],
                                      capture_output=True, text=True, timeout=START_TIMEOUT_S)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("loopback", done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertFalse(port_file.exists())

    def test_listens_on_loopback_and_stops_on_signal(self) -> None:
        for host, signum in (("127.0.0.2", signal.SIGTERM), ("localhost", signal.SIGINT)):
            with self.subTest(host=host):
                portal = Portal("--host", host)
                try:
                    self.assertIn(portal.host, ("127.0.0.2", "127.0.0.1", "[::1]"))
                    self.assertEqual(portal.request("GET", "/").status, 200)
                finally:
                    code, err = portal.stop(signum)
                self.assertEqual((code, err), (0, ""))

    def test_static_folder_option_keeps_links_inside(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            (root / "secret.txt").write_text("secret")
            pages = root / "pages"
            (pages / "sub").mkdir(parents=True)
            (pages / "sub" / "index.html").write_text("<p>sub</p>")
            (pages / "game.swf").write_bytes(b"FWS")
            (pages / "leak.txt").symlink_to(root / "secret.txt")
            (pages / "up").symlink_to(root)
            portal = Portal("--static", str(pages))
            try:
                cases = [
                    ("/sub/", 200, "text/html; charset=utf-8", b"<p>sub</p>"),
                    ("/game.swf", 200, "application/x-shockwave-flash", b"FWS"),
                    ("/leak.txt", 404, None, None),
                    ("/up/secret.txt", 404, None, None),
                    ("/index.html", 404, None, None),
                ]
                for target, status, content_type, body in cases:
                    with self.subTest(target=target):
                        answer = portal.request("GET", target)
                        self.assertEqual(answer.status, status)
                        if content_type is not None:
                            self.assertEqual((answer.headers["Content-Type"], answer.body), (content_type, body))
                        self.assertNotIn(b"secret", answer.body)
            finally:
                portal.stop()

    def test_refuses_missing_static_folder(self) -> None:
        done = subprocess.run([PYTHON, str(PORTAL), "--static", "/nonexistent/devportal-pages"],
                              capture_output=True, text=True, timeout=START_TIMEOUT_S)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("static folder", done.stderr)


if __name__ == "__main__":
    unittest.main()
