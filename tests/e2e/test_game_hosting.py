"""Web and Flash games in Zenlabox itself: started from the command line and from requests
forwarded to the running instance, each shown in a game tab of the main window, logged in
with the portal's session, paused when left and resumed, killed and closed."""
import json
import os
import signal
import struct
import subprocess
import time
import unittest
import urllib.request
from pathlib import Path
from typing import Any, Optional

from harness import Sandbox, wait_for
from test_vantor_host import window_size
from xshot import close, screen_pixels, window_origin

GREEN = (0x00, 0xC8, 0x53)  # a web game's page with a session
ORANGE = (0xFF, 0x6D, 0x00)  # the same page for a guest
FLASH_BLUE = (0x29, 0x62, 0xFF)  # the movie of Flash game 2001
WEB_GAME, FLASH_GAME = 1001, 2001


def darkened(colour: tuple[int, int, int]) -> tuple[int, int, int]:
    """The colour under the pause shade: black at alpha 0x70."""
    return tuple(round(c * (255 - 0x70) / 255) for c in colour)  # type: ignore[return-value]


def png_size(data: bytes) -> tuple[int, int]:
    """Width and height from a PNG's header chunk."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"not a PNG: {data[:16]!r}")
    return struct.unpack(">II", data[16:24])


def has_ended(pid: int) -> bool:
    """Gone, or a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def cpu_ticks(pid: int) -> int:
    """User and system time of a process and everything below it, in clock ticks."""
    parents: dict[int, int] = {}
    ticks: dict[int, int] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        ticks[int(entry)] = int(fields[11]) + int(fields[12])
    tree = {pid}
    grew = True
    while grew:
        below = {p for p, parent in parents.items() if parent in tree} - tree
        grew = bool(below)
        tree |= below
    return sum(ticks.get(p, 0) for p in tree)


class GameHostingTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    # The program's side, as its state dump shows it.
    def games(self) -> list[dict[str, Any]]:
        return self.sandbox.state().get("games", [])

    def game(self, game_id: int) -> Optional[dict[str, Any]]:
        return next((g for g in self.games() if g["gameId"] == game_id), None)

    def wait_game(self, game_id: int, state: str, timeout: float = 60) -> dict[str, Any]:
        return wait_for(lambda: (g := self.game(game_id)) and g["state"] == state and g, timeout,
                        f"game {game_id} {state}")

    def forward(self, argument: str) -> None:
        """A later start hands its request to the running instance and ends."""
        self.assertEqual(self.sandbox.start("Zenlabox", argument).wait(15), 0)

    def tab(self, page_id: int) -> Optional[dict[str, Any]]:
        return next((t for t in self.sandbox.state().get("tabs", []) if t["pageId"] == page_id), None)

    def click_at(self, x: int, y: int) -> None:
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True, timeout=10)
        time.sleep(0.2)
        subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)

    def click_rect(self, rect: list[int]) -> None:
        x, y, width, height = rect
        self.assertGreater(width, 0)
        self.click_at(x + width // 2, y + height // 2)

    def select_tab(self, page_id: int) -> None:
        tab = wait_for(lambda: self.tab(page_id), 10, f"the tab of page {page_id}")
        self.click_rect(tab["rect"])
        wait_for(lambda: self.sandbox.state()["tabs"][self.sandbox.state()["pageTabIndex"]]["pageId"] == page_id, 10,
                 f"the tab of page {page_id} selected")

    def control(self, name: str) -> list[int]:
        return wait_for(lambda: self.sandbox.state().get("controls", {}).get(name), 10, f"control {name}")

    def screen_colour(self, point: tuple[int, int]) -> tuple[int, int, int]:
        return screen_pixels([point])[0]

    def area_point(self) -> tuple[int, int]:
        """A point of the selected game inside the main window, in screen coordinates."""
        area = wait_for(lambda: self.sandbox.state().get("gameArea"), 10, "a game shown")
        width, height = window_size(area)
        left, top = window_origin(area)
        return left + width // 4, top + height // 2 + 40

    def wait_colour(self, colour: tuple[int, int, int], what: str, timeout: float = 30) -> None:
        seen: list[tuple[int, int, int]] = []

        def shows() -> bool:
            seen[:] = [self.screen_colour(self.area_point())]
            return close(seen[0], colour)
        try:
            wait_for(shows, timeout, what)
        except AssertionError:
            self.fail(f"{what}: the game tab shows {seen}, expected {colour}")

    def host_inside_main_window(self, game: dict[str, Any]) -> None:
        """The host's X window is a descendant of the main window's, and the area is on screen."""
        tree = subprocess.run(["xwininfo", "-tree", "-id", str(self.sandbox.state()["mainWindow"])],
                              capture_output=True, text=True, check=True, timeout=10).stdout
        self.assertIn(hex(game["window"]), tree)
        area = self.sandbox.state()["gameArea"]
        self.assertIn(hex(area), tree)

    def portal_post(self, path: str, body: dict[str, Any]) -> None:
        request = urllib.request.Request(self.sandbox.portal.base + path.lstrip("/"), data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=10):
            pass

    def icon_requests(self, game_id: int) -> list[dict[str, list[str]]]:
        handler = self.sandbox.portal.path("Api", "api/game/DownGameIcon.aspx")
        return [r["query"] for r in self.sandbox.portal.requests()
                if r["path"] == handler and r["query"].get("id") == [str(game_id)]]

    def test_web_and_flash_games_play_in_their_tabs_pause_end_and_close(self) -> None:
        # The portal knows this browser's user: the login check gives the program a session.
        self.portal_post("/_control/account", {"uid": 42, "uname": "tester", "temp": 0, "password": "pw",
                                               "remember": True})
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        wait_for(lambda: self.sandbox.state().get("login", {}).get("userId") == 42, 60, "the login check")

        # A web game the catalogue does not know yet, asked for by a later start: the game is
        # fetched, started in a tab of the main window, and logged in with the portal's session.
        self.forward(f"id:{WEB_GAME}|type:5|name:星际前线|")
        web = self.wait_game(WEB_GAME, "ready")
        tab = wait_for(lambda: self.tab(WEB_GAME), 10, "the web game's tab")
        self.assertEqual((tab["kind"], tab["caption"], tab["hostPid"]), ("web game", "星际前线", web["pid"]))
        self.host_inside_main_window(web)
        self.wait_colour(GREEN, "the web game logged in")
        game_pages = [r for r in self.sandbox.portal.requests() if r["path"] == f"/games/web/{WEB_GAME}"]
        self.assertTrue(game_pages and all((r.get("session") or {}).get("uid") == 42 for r in game_pages),
                        game_pages)

        # The web game's page asks for a Flash game (command 103, the second block along its
        # top): its movie is fetched into the game folder and plays in a tab of its own.
        left, top = window_origin(self.sandbox.state()["gameArea"])
        self.click_at(left + 150, top + 50)
        flash = self.wait_game(FLASH_GAME, "ready")
        self.assertEqual(wait_for(lambda: self.tab(FLASH_GAME), 10, "the Flash tab")["kind"], "flash")
        self.wait_colour(FLASH_BLUE, "the Flash game")
        self.host_inside_main_window(flash)
        self.assertFalse(self.game(WEB_GAME)["visible"], "one game seen at a time")
        # The same game by its id brings the running one forward: no second host, no second tab.
        self.forward(f"id:{FLASH_GAME}|")
        wait_for(lambda: self.sandbox.log_text().count(f"ExecutePendingRequest: id {FLASH_GAME}") >= 1, 10,
                 "the request by id")
        self.assertEqual([g["pid"] for g in self.games() if g["gameId"] == FLASH_GAME], [flash["pid"]])
        self.assertEqual([t["pageId"] for t in self.sandbox.state()["tabs"]], [WEB_GAME, FLASH_GAME])

        # Clicking into the running game keeps it running (the focus moves into another X
        # client inside our window).
        point = self.area_point()
        running_colour = self.screen_colour(point)
        self.click_at(*point)
        time.sleep(1.5)
        self.assertFalse(self.game(FLASH_GAME)["paused"], "a click into the game paused it")

        # Leaving the Flash tab pauses it: the host stops using the processor, and back on its
        # tab the darkened picture stands in its place.
        before = cpu_ticks(flash["pid"])
        time.sleep(3)
        running = cpu_ticks(flash["pid"]) - before
        self.select_tab(WEB_GAME)
        wait_for(lambda: self.game(FLASH_GAME)["paused"], 10, "the pause")
        self.assertFalse(self.game(FLASH_GAME)["visible"])
        self.wait_colour(GREEN, "the web game shown again")
        wait_for(lambda: "flash: page frozen" in self.sandbox.log_text(), 10, "the host to freeze its page")
        time.sleep(1)
        before = cpu_ticks(flash["pid"])
        time.sleep(3)
        paused = cpu_ticks(flash["pid"]) - before
        # What is left is the host's own housekeeping (its parent check, the engine's timers).
        self.assertLess(paused, max(running // 10, 3), f"3 s of play took {running} ticks, 3 s of pause {paused}")
        self.select_tab(FLASH_GAME)
        self.assertTrue(self.game(FLASH_GAME)["paused"], "showing the tab does not resume the game")
        self.control("pnlFlashStop")
        wait_for(lambda: close(self.screen_colour(point), darkened(running_colour)), 10,
                 f"the darkened picture ({darkened(running_colour)}, running {running_colour})")
        # Its button resumes the game.
        self.click_rect(self.control("btnFlashStart"))
        wait_for(lambda: not self.game(FLASH_GAME)["paused"], 10, "the resume")
        self.wait_colour(FLASH_BLUE, "the game after the resume")

        # Another program's window becoming active pauses the game.
        other = subprocess.Popen(["xmessage", "-name", "zenla-other", "another program"], env=self.sandbox.environment())
        self.addCleanup(lambda: (other.kill(), other.wait(5)))
        found = wait_for(lambda: subprocess.run(["xdotool", "search", "--sync", "--name", "zenla-other"],
                                                capture_output=True, text=True, timeout=10).stdout.split(), 10,
                         "the other program's window")
        subprocess.run(["xdotool", "windowactivate", found[0]], check=False, timeout=10)
        wait_for(lambda: self.game(FLASH_GAME)["paused"], 10, "the pause on deactivation")
        self.click_rect(self.control("btnFlashStart"))
        wait_for(lambda: not self.game(FLASH_GAME)["paused"], 10, "the resume after the deactivation")

        # A host killed from outside takes its tab with it; the program runs on.
        os.kill(flash["pid"], signal.SIGKILL)
        wait_for(lambda: self.tab(FLASH_GAME) is None and self.game(FLASH_GAME) is None, 10,
                 "the tab of the ended game to close")
        self.assertIsNone(main.poll())

        # The web game's desktop shortcut, made 5 s after its first start, is a valid desktop
        # entry that brings the running game forward.
        shortcut = wait_for(lambda: next((self.sandbox.home / "desktop").glob("*.desktop"), None), 15,
                            "the desktop shortcut")
        check = subprocess.run(["desktop-file-validate", str(shortcut)], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # Its icon is drawn from the game's picture, fetched once when the game was opened.
        icons = self.sandbox.home / "data" / "jpgs"
        self.assertEqual(len(self.icon_requests(WEB_GAME)), 1, self.icon_requests(WEB_GAME))
        self.assertEqual((icons / f"{WEB_GAME}.jpg").read_bytes()[:3], b"\xff\xd8\xff")
        entry = dict(line.split("=", 1) for line in shortcut.read_text(encoding="utf-8").splitlines() if "=" in line)
        self.assertEqual(Path(entry["Icon"]), icons / f"{WEB_GAME}.icon.png")
        self.assertEqual(png_size(Path(entry["Icon"]).read_bytes()), (72, 72))
        subprocess.run(["gio", "launch", str(shortcut)], env=self.sandbox.environment(), check=True, timeout=30)
        wait_for(lambda: self.game(WEB_GAME)["visible"], 15, "the web game shown by its shortcut")
        self.assertEqual([g["pid"] for g in self.games() if g["gameId"] == WEB_GAME], [web["pid"]])
        self.wait_colour(GREEN, "the web game shown again")

        # Closing the game's tab ends its host within 4 s; Zenlabox runs on, on the fixed tab
        # of before.
        self.click_rect(self.tab(WEB_GAME)["close"])
        started = time.monotonic()
        wait_for(lambda: has_ended(web["pid"]), 5, "the host to end")
        self.assertLess(time.monotonic() - started, 4.0)
        wait_for(lambda: self.game(WEB_GAME) is None and not self.sandbox.state()["tabs"], 5,
                 "the game and its tab to go")
        self.assertEqual(self.sandbox.state()["fixedTabIndex"], 1)
        self.assertIsNone(main.poll())

        # Quitting the program ends the hosts of games that still run.
        self.forward(f"id:{FLASH_GAME}|")
        again = self.wait_game(FLASH_GAME, "ready")
        main.send_signal(signal.SIGTERM)
        self.assertEqual(main.wait(30), 0)
        wait_for(lambda: has_ended(again["pid"]), 5, "the last host to end")
        self.assertFalse((self.sandbox.home / "data" / "Zenlabox.dmp").exists())


if __name__ == "__main__":
    unittest.main()
