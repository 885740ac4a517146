"""The game bar under the main window's pages, used as a person uses it: clicks at the
places the state dump gives, the portal's request log and the bar's state in the dump."""
import subprocess
import time
import unittest
from typing import Any

from harness import Sandbox, wait_for
from xshot import close, screen_pixels

BAR_SURFACE = (0x23, 0x28, 0x33)  # the skin's bar picture
GAME_BUTTONS = ("btnScreen", "btnVolume", "btnOprateTip", "btnPause", "btnResize")
WEB_BAR_BUTTONS = ("btnHome", "btnReStart", "btnPrint", "btnPay", "btnSupport", "btnClear")


def windows_of(pid: int) -> list[str]:
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                          text=True, timeout=10).stdout.split()


class GameBarTest(unittest.TestCase):
    def setUp(self) -> None:
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def start(self) -> subprocess.Popen:
        process = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        wait_for(lambda: windows_of(process.pid), 30, "the window on screen")
        # The places are dumped again once the window manager has placed the window.
        time.sleep(2.5)
        return process

    def bar(self) -> dict[str, Any]:
        return self.sandbox.state().get("gameBar", {})

    def click_bar(self, button: str) -> None:
        entry = wait_for(lambda: self.bar().get("buttons", {}).get(button), 10, f"bar button {button}")
        self.assertTrue(entry["visible"], button)
        x, y = entry["centre"]
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True, timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)

    def portal_hits(self, path: str) -> int:
        return sum(1 for r in self.sandbox.portal.requests() if r["path"].rstrip("/").endswith(path))

    def test_page_tab_shows_the_web_bar_without_game_buttons_and_its_buttons_act(self) -> None:
        process = self.start()
        page = self.sandbox.portal.bases["Portal"] + "minihome/GamePage.aspx?id=7"
        self.assertEqual(self.sandbox.start("Zenlabox", f"zenla://7|新闻|{page}").wait(30), 0)
        wait_for(lambda: self.sandbox.state()["fixedTabIndex"] == -1, 30, "the page tab")
        bar = wait_for(lambda: (b := self.bar()) and b.get("name") == "fmWebBottom" and b, 10, "the web bar")
        self.assertEqual(bar["gameId"], 0)
        buttons = bar["buttons"]
        shown = sorted(name for name, entry in buttons.items() if entry["visible"])
        self.assertEqual(shown, sorted(WEB_BAR_BUTTONS))
        for name in GAME_BUTTONS:
            self.assertFalse(buttons[name]["enabled"], f"{name}: no game on a page tab")
        for name in WEB_BAR_BUTTONS:
            self.assertTrue(buttons[name]["enabled"], name)
        # The bar's places are also among the window's named controls.
        controls = self.sandbox.state()["controls"]
        self.assertIn("fmWebBottom.btnReStart", controls)
        self.assertNotIn("fmFlashBottom.btnPause", controls, "hidden bars are not on screen")

        # The bar is drawn by the skin, under the page.
        x, y = buttons["btnReStart"]["centre"]
        self.assertTrue(close(screen_pixels([(x + 200, y + 12)])[0], BAR_SURFACE, 12))

        # "刷新" loads the page of the tab again.
        loads = wait_for(lambda: self.portal_hits("minihome/GamePage.aspx"), 30, "the page")
        self.click_bar("btnReStart")
        wait_for(lambda: self.portal_hits("minihome/GamePage.aspx") > loads, 30, "the page loaded again")

        # "程序主页": the game centre tab on the portal's game centre page.
        centre = self.portal_hits("webgamebox")
        self.click_bar("btnHome")
        wait_for(lambda: self.sandbox.state()["fixedTabIndex"] == 1, 10, "the game centre tab")
        wait_for(lambda: self.portal_hits("webgamebox") > centre, 30, "the game centre page")
        self.assertEqual(self.bar().get("name"), "fmWebBottom")
        self.assertIsNone(process.poll())


if __name__ == "__main__":
    unittest.main()
