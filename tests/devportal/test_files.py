"""The portal's downloadable files: byte ranges, gzip and the scripted misbehaviour."""

from __future__ import annotations

import gzip
import http.client
import os
import tempfile
import time
import unittest
import zlib
from pathlib import Path

from test_portal import Portal

SIZE = 100_000
# Past 4 GiB, so that 32-bit offsets would wrap.
BIG_SIZE = 5 * 1024 ** 3 + 123


class FilesTest(unittest.TestCase):
    portal: Portal

    @classmethod
    def setUpClass(cls) -> None:
        cls._folder = tempfile.TemporaryDirectory(prefix="devportal-files-")
        root = Path(cls._folder.name)
        cls.files = root / "files"
        (cls.files / "pkg").mkdir(parents=True)
        cls.data = bytes((i * 7 + i // 251) % 256 for i in range(SIZE))
        (cls.files / "pkg" / "game.bin").write_bytes(cls.data)
        cls.doc = "".join(f"<item id=\"{i}\">游戏</item>\n" for i in range(500)).encode()
        (cls.files / "list.xml").write_bytes(cls.doc)
        (root / "secret.txt").write_text("secret")
        (cls.files / "leak.txt").symlink_to(root / "secret.txt")
        # Sparse: holes cost no disk. The tail is real data.
        with open(cls.files / "big.bin", "wb") as big:
            big.truncate(BIG_SIZE)
            big.seek(BIG_SIZE - 100)
            big.write(bytes(range(100)))
        cls.portal = Portal("--files", str(cls.files))

    @classmethod
    def tearDownClass(cls) -> None:
        code, err = cls.portal.stop()
        cls._folder.cleanup()
        assert code == 0, f"portal exited with {code}: {err}"

    def get(self, target: str, **headers: str):
        return self.portal.request("GET", target, headers={k.replace("_", "-"): v for k, v in headers.items()})

    def test_a_body_cut_short_by_the_client_logs_how_far_it_got(self) -> None:
        import socket

        def entries() -> list:
            return [e for e in self.portal.log_lines() if e["path"] == "/files/big.bin"]

        earlier = len(entries())
        with socket.create_connection((self.portal.host, self.portal.port), timeout=10) as client:
            client.sendall(b"GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            got = 0
            while got < 512 * 1024:
                piece = client.recv(65536)
                self.assertTrue(piece, "the answer ended early")
                got += len(piece)
        deadline = time.monotonic() + 30
        while len(entries()) == earlier:
            self.assertLess(time.monotonic(), deadline, "no log line for the cut answer")
            time.sleep(0.1)
        sent = entries()[-1]["bytes"]
        self.assertGreaterEqual(sent, got - 1024)  # less the head, which is no body
        self.assertLess(sent, BIG_SIZE)

    def test_whole_file_and_head(self) -> None:
        answer = self.get("/files/pkg/game.bin")
        self.assertEqual((answer.status, answer.body, answer.complete), (200, self.data, True))
        self.assertEqual(answer.headers["Accept-Ranges"], "bytes")
        self.assertEqual(answer.headers["Content-Type"], "application/octet-stream")
        head = self.portal.request("HEAD", "/files/pkg/game.bin")
        self.assertEqual((head.status, head.headers["Content-Length"], head.body), (200, str(SIZE), b""))
        self.assertEqual(self.portal.last_entry("/files/pkg/game.bin")["bytes"], 0)

    def test_ranges(self) -> None:
        # (Range header, status, first byte, last byte); None: the whole file.
        cases = [
            ("bytes=1000-", 206, 1000, SIZE - 1),
            ("bytes=10-19", 206, 10, 19),
            ("bytes=99990-200000", 206, 99990, SIZE - 1),
            ("bytes=-10", 206, SIZE - 10, SIZE - 1),
            ("bytes=0-", 206, 0, SIZE - 1),
            ("bytes=100000-", 416, None, None),
            ("bytes=5000000-", 416, None, None),
            ("bytes=-0", 416, None, None),
            ("bytes=0-1,5-6", 200, 0, SIZE - 1),
            ("bytes=9-3", 200, 0, SIZE - 1),
            ("items=0-3", 200, 0, SIZE - 1),
        ]
        for header, status, first, last in cases:
            with self.subTest(header=header):
                answer = self.get("/files/pkg/game.bin", Range=header)
                self.assertEqual(answer.status, status)
                if status == 416:
                    self.assertEqual(answer.headers["Content-Range"], f"bytes */{SIZE}")
                    continue
                self.assertEqual(answer.body, self.data[first:last + 1])
                self.assertEqual(int(answer.headers["Content-Length"]), last - first + 1)
                if status == 206:
                    self.assertEqual(answer.headers["Content-Range"], f"bytes {first}-{last}/{SIZE}")
                else:
                    self.assertIsNone(answer.headers["Content-Range"])
        self.assertEqual(self.portal.last_entry("/files/pkg/game.bin")["headers"]["Range"], "items=0-3")

    def test_offsets_past_4_gib(self) -> None:
        first = BIG_SIZE - 60
        answer = self.get("/files/big.bin", Range=f"bytes={first}-")
        self.assertEqual(answer.status, 206)
        self.assertEqual(answer.headers["Content-Range"], f"bytes {first}-{BIG_SIZE - 1}/{BIG_SIZE}")
        self.assertEqual(answer.body, bytes(range(40, 100)))
        # A huge whole answer that the client cuts short: the length is announced in full.
        connection = http.client.HTTPConnection("127.0.0.1", self.portal.port, timeout=10)
        try:
            connection.request("GET", "/files/big.bin")
            response = connection.getresponse()
            self.assertEqual(int(response.headers["Content-Length"]), BIG_SIZE)
            self.assertEqual(response.read(4096), bytes(4096))
        finally:
            connection.close()

    def test_gzip_only_for_documents_that_accept_it(self) -> None:
        packed = self.get("/files/list.xml", Accept_Encoding="deflate, gzip;q=0.8")
        self.assertEqual((packed.status, packed.headers["Content-Encoding"]), (200, "gzip"))
        self.assertEqual(int(packed.headers["Content-Length"]), len(packed.body))
        self.assertLess(len(packed.body), len(self.doc))
        self.assertEqual(gzip.decompress(packed.body), self.doc)
        cases = [
            ("/files/list.xml", {}),
            ("/files/list.xml", {"Range": "bytes=0-", "Accept_Encoding": "gzip"}),
            ("/files/pkg/game.bin", {"Accept_Encoding": "gzip"}),
        ]
        for target, headers in cases:
            with self.subTest(target=target, headers=headers):
                plain = self.get(target, **headers)
                self.assertIsNone(plain.headers["Content-Encoding"])
                self.assertEqual(plain.body, (self.data if target.endswith(".bin") else self.doc))

    def test_scripted_misbehaviour(self) -> None:
        # (target, request headers, status, Content-Length, body, complete, extra header checks)
        cases = [
            ("/files/pkg/game.bin?ignore_range=1", {"Range": "bytes=500-"}, 200, SIZE, self.data, True, {}),
            ("/files/pkg/game.bin?range_start=0", {"Range": "bytes=500-"}, 206, SIZE - 500, self.data[500:], True,
             {"Content-Range": f"bytes 0-{SIZE - 501}/{SIZE}"}),
            ("/files/pkg/game.bin?cut=1000", {}, 200, SIZE, self.data[:1000], False, {}),
            ("/files/pkg/game.bin?length=200000", {}, 200, 200000, self.data, False, {}),
            ("/files/pkg/game.bin?length=10", {}, 200, 10, self.data[:10], True, {}),
            ("/files/pkg/game.bin?cut=10", {"Range": "bytes=500-"}, 206, SIZE - 500, self.data[500:510], False, {}),
            ("/files/list.xml?cut=10", {}, 200, len(self.doc), self.doc[:10], False, {}),
            ("/files/pkg/game.bin?redirect=2&x=1", {}, 302, None, None, True,
             {"Location": "/files/pkg/game.bin?redirect=1&x=1"}),
            ("/files/pkg/game.bin?redirect=1&redirect_status=301", {}, 301, None, None, True,
             {"Location": "/files/pkg/game.bin?redirect=0&redirect_status=301"}),
            ("/files/pkg/game.bin?location=file:///etc/passwd", {}, 302, None, None, True,
             {"Location": "file:///etc/passwd"}),
            ("/files/pkg/game.bin?redirect=0", {}, 200, SIZE, self.data, True, {}),
            ("/files/pkg/game.bin?cut=x", {}, 400, None, None, True, {}),
            ("/files/pkg/game.bin?rate=0", {}, 400, None, None, True, {}),
            ("/files/pkg/game.bin?redirect=1&redirect_status=200", {}, 400, None, None, True, {}),
        ]
        for target, headers, status, length, body, complete, checks in cases:
            with self.subTest(target=target, headers=headers):
                answer = self.portal.request("GET", target, headers=headers)
                self.assertEqual((answer.status, answer.complete), (status, complete))
                if length is not None:
                    self.assertEqual(int(answer.headers["Content-Length"]), length)
                if body is not None:
                    self.assertEqual(answer.body, body)
                for name, value in checks.items():
                    self.assertEqual(answer.headers[name], value)
        self.assertEqual(self.portal.last_entry("/files/pkg/game.bin")["status"], 400)

    def test_framings_that_hide_a_cut(self) -> None:
        """Bodies whose end the client can only tell by their framing, or not at all."""
        packed = gzip.compress(self.data, mtime=0)
        # (target, request headers, status, body, complete, headers expected (None: absent))
        cases = [
            ("/files/pkg/game.bin?framing=close", {}, 200, self.data, True,
             {"Content-Length": None, "Connection": "close"}),
            ("/files/pkg/game.bin?framing=close&cut=1000", {}, 200, self.data[:1000], True,
             {"Content-Length": None}),
            ("/files/pkg/game.bin?framing=close&cut=50", {"Range": "bytes=100-"}, 206, self.data[100:150], True,
             {"Content-Length": None, "Content-Range": f"bytes 100-{SIZE - 1}/{SIZE}"}),
            ("/files/pkg/game.bin?length=50", {"Range": "bytes=100-"}, 206, self.data[100:150], True,
             {"Content-Length": "50", "Content-Range": f"bytes 100-{SIZE - 1}/{SIZE}"}),
            ("/files/pkg/game.bin?partial=1&length=50", {}, 206, self.data[:50], True,
             {"Content-Length": "50", "Content-Range": f"bytes 0-{SIZE - 1}/{SIZE}"}),
            ("/files/pkg/game.bin?framing=chunked", {}, 200, self.data, True,
             {"Content-Length": None, "Transfer-Encoding": "chunked"}),
            ("/files/pkg/game.bin?framing=chunked&cut=40000", {}, 200, self.data[:40000], False,
             {"Transfer-Encoding": "chunked"}),
            ("/files/pkg/game.bin?coding=gzip", {}, 200, packed, True, {"Content-Encoding": "gzip"}),
            ("/files/pkg/game.bin?coding=gzip&framing=close&cut=500", {}, 200, packed[:500], True,
             {"Content-Encoding": "gzip", "Content-Length": None}),
            ("/files/pkg/game.bin?coding=deflate", {}, 200, zlib.compress(self.data), True,
             {"Content-Encoding": "deflate"}),
            ("/files/pkg/game.bin?coding=br", {}, 400, None, True, {}),
            ("/files/pkg/game.bin?framing=lines", {}, 400, None, True, {}),
        ]
        for target, headers, status, body, complete, checks in cases:
            with self.subTest(target=target, headers=headers):
                answer = self.portal.request("GET", target, headers=headers)
                self.assertEqual((answer.status, answer.complete), (status, complete))
                if body is not None:
                    self.assertEqual(answer.body, body)
                for name, value in checks.items():
                    self.assertEqual(answer.headers[name], value, name)
        self.assertEqual(self.portal.last_entry("/files/pkg/game.bin")["status"], 400)

    def test_drip_is_slow_and_complete(self) -> None:
        started = time.monotonic()
        answer = self.get("/files/pkg/game.bin?rate=200000")
        self.assertGreaterEqual(time.monotonic() - started, 0.4)
        self.assertEqual((answer.status, answer.body), (200, self.data))

    def test_refuses_what_lies_outside(self) -> None:
        for target in ("/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/leak.txt", "/files/pkg",
                       "/files/", "/files/missing.bin"):
            with self.subTest(target=target):
                answer = self.get(target)
                self.assertEqual(answer.status, 404)
                self.assertNotIn(b"secret", answer.body)
        posted = self.portal.request("POST", "/files/pkg/game.bin", b"x")
        self.assertEqual((posted.status, posted.headers["Allow"]), (405, "GET, HEAD"))

    def test_faults_apply_to_streamed_files(self) -> None:
        self.portal.control("fault", {"path": "/files/pkg/game.bin", "truncate": 300})
        cut = self.get("/files/pkg/game.bin", Range="bytes=100-")
        self.assertEqual((cut.status, cut.body, cut.complete), (206, self.data[100:400], False))
        self.assertEqual(self.portal.last_entry("/files/pkg/game.bin")["bytes"], 300)
        whole = self.get("/files/pkg/game.bin")
        self.assertEqual((whole.body, whole.complete), (self.data, True))
        # The offset counts in the answer's own body, a range's included.
        self.portal.control("fault", {"path": "/files/pkg/game.bin", "corrupt": 2})
        flipped = self.get("/files/pkg/game.bin", Range="bytes=100-199")
        expected = bytearray(self.data[100:200])
        expected[2] ^= 0xFF
        self.assertEqual((flipped.status, flipped.body, flipped.complete), (206, bytes(expected), True))


class BigGameFilesTest(unittest.TestCase):
    def test_content_and_seed_files_are_served_by_hash_and_game(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            big = Path(folder) / "big"
            big.mkdir()
            (big / "00112233445566778899aabbccddeeff").write_bytes(b"content")
            (big / "7.seed.xml").write_bytes(b"<seed/>")
            portal = Portal("--files", folder)
            try:
                api = "/servers/api/api/game/DownBigGame.aspx"
                part = portal.request("GET", api + "?id=7&hash=00112233445566778899AABBCCDDEEFF&isseed=0",
                                      headers={"Range": "bytes=2-"})
                self.assertEqual((part.status, part.body), (206, b"ntent"))
                seed = portal.request("GET", api + "?id=7&hash=&isseed=1")
                self.assertEqual((seed.status, seed.body), (200, b"<seed/>"))
                for query in ("?id=7&hash=../x&isseed=0", "?id=../7&isseed=1"):
                    self.assertEqual(portal.request("GET", api + query).status, 400)
                missing = portal.request("GET", api + "?id=7&hash=ffffffffffffffffffffffffffffffff&isseed=0")
                self.assertEqual(missing.status, 404)
            finally:
                portal.stop()


class FilesOptionTest(unittest.TestCase):
    def test_refuses_missing_files_folder(self) -> None:
        import subprocess
        from test_portal import PORTAL, PYTHON, START_TIMEOUT_S
        done = subprocess.run([PYTHON, str(PORTAL), "--files", "/nonexistent/devportal-files"],
                              capture_output=True, text=True, timeout=START_TIMEOUT_S)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("files folder", done.stderr)

    def test_without_option_nothing_is_served_there(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(Path(folder) / "static" / "files")
            (Path(folder) / "static" / "files" / "a.txt").write_text("static")
            portal = Portal("--static", str(Path(folder) / "static"))
            try:
                answer = portal.request("GET", "/files/a.txt", headers={"Range": "bytes=1-"})
                # The static pages answer, whole and without ranges.
                self.assertEqual((answer.status, answer.body), (200, b"static"))
            finally:
                portal.stop()


if __name__ == "__main__":
    unittest.main()
