"""The installed programs: `cmake --install` puts them in the freedesktop layout, the
installed Zenlabox runs from any folder with its resources from share/zenla, and its desktop
entry makes it the desktop's handler of "zenla://" links, which reach the running instance."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BIN_DIR, Sandbox, wait_for


class InstallTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        # A prefix with a blank: the desktop entry must quote the program's path.
        self.prefix = self.sandbox.folder / "My Prefix"
        done = subprocess.run(["cmake", "--install", str(BIN_DIR.parent), "--prefix", str(self.prefix)],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_layout_and_the_installed_program(self) -> None:
        share = self.prefix / "share"
        for path in ("bin/Zenlabox", "bin/Vantor"):
            self.assertTrue(os.access(self.prefix / path, os.X_OK), path)
        self.assertTrue((share / "zenla" / "deploy.ini").is_file())
        self.assertTrue((share / "zenla" / "ruffle" / "ruffle.js").is_file())
        entry = share / "applications" / "zenla.desktop"
        check = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout), (0, ""))
        text = entry.read_text(encoding="utf-8")
        self.assertIn(f'Exec="{self.prefix}/bin/Zenlabox" %u\n', text)
        self.assertIn("MimeType=x-scheme-handler/zenla;\n", text)

        # The installed deploy.ini, pointed at the local portal, is the one the program
        # reads: no ZENLA_DEPLOY, and started from another folder.
        shutil.copyfile(self.sandbox.deploy_file, share / "zenla" / "deploy.ini")
        env = self.sandbox.environment()
        del env["ZENLA_DEPLOY"]
        env["XDG_DATA_DIRS"] = f"{share}:/usr/share"
        env["XDG_DATA_HOME"] = str(self.sandbox.folder / "xdg-data")
        env["XDG_CONFIG_HOME"] = str(self.sandbox.folder / "xdg-config")
        elsewhere = tempfile.mkdtemp(dir=self.sandbox.folder)
        first = subprocess.Popen([str(self.prefix / "bin" / "Zenlabox")], env=env, cwd=elsewhere,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sandbox.processes.append(first)
        self.assertTrue(self.sandbox.wait_state("pageLoaded"))
        self.assertNotIn("deployErrors", self.sandbox.state())

        # Registered as the handler of the scheme as the set-up does it, the program gets a
        # link opened the way a browser hands it to the desktop, and the link reaches the
        # running instance.
        register = subprocess.run(["xdg-mime", "default", "zenla.desktop", "x-scheme-handler/zenla"], env=env,
                                  capture_output=True, text=True)
        self.assertEqual(register.returncode, 0, register.stderr)
        handlers = subprocess.run(["gio", "mime", "x-scheme-handler/zenla"], env=env, capture_output=True,
                                  text=True).stdout
        self.assertIn("zenla.desktop", handlers)
        page = self.sandbox.portal.bases["Portal"] + "minihome/GamePage.aspx?id=5"
        opened = subprocess.run(["gio", "open", f"zenla://5|Installed|{page}"], env=env, cwd=elsewhere,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        tab = wait_for(lambda: self.sandbox.state().get("pageTab"), 30, "the link's page tab")
        self.assertEqual(tab, {"title": "Installed", "url": page, "gameId": 5})
        self.assertIsNone(first.poll())


if __name__ == "__main__":
    unittest.main()
