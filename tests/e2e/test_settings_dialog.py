"""The settings dialog as a person uses it: the program's dialog over a throw-away ZENLA_HOME
under a window manager, clicked with xdotool at the rectangles it reports
(tests/app/DialogGallery.cpp --settings), which also reports what its controls show."""
from __future__ import annotations

import json
import os
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from typing import Any, Callable

from harness import BIN_DIR, wait_for
from xshot import window_origin


def xdotool(*args: str) -> str:
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=20).stdout


def click(rect: dict[str, int]) -> None:
    x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
    # Moved onto the control in two steps, pressed and released as a hand does it.
    xdotool("mousemove", "--sync", str(x - 3), str(y - 2))
    time.sleep(0.2)
    xdotool("mousemove", "--sync", str(x), str(y))
    time.sleep(0.4)
    xdotool("mousedown", "1")
    time.sleep(0.15)
    xdotool("mouseup", "1")
    time.sleep(0.4)


def window_named(name: str) -> list[str]:
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True,
                           timeout=20)
    return found.stdout.split()


def window_manager_running() -> bool:
    """The window manager has taken the screen (it is started beside the tests and may still be
    starting: a window mapped before it runs is taken over, moved and re-parented later)."""
    found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True,
                           timeout=20)
    return "window id" in found.stdout


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display (xvfb-run)")
class SettingsDialogTest(unittest.TestCase):
    def setUp(self) -> None:
        self._temp = tempfile.TemporaryDirectory(prefix="zenla-settings-")
        self.folder = Path(self._temp.name)
        self.home = self.folder / "home"
        self.home.mkdir()
        self.state_file = self.folder / "state.json"
        self.process: subprocess.Popen[bytes] | None = None

    def tearDown(self) -> None:
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self._temp.cleanup()

    def state(self) -> dict[str, Any]:
        try:
            return json.loads(self.state_file.read_text(encoding="utf-8"))
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def start(self) -> dict[str, Any]:
        wait_for(window_manager_running, 20, "the window manager")
        env = dict(os.environ, ZENLA_HOME=str(self.home), QT_SCALE_FACTOR="1")
        self.process = subprocess.Popen(
            [str(BIN_DIR / "dialog_gallery"), "--settings", "--state", str(self.state_file)], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = wait_for(lambda: window_named("^设置$"), 30, "the settings window on the screen")
        xdotool("windowactivate", "--sync", window[0])
        time.sleep(1)
        rects = wait_for(lambda: self.state().get("rects"), 10, "the settings dialog's controls")
        left, top = window_origin(int(window[0]))
        return {name: dict(rect, x=rect["x"] + left, y=rect["y"] + top) for name, rect in rects.items()}

    def click_and_see(self, rect: dict[str, int], done: Callable[[dict[str, Any]], Any], what: str) -> None:
        click(rect)
        wait_for(lambda: done(self.state()), 5, what)

    def options_text(self) -> str:
        return (self.home / "config" / "Zenla.xml").read_text(encoding="utf-8")

    def test_ok_writes_settings_and_autostart_before_exit(self) -> None:
        rects = self.start()
        self.click_and_see(rects["chkAutoStart"], lambda s: s.get("AutoStart") is True, "autostart checked")
        # The list drops down (15, 30, 50, ...); the keys pick "50".
        self.click_and_see(rects["cbDownSpeed"], lambda s: s.get("listOpen"), "the list dropped down")
        xdotool("key", "Down", "Down", "Down", "Return")
        wait_for(lambda: self.state().get("DownItem") == 2, 5, "50 KB/s chosen")
        # Saved the moment "确定" is pressed, read while the dialog's program still runs.
        click(rects["btnOk"])
        text = wait_for(lambda: "<DownMaxSpeed>50</DownMaxSpeed>" in self.options_text() and self.options_text(), 10,
                        "the download limit in Zenla.xml")
        self.assertIn("<AutoStart>True</AutoStart>", text)
        entry = self.home / "autostart" / "zenla.desktop"
        self.assertTrue(entry.exists(), "the autostart entry")
        self.assertIn("mini:1", entry.read_text(encoding="utf-8"))
        assert self.process is not None
        self.assertEqual(self.process.wait(20), 0)

    def test_a_change_then_the_close_box_asks_to_save(self) -> None:
        rects = self.start()
        self.click_and_see(rects["chkCloseToTray"], lambda s: s.get("CloseToTray") is False, "the tray option off")
        self.click_and_see(rects["btnSysClose"], lambda s: s.get("question") == "提示", "the question whether to save")
        xdotool("key", "Escape")  # "否": nothing saved
        assert self.process is not None
        self.assertEqual(self.process.wait(20), 0)
        # The settings are written when their owner ends, unchanged.
        self.assertIn("<CloseToTray>True</CloseToTray>", self.options_text())


if __name__ == "__main__":
    unittest.main()
