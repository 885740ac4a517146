"""DownloadInfo in the main program's frame, driven through frame_test_program (the frame
alone in a window, tests/support/qt/FrameTestProgram.cpp): nothing reaches a page before it
said ReadyNotify(true), then the exact values; a page without the function, or whose
function throws, changes nothing; after a navigation nothing until the new page is ready."""
import json
import subprocess
import time
import unittest
from typing import Any

from harness import BIN_DIR, Sandbox, wait_for


class FrameDownloadInfoTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.log = self.sandbox.folder / "frame.jsonl"
        self.page = self.sandbox.portal.bases["Portal"] + "minihome/GamePage.aspx"
        self.program = subprocess.Popen(
            [str(BIN_DIR / "frame_test_program"), "--log", str(self.log),
             "--origin", f"http://127.0.0.1:{self.sandbox.portal.port}"],
            env=self.sandbox.environment(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.sandbox.processes.append(self.program)
        assert self.program.stdin is not None
        self.addCleanup(self.program.stdin.close)

    def send(self, line: str) -> None:
        assert self.program.stdin is not None
        self.program.stdin.write(line.encode() + b"\n")
        self.program.stdin.flush()

    def events(self, kind: str) -> list[dict[str, Any]]:
        if not self.log.exists():
            return []
        return [e for e in map(json.loads, self.log.read_text().splitlines()) if e["event"] == kind]

    def ready(self) -> bool:
        count = len(self.events("pong"))
        self.send("ping")
        wait_for(lambda: len(self.events("pong")) > count, 10, "pong")
        return self.events("pong")[-1]["ready"]

    def reports(self) -> list[tuple[str, str, str, str]]:
        return [(e["query"]["id"][0], e["query"]["code"][0], e["query"]["rate"][0], e["query"]["percent"][0])
                for e in self.sandbox.portal.requests()
                if e["path"] == "/e2e/report" and e["query"].get("page") == ["downloadinfo"]]

    def open(self, query: str) -> None:
        count = len(self.events("loaded"))
        self.send(f"navigate {self.page}?{query}")
        wait_for(lambda: len(self.events("loaded")) > count, 30, f"the page {query}")

    def test_downloadinfo_follows_the_ready_page(self) -> None:
        self.open("id=1001&ready=4000")
        self.send("downloadinfo 1 5 10")
        time.sleep(1)
        self.assertFalse(self.ready())
        wait_for(self.ready, 30, "ReadyNotify(true)")
        self.send("downloadinfo 1 1234.5 12.25")
        self.send("downloadinfo 2 0 100")
        wait_for(lambda: len(self.reports()) >= 2, 30, "two reports")
        self.assertEqual(self.reports(), [("1001", "1", "1234.5", "12.25"), ("1001", "2", "0", "100")])

        for kind in ("missing", "throw"):
            self.open(f"id=1001&downloadinfo={kind}")
            wait_for(self.ready, 30, "ReadyNotify(true)")
            self.send("downloadinfo 3 0 0")
        # After a navigation: nothing until the new page is ready.
        self.open("id=1002&ready=4000")
        self.send("downloadinfo 6 0 0")
        time.sleep(1)
        self.assertFalse(self.ready())
        wait_for(self.ready, 30, "ReadyNotify(true)")
        self.send("downloadinfo 7 1 2")
        wait_for(lambda: len(self.reports()) >= 3, 30, "the third report")
        time.sleep(0.5)
        self.assertEqual(self.reports()[2:], [("1002", "7", "1", "2")])


if __name__ == "__main__":
    unittest.main()
