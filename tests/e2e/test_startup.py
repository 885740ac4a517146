"""The main program starts against the local portal and shows its game centre."""
import signal
import subprocess
import time
import unittest

from harness import Sandbox, wait_for


class StartupTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def test_shows_the_portal_game_centre(self) -> None:
        self.sandbox.start("Zenlabox")
        self.assertTrue(self.sandbox.wait_state("pageLoaded"))
        state = self.sandbox.state()
        self.assertEqual(state["portalUrl"], self.sandbox.portal.bases["Portal"])
        self.assertEqual(state["runState"], "running")
        self.assertIn("游戏中心", state["pageTitle"])
        home = [r for r in self.sandbox.portal.requests()
                if r["path"] == self.sandbox.portal.path("Portal", "webgamebox")]
        self.assertEqual(len(home), 1)
        self.assertEqual(home[0]["status"], 200)

    def test_boss_key_hides_and_shows_the_program(self) -> None:
        self.sandbox.start("Zenlabox")
        self.assertTrue(self.sandbox.wait_state("pageLoaded"))
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 30, "the main window")
        for visible in (False, True):
            # Alt+B is the shipped boss key; it is grabbed on the whole display.
            subprocess.run(["xdotool", "key", "alt+b"], check=True)
            wait_for(lambda: self.sandbox.state().get("mainWindowVisible") is visible, 10,
                     f"the main window to be {'shown' if visible else 'hidden'}")

    def test_a_game_request_leaves_the_boss_key_state(self) -> None:
        self.sandbox.start("Zenlabox")
        self.assertTrue(self.sandbox.wait_state("pageLoaded"))
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        self.main_window_id()  # as a person would, press the key once the window is on screen
        subprocess.run(["xdotool", "key", "alt+b"], check=True)
        self.assertTrue(self.sandbox.wait_state("bossKeyHidden", 10))
        second = self.sandbox.start("Zenlabox", "id:123|type:5|name:X")
        self.assertEqual(second.wait(15), 0)
        wait_for(lambda: "ExecutePendingRequest: id 123" in self.sandbox.log_text(), 10, "the game request")
        wait_for(lambda: self.sandbox.state().get("bossKeyHidden") is False, 10, "the boss key state to be left")

    def write_options(self, close_to_tray: bool) -> None:
        self.sandbox.write_options(f"<General><CloseToTray>{close_to_tray}</CloseToTray>"
                                   "<NotifyExit>False</NotifyExit></General>")

    @staticmethod
    def main_window_id() -> str:
        """The main window's X id, once the window manager has put it on screen."""
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zenla"],
                               check=True, capture_output=True, text=True, timeout=30)
        return found.stdout.split()[0]

    def close_main_window(self) -> None:
        """The window manager's close command (Alt+F4 under openbox) on the main window."""
        window = self.main_window_id()
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=30)
        subprocess.run(["xdotool", "key", "alt+F4"], check=True)

    def test_close_box_minimises_with_close_to_tray(self) -> None:
        # There is no tray yet, so closing to the tray minimises the window.
        self.write_options(close_to_tray=True)
        process = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        self.close_main_window()
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible") is False, 10, "the window to minimise")
        time.sleep(1)
        self.assertIsNone(process.poll(), "the program keeps running")
        self.assertEqual(self.sandbox.state()["runState"], "running")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(30), 0)

    def test_close_box_quits_in_order_without_close_to_tray(self) -> None:
        self.write_options(close_to_tray=False)
        process = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        self.close_main_window()
        self.assertEqual(process.wait(30), 0)
        log = self.sandbox.log_text()
        steps = ["TGlobalManager.Quit", "TGlobalManager: run state 3", "TGlobalManager.Destroy: done"]
        positions = [log.find(step) for step in steps]
        self.assertNotIn(-1, positions, log)
        self.assertEqual(positions, sorted(positions))
        self.assertEqual(self.sandbox.state()["runState"], "closed")

    def test_refuses_a_malformed_deployment_file(self) -> None:
        text = self.sandbox.deploy_file.read_text(encoding="utf-8")
        self.sandbox.deploy_file.write_text(text.replace("Portal=http://", "Portal=ftp://"), encoding="utf-8")
        process = self.sandbox.start("Zenlabox")
        self.assertEqual(process.wait(30), 2)
        self.assertIn("[Servers] Portal: 'ftp://", self.sandbox.log_text())
        self.assertEqual(self.sandbox.portal.requests(), [])


if __name__ == "__main__":
    unittest.main()
