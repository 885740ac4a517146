"""The main program starts against the local portal and shows its home page."""
import subprocess
import unittest

from harness import Sandbox, wait_for


class StartupTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def test_shows_the_portal_home_page(self) -> None:
        self.sandbox.start("Zenlabox")
        self.assertTrue(self.sandbox.wait_state("pageLoaded"))
        state = self.sandbox.state()
        self.assertEqual(state["portalUrl"], self.sandbox.portal.bases["Portal"])
        self.assertEqual(state["runState"], "running")
        self.assertIn("游戏中心", state["pageTitle"])
        home = [r for r in self.sandbox.portal.requests() if r["path"] == self.sandbox.portal.path("Portal", "")]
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

    def test_refuses_a_malformed_deployment_file(self) -> None:
        text = self.sandbox.deploy_file.read_text(encoding="utf-8")
        self.sandbox.deploy_file.write_text(text.replace("Portal=http://", "Portal=ftp://"), encoding="utf-8")
        process = self.sandbox.start("Zenlabox")
        self.assertEqual(process.wait(30), 2)
        self.assertIn("[Servers] Portal: 'ftp://", self.sandbox.log_text())
        self.assertEqual(self.sandbox.portal.requests(), [])


if __name__ == "__main__":
    unittest.main()
