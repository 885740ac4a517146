"""The main window as a person sees and uses it: one undecorated, skinned window with the
game centre selected; its close box and the window manager's close; page tabs from links."""
import signal
import subprocess
import time
import unittest

from harness import Sandbox, wait_for
from xshot import close, screen_pixels, window_pixels

CAPTION_BAND = (0x23, 0x28, 0x33)  # the skin's caption band behind the window commands
MARKER = (0x00, 0x96, 0x88)  # the game centre's background on the local portal


def windows_of(pid: int) -> list[str]:
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                          text=True, timeout=10).stdout.split()


def window_size(window: str) -> tuple[int, int]:
    output = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=10).stdout
    values = dict(line.strip().split(":", 1) for line in output.splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


def wm_state(window: str) -> str:
    return subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True, timeout=10).stdout


class MainWindowTest(unittest.TestCase):
    def setUp(self) -> None:
        # Out of the way: a pointer resting on a control would show its hint window.
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def write_options(self, close_to_tray: bool) -> None:
        self.sandbox.write_options(f"<General><CloseToTray>{close_to_tray}</CloseToTray>"
                                   "<NotifyExit>False</NotifyExit></General>")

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
        self.click_at(*self.control_centre(name), *modifiers)

    def click_at(self, x: int, y: int, *modifiers: str) -> None:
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
        # The game centre's page painted in the middle of the window.
        width, height = window_size(found[0])
        wait_for(lambda: close(window_pixels(int(found[0]), [(width // 2, height // 2)])[0], MARKER), 30,
                 "the game centre's marker colour in the middle of the window")

    def test_close_box_with_shift_quits_at_once(self) -> None:
        self.write_options(close_to_tray=True)
        process = self.start()
        self.click("btnClose", "shift")
        self.assertEqual(process.wait(30), 0)
        self.assertEqual(self.sandbox.state()["runState"], "closed")

    def answer_close_question(self, *choices: str) -> None:
        """Clicks the close box and, in the question that comes up, the named controls."""
        dialog = None
        for _ in range(3):  # a click can be lost while the window manager still maps the window
            self.click("btnClose")
            try:
                dialog = wait_for(lambda: self.sandbox.state().get("dialog"), 8, "the close question")
                break
            except AssertionError:
                continue
        self.assertIsNotNone(dialog, "the close question")
        self.assertEqual(dialog["title"], "关闭确认")

        def placed() -> dict | None:
            # Where the window manager has put the question: the same place twice in a row.
            before = self.sandbox.state().get("dialog")
            time.sleep(0.6)
            after = self.sandbox.state().get("dialog")
            return after if after and before == after else None
        dialog = wait_for(placed, 10, "the question to be placed")
        for name in choices:
            x, y, width, height = dialog["controls"][name]
            self.click_at(x + width // 2, y + height // 2)
            time.sleep(0.3)

    def stored_option(self, name: str) -> str | None:
        path = self.sandbox.home / "config" / "Zenla.xml"
        text = path.read_text(encoding="utf-8") if path.exists() else ""
        if f"<{name}>" not in text:
            return None
        start = text.index(f"<{name}>") + len(name) + 2
        return text[start:text.index("<", start)]

    def test_close_box_asks_quit_and_remember_ends_the_program_and_is_stored(self) -> None:
        process = self.start()  # the first start asks before closing
        self.answer_close_question("rbExit", "chkRemember", "btnOk")
        self.assertEqual(process.wait(30), 0)
        self.assertEqual((self.stored_option("NotifyExit"), self.stored_option("CloseToTray")), ("False", "False"))

    def test_close_box_answer_is_stored_at_once_and_cancel_does_nothing(self) -> None:
        process = self.start()
        window = wait_for(lambda: windows_of(process.pid), 30, "the window on screen")[0]
        self.answer_close_question("btnCancel")
        wait_for(lambda: self.sandbox.state().get("dialog") is None, 10, "the question to close")
        self.assertNotIn("Iconic", wm_state(window))
        self.assertNotEqual(self.stored_option("NotifyExit"), "False", "a cancelled question stores nothing")
        # The tray (chosen at first) and remembered: without a tray icon the window is
        # minimised, and the answer is in the file while the program still runs.
        self.answer_close_question("chkRemember", "btnOk")
        wait_for(lambda: "Iconic" in wm_state(window), 10, "the window to be iconic")
        self.assertEqual((self.stored_option("NotifyExit"), self.stored_option("CloseToTray")), ("False", "True"))
        self.assertIsNone(process.poll())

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

    def requests_to(self, kind: str, path: str) -> list[dict]:
        wanted = self.sandbox.portal.path(kind, path)
        return [r for r in self.sandbox.portal.requests() if r["path"] == wanted]

    def wait_tab(self, caption: str) -> dict:
        return wait_for(lambda: next((t for t in self.sandbox.state().get("tabs", []) if t["caption"] == caption),
                                     None), 30, f"the tab {caption}")

    def test_game_centre_links_and_the_window_pages_open_page_tabs(self) -> None:
        process = self.start()
        x, y, width, height = wait_for(lambda: self.sandbox.state().get("webFrame"), 30, "the game centre")
        wait_for(lambda: close(screen_pixels([(x + width // 2, y + height // 2)])[0], MARKER), 30, "the game centre")
        # A page link (102 with page id 7) opens a tab with its caption; the page's 114 closes it.
        self.click_at(x + 150, y + height - 50)
        tab = self.wait_tab("新闻 7")
        self.assertEqual((tab["pageId"], tab["kind"]), (7, "page"))
        wait_for(lambda: [r for r in self.requests_to("Portal", "minihome/GamePage.aspx")
                          if r["query"].get("pageid") == ["7"]], 30, "the page")
        wait_for(lambda: [r for r in self.sandbox.portal.requests()
                          if r["path"] == "/e2e/report" and r["query"].get("page") == ["gamepage"]], 30,
                 "the page's script")
        time.sleep(1)
        x, y, width, height = self.sandbox.state()["webFrame"]
        self.click_at(x + 550, y + 50)  # its sixth block: 114 with its page id
        wait_for(lambda: self.sandbox.state().get("tabs") == [], 15, "114 to close the tab")
        self.assertEqual(self.sandbox.state()["fixedTabIndex"], 1, "back on the game centre")

        # The window's own pages, each on its server.
        self.click("btnOtherPay")
        self.wait_tab("Qb游戏-充值中心")
        pay = wait_for(lambda: self.requests_to("Payment", "DirectYiBao.aspx"), 30, "the payment page")
        self.assertEqual((pay[0]["status"], pay[0]["query"]["kid"]), (200, ["0"]))  # logged out: user 0
        self.click("btnSupport")
        self.wait_tab("客服中心")
        support = wait_for(lambda: self.requests_to("Game", "service/myquestion.aspx"), 30, "the support page")
        self.assertEqual(support[0]["status"], 200)
        # "关于" > "官方网站" of the main menu, by the keys.
        self.click("btnOption")
        time.sleep(0.8)
        for key in ("Down", "Down", "Down", "Right", "Return"):
            subprocess.run(["xdotool", "key", key], check=True, timeout=10)
            time.sleep(0.3)
        self.wait_tab("Zenla游戏盒")
        wait_for(lambda: [r for r in self.requests_to("Portal", "") if r["status"] == 200], 30, "the home page")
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
