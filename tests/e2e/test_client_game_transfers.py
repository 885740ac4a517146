"""Client-game downloads under the transfer manager's real conditions: a speed cap, the
program killed in the middle of a download, a full disk, and what the game's page tab and
the download tip are told while it runs."""
import datetime
import hashlib
import os
import shutil
import signal
import subprocess
import unittest
from pathlib import Path
from typing import Any, Optional

from harness import BIN_DIR, Sandbox, wait_for

SMALL_GAME = 3001
LARGE_GAME = 3003
KIND3_GAME = 3004
CAP_KIB = 15  # the smallest cap the transfer manager takes
# The transfer manager lets the allowance rise up to cap × 100 / 65 to reach the cap on average.
MOST_BYTES_PER_SECOND = CAP_KIB * 1024 * 100 / 65


class TransferTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.games = self.sandbox.folder / "games"
        self.games.mkdir()
        self.write_options(CAP_KIB)

    def write_options(self, cap: int) -> None:
        self.sandbox.write_options(f"<PathOption><GamePath>{self.games}/</GamePath></PathOption>"
                                   f"<NetOption><DownMaxSpeed>{cap}</DownMaxSpeed></NetOption>")

    def start_main(self, *wrapper: str) -> subprocess.Popen:
        """Starts Zenlabox, through a wrapper command when one is given, and waits until it runs."""
        if wrapper:
            main = subprocess.Popen([*wrapper, str(BIN_DIR / "Zenlabox")], env=self.sandbox.environment(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.sandbox.processes.append(main)
        else:
            main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        return main

    def request(self, game: int, kind: int = 2) -> None:
        second = self.sandbox.start("Zenlabox", f"id:{game}|type:{kind}|name:游戏|")
        self.assertEqual(second.wait(15), 0)

    def served(self, path: str) -> list[dict[str, Any]]:
        full = self.sandbox.portal.path("Api", path)
        return [r for r in self.sandbox.portal.requests() if r["path"] == full]

    def task(self, game: int) -> Optional[dict[str, Any]]:
        return next((t for t in self.sandbox.state().get("tasks", []) if t["gameId"] == game), None)

    def page_reports(self, game: int) -> list[tuple[int, float, float]]:
        return [(int(e["query"]["code"][0]), float(e["query"]["rate"][0]), float(e["query"]["percent"][0]))
                for e in self.sandbox.portal.requests()
                if e["path"] == "/e2e/report" and e["query"].get("page") == ["downloadinfo"]
                and e["query"].get("id") == [str(game)]]

    def test_a_capped_download_keeps_to_the_cap_and_its_page_hears_the_progress(self) -> None:
        self.start_main()
        self.request(SMALL_GAME)
        marker = self.games / "Games" / str(SMALL_GAME) / "bin" / "zenla-marker.txt"
        # The download counts as done when its check begins (code 8).
        wait_for(lambda: any(g == SMALL_GAME and c == 8 for g, c, _ in self.sandbox.state().get("downloadInfo", [])),
                 60, "the download to end")
        done = datetime.datetime.now(datetime.timezone.utc)
        wait_for(marker.exists, 60, "the game to run")
        answers = self.served("api/game/DownGame.aspx")
        asked = datetime.datetime.fromisoformat(answers[0]["time"].replace("Z", "+00:00"))
        size = (self.games / "Backup").glob(f"{SMALL_GAME}*.qb").__next__().stat().st_size
        self.assertGreater(size, 100 * 1024)
        seconds = (done - asked).total_seconds()
        self.assertGreaterEqual(seconds, size / MOST_BYTES_PER_SECOND, f"{size} bytes in {seconds:.1f} s")

        # The selected game page heard the progress every second while it ran, and the events.
        # Each report is an image the page loads: loads close together may reach the portal in
        # either order, or after the game runs, so the events are waited for as a set (their
        # order is the state's, checked with the small game in test_client_games).
        reports = wait_for(lambda: (r := self.page_reports(SMALL_GAME)) and {8, 9, 2, 5, 6} <= {c for c, _, _ in r}
                           and r, 10, "the events on the game page")
        progress = [r for r in reports if r[0] == 1]
        self.assertGreaterEqual(len(progress), 3, reports)
        self.assertTrue(all(0 <= p <= 100 for _, _, p in progress), progress)
        self.assertEqual([p for _, _, p in progress], sorted(p for _, _, p in progress), "percent only grows")
        self.assertTrue(any(0 < p < 100 for _, _, p in progress), progress)
        # The rate is measured once a second per request: the first reports may come before
        # the first measure.
        self.assertTrue(any(rate > 0 for _, rate, _ in progress), progress)
        self.assertTrue(all(rate <= 2 * MOST_BYTES_PER_SECOND for _, rate, _ in progress), progress)

    def test_a_large_game_killed_at_half_resumes_where_it_was(self) -> None:
        main = self.start_main()
        self.request(LARGE_GAME)
        # Past the seed: the total is that of the parts.
        half = wait_for(lambda: (t := self.task(LARGE_GAME)) and t["total"] > 200 * 1024 and
                        t["received"] * 2 >= t["total"] and t, 60, "half of the download")
        main.send_signal(signal.SIGKILL)
        main.wait(15)
        self.assertLess(half["received"], half["total"])

        self.start_main()
        self.request(LARGE_GAME)
        marker = self.games / "Games" / str(LARGE_GAME) / "bin" / "zenla-marker.txt"
        wait_for(marker.exists, 60, "the game to run after the restart")
        self.assertEqual(marker.read_text().splitlines()[1:], ["[-server]", "[local test]", "[--level=3]"])

        answers = self.served("api/game/DownBigGame.aspx")
        backup = self.games / "Backup" / str(LARGE_GAME)
        files = sorted(backup.glob("*.qb"))
        self.assertEqual(len(files), 4)
        total = sum(f.stat().st_size for f in files)
        served = sum(a["bytes"] for a in answers)
        asked = [(a["query"].get("hash", [""])[0][:8], a["headers"].get("Range"), a["status"], a["bytes"])
                 for a in answers]
        self.assertLessEqual(served, total + 5 * CAP_KIB * 1024, f"{served} bytes served for {total}: {asked}")
        # Every file is whole: a part is named by its MD5, the seed ends its name with it.
        for file in files:
            self.assertEqual(hashlib.md5(file.read_bytes()).hexdigest(), file.stem.lower()[-32:], file.name)

    def test_a_full_disk_stops_the_download_keeps_what_is_there_and_resumes_once_freed(self) -> None:
        probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True, timeout=10)
        if probe.returncode != 0:
            self.skipTest(f"no mount namespace for a small disk: {probe.stderr.decode(errors='replace').strip()}")
        # The game root is a 1 MiB disk of its own, seen only by the program (and through
        # /proc/<pid>/root by the test).
        main = self.start_main("unshare", "-rm", "sh", "-c", 'mount -t tmpfs -o size=1m tmpfs "$0" && exec "$@"',
                               str(self.games))
        disk = Path(f"/proc/{main.pid}/root{self.games}")
        wait_for(lambda: os.path.ismount(disk), 10, "the small disk")
        kept = disk / "Games" / "42" / "keep.bin"
        kept.parent.mkdir(parents=True)
        kept.write_bytes(b"kept" * 1000)
        filler = disk / "filler.bin"
        free = shutil.disk_usage(disk).free
        # Room for the smallest part only: a file's space is taken when its download begins
        # (twice its size must be free), so the two larger parts find the disk full.
        filler.write_bytes(bytes(free - 120 * 1024))

        self.request(LARGE_GAME)
        failed = wait_for(lambda: (t := self.task(LARGE_GAME)) and t["error"] and t, 60, "the task's error")
        box = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^磁盘空间不足( — .*)?$"],
                             capture_output=True, text=True, timeout=30)
        titles = subprocess.run("for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname $w; done",
                                shell=True, capture_output=True, text=True, timeout=30).stdout
        self.assertEqual(box.returncode, 0, f"the disk-full box; windows: {titles}")
        self.assertEqual(kept.read_bytes(), b"kept" * 1000)
        self.assertGreater(failed["received"], 0)
        before = sum(a["bytes"] for a in self.served("api/game/DownBigGame.aspx"))

        filler.unlink()
        self.request(LARGE_GAME)
        marker = disk / "Games" / str(LARGE_GAME) / "bin" / "zenla-marker.txt"
        wait_for(marker.exists, 60, "the game to run once there is room")
        self.assertEqual(kept.read_bytes(), b"kept" * 1000)
        backup = disk / "Backup" / str(LARGE_GAME)
        files = sorted(backup.glob("*.qb"))
        self.assertEqual(len(files), 4)
        for file in files:
            self.assertEqual(hashlib.md5(file.read_bytes()).hexdigest(), file.stem.lower()[-32:], file.name)
        total = sum(f.stat().st_size for f in files)
        after = sum(a["bytes"] for a in self.served("api/game/DownBigGame.aspx")) - before
        # What had arrived before the disk filled is not fetched again.
        self.assertLessEqual(after, total - failed["received"] + 16 * 1024, f"{after} bytes fetched again")

    def test_the_download_tip_follows_a_kind_3_game_and_opens_its_folder(self) -> None:
        # No session bus: the folder goes to the desktop's opener, here one that records it.
        record = self.sandbox.record_opened()
        self.sandbox.extra_env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.sandbox.folder}/no-bus"
        self.write_options(100)
        self.start_main()
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        self.request(KIND3_GAME, 3)
        tip = wait_for(lambda: self.sandbox.state().get("downTip"), 30, "the download tip")
        self.assertEqual((tip["gameId"], tip["mode"], tip["text"]), (KIND3_GAME, 0, "《升级游戏》已开始下载..."))
        tip = wait_for(lambda: (t := self.sandbox.state().get("downTip")) and t["mode"] == 1 and t, 60,
                       "the tip to offer the start")
        self.assertEqual(tip["text"], "《升级游戏》已安装成功，是否启动？")
        folder = self.games / "Games" / str(KIND3_GAME) / "bin"
        self.assertTrue((folder / "run.sh").exists())
        self.assertFalse((folder / "zenla-marker.txt").exists(), "a kind 3 game waits for the user")
        # Over the bottom of the page area: 45 pixels above its bottom, 40 in from either side
        # (the splitter is hidden on a portal page), 43 high.
        x, y, w, h = self.sandbox.state()["controls"]["pnlMain"]
        self.assertEqual(tip["geometry"], [x + 40, y + h - 45, w - 80, 43])
        shots = os.environ.get("ZENLA_SCREENSHOT_DIR")
        if shots:
            gx, gy, gw, gh = tip["geometry"]
            Path(shots).mkdir(parents=True, exist_ok=True)
            subprocess.run(["import", "-window", "root", "-crop", f"{gw}x{gh}+{gx}+{gy}",
                            str(Path(shots) / "down-tip.png")], check=False, timeout=30)

        x, y = tip["lblAction2"]  # 打开目录
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, timeout=10)
        wait_for(record.exists, 30, "the folder to be opened")
        opened = record.read_text().strip()
        self.assertEqual(Path(opened.removeprefix("file://")).resolve(), folder.resolve(), opened)

        x, y = tip["lblAction1"]  # 启动游戏
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True, timeout=10)
        wait_for((folder / "zenla-marker.txt").exists, 30, "the game to start from the tip")
        wait_for(lambda: not self.sandbox.state().get("downTip"), 10, "the tip to close")


if __name__ == "__main__":
    unittest.main()
