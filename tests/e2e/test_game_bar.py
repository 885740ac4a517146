"""The game bar under the main window's pages, used as a person uses it: clicks at the
places the state dump gives, the portal's request log and the bar's state in the dump."""
import subprocess
import time
import unittest
from typing import Any, Optional

from harness import Sandbox, wait_for
from test_vantor_host import window_size
from xshot import close, screen_pixels, window_origin

BAR_SURFACE = (0x23, 0x28, 0x33)  # the skin's bar picture
FLASH_BLUE = (0x29, 0x62, 0xFF)  # the movie of Flash game 2001
ORANGE = (0xFF, 0x6D, 0x00)  # web game 1001's page for a guest
WEB_GAME, FLASH_GAME = 1001, 2001
GAME_BUTTONS = ("btnScreen", "btnVolume", "btnOprateTip", "btnPause", "btnResize")
WEB_BAR_BUTTONS = ("btnHome", "btnReStart", "btnPrint", "btnPay", "btnSupport", "btnClear")


def darkened(colour: tuple[int, int, int]) -> tuple[int, int, int]:
    """The colour under the pause shade: black at alpha 0x70."""
    return tuple(round(c * (255 - 0x70) / 255) for c in colour)  # type: ignore[return-value]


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

    def game(self, game_id: int) -> Optional[dict[str, Any]]:
        return next((g for g in self.sandbox.state().get("games", []) if g["gameId"] == game_id), None)

    def wait_bar(self, name: str, what: str, check=lambda bar: True) -> dict[str, Any]:
        return wait_for(lambda: (b := self.bar()) and b.get("name") == name and check(b) and b, 15, what)

    def test_game_tabs_bind_their_bars_and_the_flash_bar_drives_the_game(self) -> None:
        main = self.start()
        # A web game: the game bar, its game buttons enabled.
        self.assertEqual(self.sandbox.start("Zenlabox", f"id:{WEB_GAME}|type:5|name:星际前线|").wait(15), 0)
        wait_for(lambda: (g := self.game(WEB_GAME)) and g["state"] == "ready", 60, "the web game")
        bar = self.wait_bar("fmGameBottom", "the game bar", lambda b: b["gameId"] == WEB_GAME)
        shown = sorted(name for name, entry in bar["buttons"].items() if entry["visible"])
        self.assertEqual(shown, sorted(WEB_BAR_BUTTONS + ("btnScreen", "btnVolume", "btnOprateTip")))
        for name in ("btnScreen", "btnVolume", "btnOprateTip"):
            self.assertTrue(bar["buttons"][name]["enabled"], name)

        # The web game's page asks for a Flash game (command 103, the second block along its
        # top): the Flash bar.
        area = wait_for(lambda: self.sandbox.state().get("gameArea"), 10, "the game area")
        width, height = window_size(area)
        left, top = window_origin(area)
        centre = (left + width // 4, top + height // 2 + 40)
        wait_for(lambda: close(screen_pixels([centre])[0], ORANGE), 30, "the web game's page")
        subprocess.run(["xdotool", "mousemove", str(left + 150), str(top + 50)], check=True, timeout=10)
        time.sleep(0.2)
        subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)
        flash = wait_for(lambda: (g := self.game(FLASH_GAME)) and g["state"] == "ready" and g, 60, "the Flash game")
        bar = self.wait_bar("fmFlashBottom", "the Flash bar", lambda b: b["gameId"] == FLASH_GAME)
        self.assertTrue(all(entry["visible"] and entry["enabled"] for entry in bar["buttons"].values()), bar)
        wait_for(lambda: "scale mode" in self.sandbox.log_text(), 30, "the movie placed")
        wait_for(lambda: close(screen_pixels([centre])[0], FLASH_BLUE, 16), 30, "the movie on screen")

        # "画面比例": choices 1, 2, 0 — the host's modes 2, 3, 0 in its log.
        for choice, host_mode in ((1, 2), (2, 3), (0, 0)):
            before = self.sandbox.log_text().count(f"scale mode {host_mode}")
            self.click_bar("btnResize")
            self.wait_bar("fmFlashBottom", f"choice {choice}", lambda b: b["buttons"]["btnResize"]["value"] == choice)
            wait_for(lambda: self.sandbox.log_text().count(f"scale mode {host_mode}") > before, 15,
                     f"the host in scale mode {host_mode}")

        # "游戏静音" twice: the host's audio off, then on again; the hint comes back.
        muted = self.sandbox.log_text().count("audio muted: yes")
        self.click_bar("btnVolume")
        self.wait_bar("fmFlashBottom", "the muted button",
                      lambda b: b["buttons"]["btnVolume"]["hint"] == "取消游戏静音" and b["buttons"]["btnVolume"]["value"])
        wait_for(lambda: self.sandbox.log_text().count("audio muted: yes") > muted, 10, "the host muted")
        unmuted = self.sandbox.log_text().count("audio muted: no")
        self.click_bar("btnVolume")
        self.wait_bar("fmFlashBottom", "the hint back",
                      lambda b: b["buttons"]["btnVolume"]["hint"] == "游戏静音" and not b["buttons"]["btnVolume"]["value"])
        wait_for(lambda: self.sandbox.log_text().count("audio muted: no") > unmuted, 10, "the host's audio on")

        # "暂停": the host freezes and the tab shows the darkened picture; again resumes.
        self.click_bar("btnPause")
        wait_for(lambda: self.game(FLASH_GAME)["paused"], 10, "the pause")
        wait_for(lambda: "flash: page frozen" in self.sandbox.log_text(), 10, "the host to freeze its page")
        bar = self.wait_bar("fmFlashBottom", "the play button", lambda b: b["buttons"]["btnPause"]["hint"] == "播放")
        self.assertFalse(bar["buttons"]["btnResize"]["enabled"], "no scaling while paused")
        wait_for(lambda: close(screen_pixels([centre])[0], darkened(FLASH_BLUE), 16), 10, "the darkened snapshot")
        # A paused game keeps its sound: the host is not told, and the volume button does not
        # claim otherwise.
        muted = self.sandbox.log_text().count("audio muted: yes")
        self.click_bar("btnVolume")
        time.sleep(1)
        self.assertEqual(self.sandbox.log_text().count("audio muted: yes"), muted)
        self.assertEqual(self.bar()["buttons"]["btnVolume"]["hint"], "游戏静音")
        self.assertEqual(self.bar()["buttons"]["btnVolume"]["value"], 0)
        self.click_bar("btnPause")
        wait_for(lambda: not self.game(FLASH_GAME)["paused"], 10, "the resume")
        self.wait_bar("fmFlashBottom", "the pause button", lambda b: b["buttons"]["btnPause"]["hint"] == "暂停")
        wait_for(lambda: close(screen_pixels([centre])[0], FLASH_BLUE, 16), 10, "the game after the resume")
        self.assertEqual(self.game(FLASH_GAME)["pid"], flash["pid"])

        # "全屏模式": full screen with the Flash bar in the full-screen window; its own
        # "全屏模式" brings the game back.
        self.click_bar("btnScreen")
        platform = wait_for(lambda: self.sandbox.state().get("platformWindow"), 15, "the full-screen window")
        bar = self.wait_bar("fmFBottom", "the full-screen window's bar", lambda b: b["gameId"] == FLASH_GAME)
        x, y, width, height = platform["rect"]
        bx, by = bar["buttons"]["btnScreen"]["centre"]
        self.assertTrue(x <= bx < x + width and y + height - 47 <= by < y + height, (bar, platform))
        self.assertEqual(bar["buttons"]["btnScreen"]["hint"], "退出全屏模式")
        self.click_bar("btnScreen")
        wait_for(lambda: not self.sandbox.state().get("fullScreen"), 15, "the main window back")
        self.wait_bar("fmFlashBottom", "the main window's bar", lambda b: b["buttons"]["btnScreen"]["hint"] == "全屏模式")
        self.assertEqual(self.game(FLASH_GAME)["pid"], flash["pid"])
        self.assertIsNone(main.poll())


if __name__ == "__main__":
    unittest.main()
