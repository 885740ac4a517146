"""Full-screen mode of a game tab: F11 moves the running game, X window and all, into a
frameless window over the whole screen and unmaps the main window; Escape brings it back.
The game's process lives on throughout and keeps painting. A page tab has no full screen."""
from __future__ import annotations

import os
import re
import subprocess
import time
import unittest
from pathlib import Path
from typing import Any, Optional

from harness import Sandbox, wait_for
from pngshot import window_png
from test_vantor_host import window_size
from xshot import close, window_pixels

ORANGE = (0xFF, 0x6D, 0x00)  # web game 1001's page for a guest
WEB_GAME = 1001
SCREEN = (1280, 800)  # the virtual display of the e2e run
BOTTOM_PANEL = 47


def map_state(window: int) -> str:
    output = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True).stdout
    return re.search(r"Map State:\s*(\w+)", output).group(1)  # type: ignore[union-attr]


def descendants(window: int) -> set[int]:
    """Every window below window, at any depth (xwininfo -tree lists them indented)."""
    output = subprocess.run(["xwininfo", "-tree", "-id", str(window)], capture_output=True, text=True,
                            check=True).stdout
    below = output.split("child", 1)[1] if "child" in output else ""
    return {int(found, 16) for found in re.findall(r"^\s+(0x[0-9a-f]+)", below, re.MULTILINE)}


def key(name: str) -> None:
    subprocess.run(["xdotool", "key", name], check=True, timeout=10)


class FullScreenTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def game(self) -> Optional[dict[str, Any]]:
        return next((g for g in self.sandbox.state().get("games", []) if g["gameId"] == WEB_GAME), None)

    def forward(self, argument: str) -> None:
        """A later start hands its request to the running instance and ends."""
        self.assertEqual(self.sandbox.start("Zenlabox", argument).wait(15), 0)

    def game_colour(self, window: int) -> tuple[int, int, int]:
        width, height = window_size(window)
        return window_pixels(window, [(width // 2, height // 2 + 40)])[0]

    def wait_painting(self, window: int, what: str) -> None:
        seen: list[tuple[int, int, int]] = []

        def shows() -> bool:
            seen[:] = [self.game_colour(window)]
            return close(seen[0], ORANGE)
        try:
            wait_for(shows, 20, what)
        except AssertionError:
            self.fail(f"{what}: the game shows {seen}, expected {ORANGE}")

    def full_screen(self, on: bool) -> dict[str, Any]:
        def settled() -> Optional[dict[str, Any]]:
            state = self.sandbox.state()
            platform = state.get("platformWindow")
            if state.get("fullScreen") is not on or (platform is not None) is not on:
                return None
            return state
        return wait_for(settled, 15, f"full-screen mode {'on' if on else 'off'}")

    def test_f11_moves_the_game_into_the_full_screen_window_and_escape_brings_it_back(self) -> None:
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        main_window = self.sandbox.wait_state("mainWindow")
        wait_for(lambda: map_state(main_window) == "IsViewable", 15, "the main window mapped")

        # A portal page's tab: F11 does nothing there.
        self.forward(f"innerurl:{self.sandbox.portal.base}boxlink/?cid=1|")
        wait_for(lambda: any(t["kind"] == "page" for t in self.sandbox.state().get("tabs", [])), 30, "a page tab")
        wait_for(lambda: self.sandbox.state().get("pageTabIndex", -1) >= 0, 10, "the page tab selected")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(main_window)], check=False, timeout=10)
        key("F11")
        time.sleep(1.5)
        state = self.sandbox.state()
        self.assertFalse(state.get("fullScreen"))
        self.assertIsNone(state.get("platformWindow"))
        self.assertEqual(map_state(main_window), "IsViewable")

        # A web game in its tab.
        self.forward(f"id:{WEB_GAME}|type:5|name:星际前线|")
        game = wait_for(lambda: (g := self.game()) and g["state"] == "ready" and g["window"] and g, 60,
                        "the web game ready")
        host_window, pid = game["window"], game["pid"]
        wait_for(lambda: any(t["kind"] == "web game" and t["hostPid"] == pid
                             for t in self.sandbox.state().get("tabs", [])), 15, "the game's tab")
        self.wait_painting(host_window, "the game in its tab")
        self.assertIn(host_window, descendants(main_window))

        for round_trip in range(3):
            with self.subTest(round_trip=round_trip):
                # The keys work whether the main window or the game (which forwards them as
                # key records) has the focus.
                if round_trip == 1:
                    subprocess.run(["xdotool", "mousemove", "--window", str(host_window), "300", "300", "click", "1"],
                                   check=True, timeout=10)
                    time.sleep(0.5)
                else:
                    subprocess.run(["xdotool", "windowactivate", "--sync", str(main_window)], check=False,
                                   timeout=10)
                key("F11")
                state = self.full_screen(True)
                platform = state["platformWindow"]
                self.assertEqual(platform["rect"], [0, 0, *SCREEN])
                wait_for(lambda: map_state(main_window) == "IsUnMapped", 10, "the main window unmapped")
                self.assertIn(host_window, descendants(platform["gameArea"]))
                self.assertNotIn(host_window, descendants(main_window))
                wait_for(lambda: window_size(host_window) == (SCREEN[0], SCREEN[1] - BOTTOM_PANEL), 10,
                         "the game filling the full-screen window")
                self.wait_painting(host_window, "the game in full screen")
                self.assertEqual(self.game()["pid"], pid)
                if round_trip == 0 and os.environ.get("ZENLA_SCREENSHOT_DIR"):
                    shots = Path(os.environ["ZENLA_SCREENSHOT_DIR"])
                    shots.mkdir(parents=True, exist_ok=True)
                    window_png(platform["window"], shots / "full-screen-game.png")

                key("Escape")
                self.full_screen(False)
                wait_for(lambda: map_state(main_window) == "IsViewable", 10, "the main window mapped again")
                wait_for(lambda: host_window in descendants(main_window), 10, "the game back in its tab")
                self.wait_painting(host_window, "the game back in its tab")
                self.assertEqual(self.game()["pid"], pid)
                self.assertEqual(self.game()["state"], "ready")

        # Opening a tab leaves full-screen mode.
        key("F11")
        self.full_screen(True)
        self.forward(f"innerurl:{self.sandbox.portal.base}boxlink/?cid=2|")
        self.full_screen(False)
        wait_for(lambda: map_state(main_window) == "IsViewable", 10, "the main window mapped again")
        self.assertIn(host_window, descendants(main_window))
        self.assertIsNone(main.poll(), "Zenlabox ended")


if __name__ == "__main__":
    unittest.main()
