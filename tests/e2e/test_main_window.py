"""The main window as a person sees and uses it: one undecorated, skinned window with the
game centre selected; its close box and the window manager's close; page tabs from links."""
import signal
import subprocess
import time
import unittest

from harness import Sandbox, wait_for
from xshot import close, screen_pixels

CAPTION_BAND = (0x23, 0x28, 0x33)  # the skin's caption band behind the window commands


def windows_of(pid: int) -> list[str]:
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                          text=True, timeout=10).stdout.split()


def wm_state(window: str) -> str:
    return subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True, timeout=10).stdout


class MainWindowTest(unittest.TestCase):
    def setUp(self) -> None:
        # Out of the way: a pointer resting on a control would show its hint window.
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def write_options(self, close_to_tray: bool) -> None:
        config = self.sandbox.home / "config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "Zenla.xml").write_text(
            '<?xml version="1.0" encoding="utf-8"?>\n<Options Ver="4000"><General>'
            f"<CloseToTray>{close_to_tray}</CloseToTray><NotifyExit>False</NotifyExit></General></Options>\n",
            encoding="utf-8")

    def start(self) -> subprocess.Popen:
        process = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        wait_for(lambda: windows_of(process.pid), 30, "the window on screen")
        # The controls are dumped again once the window manager has placed the window.
        time.sleep(2.5)
        self.assertIn("btnClose", self.sandbox.state().get("controls", {}))
        return process

    def control_centre(self, name: str) -> tuple[int, int]:
        x, y, width, height = self.sandbox.state()["controls"][name]
        return x + width // 2, y + height // 2

    def click(self, name: str, *modifiers: str) -> None:
        x, y = self.control_centre(name)
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True, timeout=10)
        time.sleep(0.3)
        for key in modifiers:
            subprocess.run(["xdotool", "keydown", key], check=True, timeout=10)
        subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)
        for key in modifiers:
            subprocess.run(["xdotool", "keyup", key], check=True, timeout=10)

    def test_starts_as_one_undecorated_skinned_window_on_the_game_centre(self) -> None:
        process = self.start()
        found = wait_for(lambda: windows_of(process.pid), 30, "the window on screen")
        self.assertEqual(len(found), 1, "one window: " + " ".join(found))
        hints = subprocess.run(["xprop", "-id", found[0], "_MOTIF_WM_HINTS"], capture_output=True, text=True,
                               timeout=10).stdout
        # flags 2 (decorations given), decorations 0: no frame of the window manager.
        self.assertRegex(hints, r"=\s*0x2, 0x[0-9a-f]+, 0x0", hints)
        self.assertEqual(self.sandbox.state()["fixedTabIndex"], 1, "the game centre is selected")
        # The skinned caption band right of the logo.
        x, y, width, height = self.sandbox.state()["controls"]["btnLogo"]
        wait_for(lambda: close(screen_pixels([(x + width + 40, y + height // 2)])[0], CAPTION_BAND), 10,
                 "the skin's caption band")

    def test_close_box_with_shift_quits_at_once(self) -> None:
        self.write_options(close_to_tray=True)
        process = self.start()
        self.click("btnClose", "shift")
        self.assertEqual(process.wait(30), 0)
        self.assertEqual(self.sandbox.state()["runState"], "closed")

    def test_without_a_tray_the_close_box_minimises_and_the_program_runs_on(self) -> None:
        self.write_options(close_to_tray=True)
        process = self.start()
        window = wait_for(lambda: windows_of(process.pid), 30, "the window on screen")[0]
        self.click("btnClose")
        wait_for(lambda: "Iconic" in wm_state(window), 10, "the window to be iconic")
        time.sleep(1)
        self.assertIsNone(process.poll(), "the program keeps running")
        self.assertEqual(self.sandbox.state()["runState"], "running")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(30), 0)

    def test_a_page_link_opens_a_page_tab_with_its_caption(self) -> None:
        process = self.start()
        page = self.sandbox.portal.bases["Portal"] + "minihome/GamePage.aspx?id=7"
        second = self.sandbox.start("Zenlabox", f"zenla://7|新闻|{page}")
        self.assertEqual(second.wait(30), 0)
        tabs = wait_for(lambda: self.sandbox.state().get("tabs"), 30, "a page tab")
        self.assertEqual(len(tabs), 1)
        self.assertEqual(tabs[0]["kind"], "page")
        wait_for(lambda: self.sandbox.state()["fixedTabIndex"] == -1, 10, "the fixed tab to be left")
        self.assertEqual(tabs[0]["pageId"], 7)
        self.assertEqual(tabs[0]["caption"], "新闻")
        self.assertIsNone(process.poll())

    def test_a_command_line_page_opens_a_tab_of_its_own_and_only_a_web_address(self) -> None:
        process = self.start()
        for refused in ("innerurl:file:///etc/passwd", "adurl:javascript:alert(1)"):
            self.assertEqual(self.sandbox.start("Zenlabox", refused).wait(30), 0)
        page = self.sandbox.portal.bases["Portal"] + "minihome/GamePage.aspx?id=9"
        self.assertEqual(self.sandbox.start("Zenlabox", "innerurl:" + page).wait(30), 0)
        tabs = wait_for(lambda: self.sandbox.state().get("tabs"), 30, "a page tab")
        self.assertEqual([tab["pageId"] for tab in tabs], [-21], "one tab, with the first id of its own")
        self.assertEqual(self.sandbox.log_text().count("command line page that is no web address is refused"), 2)
        self.assertIsNone(process.poll())


if __name__ == "__main__":
    unittest.main()
