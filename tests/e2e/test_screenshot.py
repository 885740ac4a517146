"""The game bar's screenshot as a person uses it: "游戏截图" on a game tab and on a page tab
saves what the tab shows as PNG in the picture folder, one file per click also within one
second, and a balloon above the button says where it went, closing itself."""
import subprocess
import time
import unittest
from pathlib import Path

from harness import Sandbox, wait_for
from pngshot import png_pixel, read_png
from test_vantor_host import window_size
from xshot import close, screen_pixels, window_origin

ORANGE = (0xFF, 0x6D, 0x00)  # a web game's page for a guest
BLOCK_BLUE = (0x29, 0x62, 0xFF)  # the first block at the top left of a game's portal page
WHITE = (0xFF, 0xFF, 0xFF)  # behind the blocks
BALLOON = (0xE4, 0xEA, 0xF7)  # the bar's balloons
WEB_GAME = 1001
FLASH_BLUE = (0x29, 0x62, 0xFF)  # the movie of Flash game 2001
DARK_BLUE = tuple(round(c * (255 - 0x70) / 255) for c in FLASH_BLUE)  # under the pause shade


class ScreenShotTest(unittest.TestCase):
    def setUp(self) -> None:
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.pictures = self.sandbox.home / "pictures"
        self.main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        wait_for(lambda: "fmWebBottom.btnPrint" in self.sandbox.state().get("controls", {}), 30, "the bar")

    def forward(self, argument: str) -> None:
        self.assertEqual(self.sandbox.start("Zenlabox", argument).wait(15), 0)

    def button(self, name: str) -> tuple[int, int, int, int]:
        return wait_for(lambda: self.sandbox.state().get("controls", {}).get(name), 30, name)

    def click(self, name: str) -> None:
        x, y, width, height = self.button(name)
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"],
                       check=True, timeout=10)

    def shots(self) -> list[Path]:
        return sorted(self.pictures.glob("*.png")) if self.pictures.is_dir() else []

    def balloon_shown(self, name: str) -> bool:
        """The balloon's body beside its pointer, above the middle of the button's top edge."""
        x, y, width, _ = self.button(name)
        return close(screen_pixels([(x + width // 2 - 40, y - 24)])[0], BALLOON)

    def check_balloon(self, name: str) -> None:
        wait_for(lambda: self.balloon_shown(name), 5, "the balloon")
        shown = time.monotonic()
        wait_for(lambda: not self.balloon_shown(name), 5, "the balloon to close itself")
        self.assertGreater(time.monotonic() - shown, 1.0, "the balloon stays about 1.5 s")

    def test_two_shots_of_a_web_game_within_a_second(self) -> None:
        self.forward(f"id:{WEB_GAME}|type:5|name:星际前线|")
        wait_for(lambda: any(t["kind"] == "web game" and t["hostPid"] for t in self.sandbox.state().get("tabs", [])),
                 60, "the game tab with its host")
        x, y, width, _ = self.button("fmGameBottom.btnPrint")
        # The game shows above the bar.
        wait_for(lambda: close(screen_pixels([(x + width // 2, y - 150)])[0], ORANGE), 60, "the game's page")
        self.click("fmGameBottom.btnPrint")
        time.sleep(0.3)
        self.click("fmGameBottom.btnPrint")
        self.check_balloon("fmGameBottom.btnPrint")
        shots = wait_for(lambda: len(self.shots()) == 2 and self.shots(), 10, "two pictures")
        for shot in shots:
            picture = read_png(shot)
            # The game's window alone: orange to its lower left corner, where the whole
            # window would show the bar.
            for x, y in ((picture[0] // 2, picture[1] // 2), (5, picture[1] - 5)):
                self.assertTrue(close(png_pixel(picture, x, y), ORANGE), (shot.name, x, y, png_pixel(picture, x, y)))
        self.assertRegex(shots[0].name, r"^\d{8}-\d{6}(-2)?\.png$")
        self.assertIn("Screenshot saved: " + str(shots[-1]), self.sandbox.log_text())
        self.assertIsNone(self.main.poll())

    def test_a_paused_flash_game_shot_is_its_darkened_picture(self) -> None:
        self.forward(f"id:{WEB_GAME}|type:5|name:星际前线|")
        area = wait_for(lambda: self.sandbox.state().get("gameArea"), 60, "the game area")
        width, height = window_size(area)
        left, top = window_origin(area)
        centre = (left + width // 4, top + height // 2 + 40)
        wait_for(lambda: close(screen_pixels([centre])[0], ORANGE), 60, "the web game's page")
        # The second block along the web game's top starts Flash game 2001.
        subprocess.run(["xdotool", "mousemove", str(left + 150), str(top + 50), "click", "1"], check=True,
                       timeout=10)
        wait_for(lambda: close(screen_pixels([centre])[0], FLASH_BLUE, 16), 60, "the movie on screen")
        self.click("fmFlashBottom.btnPause")
        wait_for(lambda: close(screen_pixels([centre])[0], DARK_BLUE, 16), 10, "the darkened snapshot")
        self.click("fmFlashBottom.btnPrint")
        self.check_balloon("fmFlashBottom.btnPrint")
        picture = read_png(wait_for(lambda: self.shots(), 10, "the picture")[0])
        seen = png_pixel(picture, picture[0] // 4, picture[1] // 2 + 40)
        self.assertTrue(close(seen, DARK_BLUE, 16), seen)
        self.assertEqual(picture[:2], (width, height), "the game's picture, not the whole window")

    def test_a_page_tab_shot_is_its_frame(self) -> None:
        page = self.sandbox.portal.bases["Portal"] + "minihome/GamePage.aspx?id=7"
        self.forward(f"zenla://7|新闻|{page}")
        wait_for(lambda: self.sandbox.state().get("tabs"), 30, "the page tab")
        frame = wait_for(lambda: self.sandbox.state().get("webTitle", "").startswith("游戏 7")
                         and self.sandbox.state().get("webFrame"), 30, "the page")
        left, top, width, height = frame
        wait_for(lambda: close(screen_pixels([(left + 50, top + 50)])[0], BLOCK_BLUE), 30, "the page's blocks")
        self.click("fmWebBottom.btnPrint")
        self.check_balloon("fmWebBottom.btnPrint")
        shot = wait_for(lambda: self.shots(), 10, "the picture")[0]
        picture = read_png(shot)
        self.assertEqual(picture[:2], (width, height), "the frame, not the whole window")
        self.assertTrue(close(png_pixel(picture, 50, 50), BLOCK_BLUE), png_pixel(picture, 50, 50))
        self.assertTrue(close(png_pixel(picture, width // 2, height // 2), WHITE))


if __name__ == "__main__":
    unittest.main()
