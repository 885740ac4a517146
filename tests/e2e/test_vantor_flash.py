"""Flash games in the game host Vantor: a generated movie played by the bundled emulator inside
the test parent's window, its layout by scale mode, reload, detach and attach, a missing movie,
and the network switch against a movie served by the local portal."""
import time
import unittest
from pathlib import Path

from harness import HostParent, Portal, Sandbox, wait_for
from pulse import PulseServer, assert_silent, wait_for_sound
from swf import write_movie
from test_vantor_host import child_windows, close_to, window_size

BLUE = (0x20, 0x60, 0xE0)  # the movie's background
BLACK = (0, 0, 0)  # the game window around the movie
MAGENTA = (0xFF, 0x00, 0xFF)  # the test parent's own window

WINDOW = (1000, 700)
DESIGN = (800, 600)
# Points of the 1000x700 window and whether the movie covers them, per scale mode:
#   0 show all: 933x700 at (33, 0);  2 exact fit: the whole window;  3 no scale: 800x600 at (100, 50)
PROBES = [(20, 350), (60, 350), (500, 20), (500, 680), (500, 350), (960, 350), (980, 350)]
COVERED = {
    0: [False, True, True, True, True, True, False],
    2: [True, True, True, True, True, True, True],
    3: [False, False, False, False, True, False, False],
}


class VantorFlashTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.movies = self.sandbox.folder / "movies"
        self.movies.mkdir()

    def start(self, url: str, *args: str) -> tuple[HostParent, dict, dict]:
        parent = HostParent(self.sandbox, url, "--flash", "--id", "7001",
                            "--size", f"{WINDOW[0]}x{WINDOW[1]}", "--design", f"{DESIGN[0]}x{DESIGN[1]}", *args)
        assert parent.process.stdin is not None
        self.addCleanup(parent.process.stdin.close)
        started = parent.started()
        self.assertEqual(started["event"], "started", started)
        ready = parent.wait_event(lambda e: e["event"] == "record" and e["id"] == 200, 30, "record 200")
        self.assertEqual(ready["hostId"], 7001)
        return parent, started, ready

    def pixels(self, parent: HostParent, points: list[tuple[int, int]]) -> list[str]:
        before = len([e for e in parent.events() if e["event"] == "pixel"])
        for x, y in points:
            parent.send(f"grab {x} {y}")
        grabbed = wait_for(lambda: [e for e in parent.events() if e["event"] == "pixel"][before:]
                           if len([e for e in parent.events() if e["event"] == "pixel"]) >= before + len(points)
                           else None, 10, "the pixel grabs")
        return [e["rgb"] for e in grabbed]

    def wait_layout(self, parent: HostParent, mode: int) -> None:
        expected = [BLUE if covered else BLACK for covered in COVERED[mode]]
        seen: list[str] = []

        def matches() -> bool:
            seen[:] = self.pixels(parent, PROBES)
            return all(close_to(rgb, colour) for rgb, colour in zip(seen, expected))
        try:
            wait_for(matches, 30, f"the movie laid out in scale mode {mode}")
        except AssertionError:
            self.fail(f"mode {mode}: probes {PROBES} show {seen}, expected {expected}")

    def count_log(self, text: str) -> int:
        return self.sandbox.log_text().count(text)

    def test_movie_is_laid_out_by_scale_mode_and_survives_reload_detach_and_attach(self) -> None:
        # A name with a bar: the command line escapes it and the host reads it back.
        movie = write_movie(self.movies / "blue game|1.swf", *DESIGN, BLUE)
        parent, started, ready = self.start(str(movie))
        wait_for(lambda: ready["window"] in child_windows(started["window"]), 10, "the game inside the parent")
        self.wait_layout(parent, 0)
        self.assertEqual(window_size(ready["window"]), WINDOW)

        parent.send("scale 2")
        self.wait_layout(parent, 2)
        parent.send("scale 3")
        self.wait_layout(parent, 3)
        parent.send("scale 4")  # not a mode: nothing changes
        parent.ping()

        loads = self.count_log("movie loaded")
        parent.send("reload")
        wait_for(lambda: self.count_log("movie loaded") > loads, 30, "the movie to load again")
        self.wait_layout(parent, 3)

        parent.send("detach")
        wait_for(lambda: ready["window"] not in child_windows(started["window"]), 10, "the game to leave the parent")
        wait_for(lambda: close_to(self.pixels(parent, [(500, 350)])[0], MAGENTA), 10, "the parent's own colour")
        parent.send("attach")
        wait_for(lambda: ready["window"] in child_windows(started["window"]), 10, "the game to come back")
        self.assertEqual(window_size(ready["window"]), WINDOW)
        self.wait_layout(parent, 3)

        # A narrower window lays the movie out again: show all puts 500x375 at (0, 162).
        parent.send("scale 0")
        parent.send("resize 0 0 500 700")
        expected = [BLACK, BLUE, BLUE, BLACK, MAGENTA]
        points = [(250, 150), (250, 175), (250, 525), (250, 550), (750, 350)]
        try:
            wait_for(lambda: all(close_to(rgb, colour) for rgb, colour in zip(self.pixels(parent, points), expected)),
                     30, "the layout of the resized window")
        except AssertionError:
            self.fail(f"after the resize, {points} show {self.pixels(parent, points)}")

        parent.send("close")
        exited = parent.wait_event(lambda e: e["event"] == "exited", 15, "the host to end")
        self.assertEqual(exited.get("code"), 0)
        self.assertEqual(self.sandbox.portal.requests(), [])  # a local movie needs no network

    def test_a_muted_movie_is_silent_from_its_start_and_after_a_reload(self) -> None:
        sound = PulseServer()
        self.addCleanup(sound.stop)
        self.sandbox.extra_env.update(sound.environment())
        movie = write_movie(self.movies / "tone.swf", *DESIGN, BLUE, tone=True)
        parent, _, _ = self.start(str(movie), "--mute")
        wait_for(lambda: self.count_log("movie loaded"), 30, "the movie to load")
        assert_silent(self, sound)

        parent.send("sound-on")
        wait_for_sound(sound)
        parent.send("sound-off")
        assert_silent(self, sound)

        loads = self.count_log("movie loaded")
        parent.send("reload")
        wait_for(lambda: self.count_log("movie loaded") > loads, 30, "the movie to load again")
        assert_silent(self, sound)
        parent.send("sound-on")
        wait_for_sound(sound)  # the reloaded movie does play

    def test_commands_queued_before_the_start_apply_to_the_first_load(self) -> None:
        movie = write_movie(self.movies / "queued.swf", *DESIGN, BLUE)
        parent, _, _ = self.start(str(movie), "--queue", "105:03000000", "--queue", "101")
        self.wait_layout(parent, 3)
        wait_for(lambda: self.count_log("movie loaded"), 10, "the movie to load")
        parent.ping()
        time.sleep(1)
        self.assertEqual(self.count_log("flash: loading the movie from"), 1)
        self.assertEqual(self.count_log("movie loaded"), 1)

    def test_closing_a_detached_game_ends_the_host_at_once(self) -> None:
        movie = write_movie(self.movies / "game.swf", *DESIGN, BLUE)
        parent, _, _ = self.start(str(movie))
        self.wait_layout(parent, 0)
        parent.send("detach")
        parent.send("close")
        exited = parent.wait_event(lambda e: e["event"] == "exited", 15, "the host to end")
        self.assertEqual(exited.get("code"), 57005 & 0xFF)

    def test_a_missing_movie_still_reports_ready(self) -> None:
        parent, started, ready = self.start(str(self.movies / "missing.swf"))
        self.assertIn("missing.swf does not exist", self.sandbox.log_text())
        wait_for(lambda: ready["window"] in child_windows(started["window"]), 10, "the game inside the parent")
        parent.send("reload")  # a window without a movie still takes commands
        parent.ping()
        parent.send("close")
        self.assertEqual(parent.wait_event(lambda e: e["event"] == "exited", 15, "the host to end").get("code"), 0)

    def test_network_switch_decides_whether_the_movie_reaches_the_server(self) -> None:
        served = self.sandbox.folder / "served"
        files = served / "files"
        files.mkdir(parents=True)
        write_movie(files / "net-game.swf", *DESIGN, BLUE)
        portal = Portal(served, files)
        self.addCleanup(portal.stop)

        def movie_requests() -> int:
            return len([r for r in portal.requests() if r.get("path", "").endswith("/net-game.swf")])

        # Started with the network off: the player's fetch of the movie is refused.
        parent, _, _ = self.start(f"{portal.base}files/net-game.swf?session=s3cr3t", "--no-net")
        # The player normally reports the refused fetch at once, but once in a while it never
        # reports it; what this test is about is that nothing reached the portal, so the
        # report is waited for as a settling point only.
        deadline = time.monotonic() + 30
        while "flash page:" not in self.sandbox.log_text() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(movie_requests(), 0)

        parent.send("net-on")
        parent.send("reload")
        wait_for(lambda: movie_requests() > 0, 30, "the reload to reach the portal")
        self.wait_layout(parent, 0)
        first = movie_requests()

        parent.send("net-off")
        reloads = self.count_log("reloading the movie")
        parent.send("reload")
        wait_for(lambda: self.count_log("reloading the movie") > reloads, 10, "the reload")
        time.sleep(3)  # the player's fetch is refused at once; give a wrong one time to arrive
        self.assertEqual(movie_requests(), first)
        self.assertNotIn("s3cr3t", self.sandbox.log_text())  # the refused fetch was logged without the query

if __name__ == "__main__":
    unittest.main()
