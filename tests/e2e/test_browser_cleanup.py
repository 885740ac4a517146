"""The game bar's cleanup button as a person uses it: logged in with a web game running,
a click shows the waiting balloon, then the box that names exactly the steps this machine
cannot do; the browser caches are emptied (the portal page and the game fetch their
cacheable style sheets again), the session cookie stays, the program's own old leftovers
go and nothing else. Without the cleanup library the button says so and nothing hangs."""
import os
import shutil
import signal
import subprocess
import time
import unittest
import urllib.request
from pathlib import Path
from typing import Any

from harness import BIN_DIR, Sandbox, wait_for
from pngshot import screen_rgb, write_png
from xshot import close, screen_pixels

WEB_GAME = 1001
GREEN = (0x00, 0xC8, 0x53)  # the web game's page with a session
WAITING = "正在清理中, 请稍候..."
BALLOON_BACK = (0xE4, 0xEA, 0xF7)
DONE = "清理完毕！"
FAILED = "以下项目未能完成："
HOUR_AGO = time.time() - 3600


def resolver_runs() -> bool:
    """Whether systemd-resolved answers here: only then can the DNS step flush."""
    return any(Path(tool).exists() for tool in ("/usr/bin/resolvectl", "/bin/resolvectl")) and \
        Path("/run/systemd/resolve/io.systemd.Resolve").exists()


def failed_steps(box: str) -> set[str]:
    """The step names the end box lists, one "name：reason" per line after its header."""
    if box == DONE:
        return set()
    lines = box.split("\n")
    if lines[0] != FAILED:
        raise AssertionError(f"not an end box: {box!r}")
    return {line.split("：", 1)[0] for line in lines[1:]}


def screenshot(name: str) -> None:
    """The screen as it is now, when ZENLA_SCREENSHOT_DIR names a folder for it."""
    folder = os.environ.get("ZENLA_SCREENSHOT_DIR")
    if folder:
        Path(folder).mkdir(parents=True, exist_ok=True)
        write_png(Path(folder) / name, *screen_rgb())


def plant(path: Path, text: str = "x") -> Path:
    """A file last changed an hour ago, before the program started."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    os.utime(path, (HOUR_AGO, HOUR_AGO))
    return path


class BrowserCleanupTest(unittest.TestCase):
    def setUp(self) -> None:
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def start(self, program: Path) -> subprocess.Popen:
        process = subprocess.Popen([str(program)], env=self.sandbox.environment(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.sandbox.processes.append(process)
        wait_for(lambda: self.sandbox.state().get("pid") == process.pid, 60, "Zenlabox to run")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        time.sleep(2.5)  # the controls are dumped again once the window manager has placed the window
        return process

    def wait_pixel(self, point: tuple[int, int], colour: tuple[int, int, int], what: str) -> None:
        seen: list[tuple[int, int, int]] = []

        def shows() -> bool:
            seen[:] = screen_pixels([point])
            return close(seen[0], colour, 5)
        try:
            wait_for(shows, 5, what)
        except AssertionError:
            screenshot("failed-" + what.replace(" ", "-") + ".png")
            self.fail(f"{what}: {point} shows {seen}, expected {colour}")

    def bar_click(self, bar: str, name: str) -> None:
        """A click on a button of the game bar shown now, once it is the bar named."""
        def button() -> Any:
            shown = self.sandbox.state().get("gameBar", {})
            found = shown.get("buttons", {}).get(name) if shown.get("name") == bar else None
            return found if found and found["visible"] else None
        x, y = wait_for(button, 30, f"{bar}.{name}")["centre"]
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True, timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)

    def cleanup_state(self) -> dict[str, Any]:
        return self.sandbox.state().get("cleanup", {})

    def fetches(self, path: str) -> list[dict[str, Any]]:
        return [r for r in self.sandbox.portal.requests() if r["path"] == path]

    def portal_post(self, path: str, body: str) -> None:
        request = urllib.request.Request(self.sandbox.portal.base + path.lstrip("/"), data=body.encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=10):
            pass

    def end(self, process: subprocess.Popen) -> None:
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(30), 0, "a clean exit")

    def start_logged_in(self) -> subprocess.Popen:
        """The portal knows this browser's user: the login check gives the program a session."""
        self.portal_post("/_control/account", '{"uid": 42, "uname": "tester", "temp": 0, "password": "pw", '
                                              '"remember": true}')
        main = self.start(BIN_DIR / "Zenlabox")
        wait_for(lambda: self.sandbox.state().get("login", {}).get("userId") == 42, 60, "the login check")
        return main

    def start_game(self) -> None:
        self.assertEqual(self.sandbox.start("Zenlabox", f"id:{WEB_GAME}|type:5|name:星际前线|").wait(15), 0)
        wait_for(lambda: any(g["gameId"] == WEB_GAME and g["state"] == "ready"
                             for g in self.sandbox.state().get("games", [])), 60, "the web game")
        wait_for(lambda: self.fetches("/games/res/game.css"), 30, "the game's style sheet")

    def game_sessions(self) -> list[Any]:
        """The user each request of the game's page came with (None: a guest)."""
        return [(r.get("session") or {}).get("uid") for r in self.fetches(f"/games/web/{WEB_GAME}")]

    def test_cleanup_with_a_web_game_running(self) -> None:
        home = self.sandbox.home
        old_write = plant(home / "data" / ".games.db.tmp-1")
        old_temp = plant(home / "cache" / "tmp" / "zenla-rar-old.rar")
        kept = plant(home / "data" / "keep.txt")
        outside = plant(self.sandbox.folder / "outside.tmp")
        main = self.start_logged_in()

        # The game centre, shown twice: its style sheet comes once, then from the cache.
        centre = self.sandbox.portal.path("Portal", "webgamebox")
        portal_css = self.sandbox.portal.path("Portal", "cached/portal.css")
        self.bar_click("fmWebBottom", "btnHome")
        wait_for(lambda: self.fetches(portal_css), 30, "the game centre's style sheet")
        self.bar_click("fmWebBottom", "btnHome")
        wait_for(lambda: len(self.fetches(centre)) >= 2, 30, "the game centre again")

        self.start_game()
        pages = len(self.fetches(f"/games/web/{WEB_GAME}"))

        # The game reloaded: the page comes again, its style sheet from the cache.
        self.bar_click("fmGameBottom", "btnReStart")
        wait_for(lambda: len(self.fetches(f"/games/web/{WEB_GAME}")) > pages, 30, "the game reloaded")
        time.sleep(1)
        self.assertEqual(len(self.fetches("/games/res/game.css")), 1, "kept in the game's cache")
        self.assertEqual(len(self.fetches(portal_css)), 1, "kept in the portal's cache")
        self.assertEqual(self.game_sessions(), [42, 42])
        game_css, centre_css = len(self.fetches("/games/res/game.css")), len(self.fetches(portal_css))

        x, y, width, _ = self.sandbox.state()["controls"]["fmGameBottom.btnClear"]
        probe = (x + width // 2, y - 37)
        self.bar_click("fmGameBottom", "btnClear")
        # The balloon shows while the steps run, about a second here: too short to catch on
        # screen reliably, so its showing is taken from the program (the balloon without the
        # library, which stays for seconds, is looked at on screen below).
        wait_for(lambda: self.cleanup_state().get("balloon") == WAITING, 10, "the waiting balloon")
        box = wait_for(lambda: self.cleanup_state().get("box"), 60, "the end box")
        expected = set() if resolver_runs() else {"DNS 缓存"}
        self.assertEqual(failed_steps(box), expected, box)
        self.assertEqual(self.cleanup_state().get("balloons"), 1)
        # The balloon is gone with the end; the box is on screen.
        self.assertFalse(close(screen_pixels([probe])[0], BALLOON_BACK, 5), "the balloon closed")
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "完成提示"],
                                        capture_output=True, timeout=10).returncode == 0, 10, "the box on screen")
        time.sleep(1)
        screenshot("cleanup-box.png")
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)

        # Only the program's own old leftovers went.
        self.assertFalse(old_write.exists())
        self.assertFalse(old_temp.exists())
        self.assertTrue(kept.exists())
        self.assertTrue(outside.exists())

        # The game, reloaded, fetches its style sheet again, still with its session; so does
        # the game centre, still logged in.
        self.bar_click("fmGameBottom", "btnReStart")
        wait_for(lambda: len(self.fetches("/games/res/game.css")) > game_css, 30, "the game's style sheet again")
        self.assertEqual(self.game_sessions()[-1], 42, self.game_sessions())
        self.bar_click("fmGameBottom", "btnHome")
        wait_for(lambda: len(self.fetches(portal_css)) > centre_css, 30, "the game centre's style sheet again")
        self.assertEqual((self.fetches(centre)[-1].get("session") or {}).get("uid"), 42, self.fetches(centre)[-1])
        self.assertTrue(self.sandbox.state()["login"]["loggedIn"])
        self.end(main)

    def test_without_the_library_the_button_says_so(self) -> None:
        # A program folder of its own without the library.
        folder = self.sandbox.folder / "bin"
        folder.mkdir()
        for entry in BIN_DIR.iterdir():
            if entry.name in ("Zenlabox", "Vantor"):
                shutil.copy2(entry, folder / entry.name)
            elif entry.is_dir() or entry.suffix == ".ini":
                (folder / entry.name).symlink_to(entry)
        self.assertFalse((folder / "libTessik.so").exists())
        main = self.start(folder / "Zenlabox")
        x, y, width, _ = wait_for(lambda: self.sandbox.state().get("controls", {}).get("fmWebBottom.btnClear"), 30,
                                  "the web bar's cleanup button")
        self.bar_click("fmWebBottom", "btnClear")
        wait_for(lambda: self.cleanup_state().get("balloon", "").startswith("清理功能不可用"), 10,
                 "the balloon that says why")
        # On screen above the button, pointing at the middle of its top edge.
        self.wait_pixel((x + width // 2, y - 37), BALLOON_BACK, "the balloon on screen")
        screenshot("cleanup-unavailable.png")
        self.bar_click("fmWebBottom", "btnClear")
        wait_for(lambda: self.cleanup_state().get("balloons") == 2, 10, "the second press answered")
        self.assertEqual(self.sandbox.log_text().count("browser cleanup not available"), 1)
        time.sleep(4)  # past the balloon's own close: nothing else comes
        self.assertFalse(close(screen_pixels([(x + width // 2, y - 37)])[0], BALLOON_BACK, 5), "the balloon closed")
        self.assertNotIn("box", self.cleanup_state())
        self.end(main)


if __name__ == "__main__":
    unittest.main()
