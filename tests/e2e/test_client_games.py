"""Client games from request to play: the catalogue learns the game, its package comes
through the transfer manager, is unpacked into the game folder and the game runs there."""
import json
import os
import subprocess
import time
import unittest
import urllib.request
from pathlib import Path

from harness import Sandbox, wait_for
from xshot import close, screen_pixels

SMALL_GAME = 3001
WINDOWS_GAME = 3002
LARGE_GAME = 3003
MARKER = (0x00, 0x96, 0x88)  # the game centre's background on the local portal


class ClientGameTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.games = self.sandbox.folder / "games"
        self.games.mkdir()
        self.write_options("")

    def write_options(self, runner: str) -> None:
        runner_element = f"<GameRunner>{runner}</GameRunner>" if runner else ""
        self.sandbox.write_options(f"<PathOption><GamePath>{self.games}/</GamePath>{runner_element}</PathOption>")

    def downloads(self) -> list[dict]:
        path = self.sandbox.portal.path("Api", "api/game/DownGame.aspx")
        return [r for r in self.sandbox.portal.requests() if r["path"] == path]

    def request(self, line: str) -> None:
        second = self.sandbox.start("Zenlabox", line)
        self.assertEqual(second.wait(15), 0)

    def test_a_small_game_is_fetched_unpacked_and_started_then_started_again_without_download(self) -> None:
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        self.request(f"id:{SMALL_GAME}|type:2|name:小游戏|")

        folder = self.games / "Games" / str(SMALL_GAME) / "bin"
        marker = folder / "zenla-marker.txt"
        wait_for(marker.exists, 60, "the game to run")
        lines = marker.read_text().splitlines()
        self.assertEqual(Path(lines[0]).resolve(), folder.resolve())  # its own folder
        self.assertEqual(lines[1:], ["[-server]", "[local test]", "[--level=3]"])  # Paramstr, no shell
        self.assertEqual(len(self.downloads()), 1)
        # What the game's page is told, in order: checked, downloaded, unpacking, installed.
        codes = [code for game, code, _ in self.sandbox.state().get("downloadInfo", []) if game == SMALL_GAME]
        seen = [c for i, c in enumerate(codes) if i == 0 or codes[i - 1] != c]
        self.assertEqual([c for c in seen if c in (8, 9, 2, 5, 6)], [8, 9, 2, 5, 6], codes)
        wait_for(lambda: self.sandbox.state().get("tasks") == [], 10, "the finished task to leave the list")
        self.assertEqual(self.sandbox.state()["clientGame"]["gameId"], SMALL_GAME)
        package = list((self.games / "Backup").glob(f"{SMALL_GAME}*.qb"))
        self.assertEqual(len(package), 1, "the package stays in Backup/")

        # Asked for again: it starts from its folder, nothing is fetched.
        marker.unlink()
        self.request(f"id:{SMALL_GAME}|type:2|name:小游戏|")
        wait_for(marker.exists, 30, "the game to run again")
        self.assertEqual(len(self.downloads()), 1)

    def test_a_click_in_the_game_centre_opens_the_game_page_and_the_game_comes_and_runs(self) -> None:
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        x, y, width, height = wait_for(lambda: self.sandbox.state().get("webFrame"), 30, "the game centre")
        wait_for(lambda: close(screen_pixels([(x + width // 2, y + height // 2)])[0], MARKER), 60, "the game centre")
        time.sleep(1)
        # The bottom row's fourth block: 103 for the small client game.
        subprocess.run(["xdotool", "mousemove", str(x + 350), str(y + height - 50), "click", "1"], check=True,
                       timeout=10)
        tab = wait_for(lambda: [t for t in self.sandbox.state().get("tabs", []) if t["pageId"] == SMALL_GAME], 30,
                       "the game's page tab")[0]
        self.assertEqual(tab["kind"], "page")
        marker = self.games / "Games" / str(SMALL_GAME) / "bin" / "zenla-marker.txt"
        wait_for(marker.exists, 90, "the game to run")
        self.assertEqual(len(self.downloads()), 1)
        self.assertIsNone(main.poll())

    def test_a_package_served_once_with_a_flipped_byte_is_fetched_again_and_installed(self) -> None:
        path = self.sandbox.portal.path("Api", "api/game/DownGame.aspx")
        fault = json.dumps({"path": path, "corrupt": 100, "times": 1}).encode()
        request = urllib.request.Request(self.sandbox.portal.base + "_control/fault", data=fault, method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertEqual(answer.status, 200)
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        self.request(f"id:{SMALL_GAME}|type:2|name:小游戏|")
        marker = self.games / "Games" / str(SMALL_GAME) / "bin" / "zenla-marker.txt"
        wait_for(marker.exists, 60, "the game to run")
        self.assertEqual(len(self.downloads()), 2)
        codes = [code for game, code, _ in self.sandbox.state().get("downloadInfo", []) if game == SMALL_GAME]
        self.assertIn(10, codes)
        self.assertLess(codes.index(10), codes.index(9), codes)

    def test_a_download_completed_unseen_asks_first_and_installs_on_start(self) -> None:
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        subprocess.run(["xdotool", "key", "alt+b"], check=True)  # the boss key hides the window
        self.assertTrue(self.sandbox.wait_state("bossKeyHidden", 10))
        # A page asks for the game while the window is away (the request itself brings the
        # window back, so it is hidden again once the download runs).
        self.request(f"id:{SMALL_GAME}|type:2|name:小游戏|")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 10, "the request to show the window")
        subprocess.run(["xdotool", "key", "alt+b"], check=True)
        notify = wait_for(lambda: (self.sandbox.state().get("downNotify") or [None])[0], 60, "the notification")
        self.assertEqual(notify["gameId"], SMALL_GAME)
        # It slides up to the bottom-right of the work area (the whole screen here) and stays.
        wait_for(lambda: self.sandbox.state()["downNotify"][0]["geometry"] == [1280 - 2 - 248, 800 - 108, 248, 108],
                 10, "the notification in place")
        subprocess.run(["import", "-window", "root", "-crop", "252x112+1028+690",
                        str(self.sandbox.folder / "notify.png")], check=False)
        shot = Path(os.environ.get("ZENLA_SCREENSHOT_DIR", "")) if os.environ.get("ZENLA_SCREENSHOT_DIR") else None
        if shot:
            shot.mkdir(parents=True, exist_ok=True)
            (shot / "down-complete-notify.png").write_bytes((self.sandbox.folder / "notify.png").read_bytes())
        game_folder = self.games / "Games" / str(SMALL_GAME)
        self.assertFalse(game_folder.exists(), "nothing installed before the user says so")
        # "启动": unpacked and started then, from the package already there.
        x, y = self.sandbox.state()["downNotify"][0]["start"]
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        marker = game_folder / "bin" / "zenla-marker.txt"
        wait_for(marker.exists, 60, "the game to run after 启动")
        self.assertEqual(len(self.downloads()), 1)
        wait_for(lambda: self.sandbox.state().get("downNotify") == [], 10, "the notification to close")

    def test_a_large_game_fetches_its_seed_then_each_part_once_and_unpacks_the_parts_as_volumes(self) -> None:
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        self.request(f"id:{LARGE_GAME}|type:2|name:大游戏|")
        folder = self.games / "Games" / str(LARGE_GAME) / "bin"
        marker = folder / "zenla-marker.txt"
        wait_for(marker.exists, 60, "the game to run")
        self.assertEqual(marker.read_text().splitlines()[1:], ["[-server]", "[local test]", "[--level=3]"])
        path = self.sandbox.portal.path("Api", "api/game/DownBigGame.aspx")
        asked = [r["query"] for r in self.sandbox.portal.requests() if r["path"] == path]
        seeds = [q for q in asked if q.get("isseed") == ["1"]]
        parts = [q["hash"][0] for q in asked if q.get("isseed") == ["0"]]
        self.assertEqual(len(seeds), 1)
        self.assertEqual(len(parts), 3)
        self.assertEqual(len(set(parts)), 3, "each part once")
        # The seed and the parts stay in the game's own download folder.
        self.assertEqual(len(list((self.games / "Backup" / str(LARGE_GAME)).glob("*.qb"))), 4)

    def test_a_windows_game_runs_through_the_runner_or_tells_that_there_is_none(self) -> None:
        # A runner of the test's own: it records the program and the arguments it was given.
        record = self.sandbox.folder / "runner.txt"
        runner = self.sandbox.folder / "my runner.sh"
        runner.write_text(f"#!/bin/sh\n{{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }} > '{record}'\n")
        runner.chmod(0o755)
        self.write_options(f'"{runner}" --bottle test')
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        self.request(f"id:{WINDOWS_GAME}|type:2|name:Windows游戏|")
        wait_for(record.exists, 60, "the runner to start")
        exe = self.games / "Games" / str(WINDOWS_GAME) / "game.exe"
        lines = record.read_text().splitlines()
        self.assertEqual(Path(lines[0]).resolve(), exe.parent.resolve())
        self.assertEqual(lines[1:], ["[--bottle]", "[test]", f"[{exe}]", "[-server]", "[local test]", "[--level=3]"])
        main.terminate()
        self.assertEqual(main.wait(30), 0)

        # No runner and no wine on PATH: the box, and nothing runs.
        record.unlink()
        self.write_options("")
        self.sandbox.extra_env["PATH"] = "/usr/bin:/bin"
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run again")
        self.request(f"id:{WINDOWS_GAME}|type:2|name:Windows游戏|")
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^错误$"],
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(found.returncode, 0, "the error box")
        time.sleep(1)
        self.assertFalse(record.exists())


if __name__ == "__main__":
    unittest.main()
