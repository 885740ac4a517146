"""The game host Vantor inside a parent window: embedding, records, commands and its end."""
import json
import os
import signal
import socket
import subprocess
import time
import unittest
from pathlib import Path

from harness import BIN_DIR, HostParent, Sandbox, set_subreaper, wait_for
from pulse import PulseServer, assert_silent, wait_for_sound

GREEN = (0x00, 0xC8, 0x53)  # the test game's background
EXIT_PARENT_GONE = 57005 & 0xFF  # exit statuses keep the low byte: 173


def child_windows(window: int) -> list[int]:
    output = subprocess.run(["xwininfo", "-children", "-id", str(window)], capture_output=True, text=True,
                            check=True).stdout
    return [int(line.split()[0], 16) for line in output.splitlines() if line.strip().startswith("0x")]


def window_size(window: int) -> tuple[int, int]:
    output = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True).stdout
    values = dict(line.strip().split(":", 1) for line in output.splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


def close_to(rgb: str, expected: tuple[int, int, int]) -> bool:
    if not rgb.startswith("#"):
        return False
    actual = tuple(int(rgb[i:i + 2], 16) for i in (1, 3, 5))
    return all(abs(a - e) <= 8 for a, e in zip(actual, expected))


class VantorHostTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def game_url(self, query: str = "") -> str:
        return self.sandbox.portal.base + "e2e/vantor-game.html" + (f"?{query}" if query else "")

    def start(self, query: str = "", *args: str) -> tuple[HostParent, dict, dict]:
        parent = HostParent(self.sandbox, self.game_url(query), "--id", "501", *args)
        assert parent.process.stdin is not None
        self.addCleanup(parent.process.stdin.close)
        started = parent.started()
        self.assertEqual(started["event"], "started", started)
        ready = parent.wait_event(lambda e: e["event"] == "record" and e["id"] == 200, 30, "record 200")
        return parent, started, ready

    def test_game_window_is_a_child_of_the_parent_and_shows_the_page(self) -> None:
        config = self.sandbox.home / "config"
        config.mkdir(parents=True)
        (config / "config.ini").write_text("[Parent]\nID=1234\n", encoding="utf-8")
        parent, started, ready = self.start(
            "", "--cookie", "portal_session=abc123; Domain=127.0.0.1; Path=/")

        self.assertEqual(ready["hostId"], 501)
        self.assertIn(ready["window"], child_windows(started["window"]))

        loaded = json.loads(parent.wait_web_call(900)["param2"])
        self.assertEqual(loaded["version"], 4000)
        self.assertEqual(loaded["parentId"], 1234)
        self.assertEqual(loaded["cookie"], "portal_session=abc123")
        self.assertEqual(loaded["qt"], "undefined")  # the channel is out of the page's reach

        def green_at_centre() -> bool:
            parent.send("grab 400 300")
            time.sleep(0.2)
            pixels = [e for e in parent.events() if e["event"] == "pixel"]
            return bool(pixels) and close_to(pixels[-1]["rgb"], GREEN)
        wait_for(green_at_centre, 15, "the game page to show inside the parent window")
        self.assertEqual(window_size(ready["window"]), (800, 600))  # sized to the parent

        parent.send("resize 10 20 410 320")
        wait_for(lambda: window_size(ready["window"]) == (400, 300), 10, "the resize")
        parent.send("send 102 0000000000000000")  # a rectangle must have 16 bytes
        parent.ping()
        self.assertEqual(window_size(ready["window"]), (400, 300))

        parent.send("close")
        exited = parent.wait_event(lambda e: e["event"] == "exited", 15, "the host to end")
        self.assertEqual(exited.get("code"), 0)
        self.assertNotIn(ready["window"], child_windows(started["window"]))
        self.assertFalse((self.sandbox.home / "data" / "Vantor.dmp").exists())

    def test_cleared_cache_makes_the_reload_fetch_the_cacheable_resource_again(self) -> None:
        style = "/games/res/game.css"
        page = "/games/web/1001"
        parent = HostParent(self.sandbox, self.sandbox.portal.base + page.lstrip("/"), "--id", "501")
        assert parent.process.stdin is not None
        self.addCleanup(parent.process.stdin.close)
        parent.wait_event(lambda e: e["event"] == "record" and e["id"] == 200, 30, "record 200")

        def fetched(path: str) -> int:
            return sum(1 for r in self.sandbox.portal.requests() if r["path"] == path)
        wait_for(lambda: fetched(style) == 1, 20, "the page's style sheet")
        # A reload keeps what the engine may cache.
        parent.send("reload")
        wait_for(lambda: fetched(page) == 2, 20, "the reload")
        time.sleep(1)
        self.assertEqual(fetched(style), 1)

        parent.send("send 122 0900000001000000")  # request 9: the HTTP cache
        answer = parent.wait_event(lambda e: e["event"] == "record" and e["id"] == 123, 15, "record 123")
        self.assertEqual((answer["request"], answer["result"]), (9, 0))
        parent.send("reload")
        wait_for(lambda: fetched(page) == 3, 20, "the second reload")
        wait_for(lambda: fetched(style) == 2, 20, "the style sheet fetched again")

    def test_web_calls_arrive_in_order_and_only_from_allowed_hosts(self) -> None:
        port = self.sandbox.portal.port
        other_host = f"http://localhost:{port}/e2e/vantor-frame.html"
        same_host = f"http://127.0.0.1:{port}/e2e/vantor-frame.html"
        parent, _, _ = self.start("calls=1&frame=" + other_host)
        parent.wait_web_call(108)
        report = json.loads(parent.wait_web_call(901)["param2"])
        self.assertEqual(report, {"host": f"localhost:{port}", "doWebCall": False, "qt": "undefined"})

        calls = [(c["cmdId"], c["param"], c["param2"]) for c in parent.web_calls() if c["cmdId"] < 900]
        self.assertEqual(calls, [
            (103, '{"id":5}', ""),
            (106, '"a\\"b|c},{"cmdid":"1"', "游戏 π"),
            (107, '"too-long"', "RangeError"),
            (108, "", ""),
        ])
        self.assertTrue(all(c["hostId"] == 501 for c in parent.web_calls()))
        parent.ping()
        self.assertEqual(parent.web_calls(666), [])  # the other host's forged relay

        # A frame of the game's own host is offered window.external; its calls are relayed.
        parent2, _, _ = self.start("frame=" + same_host)
        self.assertEqual(json.loads(parent2.wait_web_call(902)["param2"]), f"127.0.0.1:{port}")
        report = json.loads(parent2.wait_web_call(901)["param2"])
        self.assertTrue(report["doWebCall"])

    def test_popups_become_open_url_records(self) -> None:
        parent, _, ready = self.start("popups=3")
        wait_for(lambda: len(parent.records(203)) >= 3, 30, "three records 203")
        parent.ping()
        base = self.sandbox.portal.base
        self.assertEqual([r["url"] for r in parent.records(203)],
                         [f"{base}e2e/popup-{n}.html?n={n}" for n in (1, 2, 3)])
        # No pop-up loads in the host.
        self.assertFalse([r for r in self.sandbox.portal.requests() if "popup" in r["path"]])

    def test_only_web_addresses_and_own_links_leave_as_open_url_records(self) -> None:
        # The desktop's openers are stand-ins that note each call: nothing may reach them.
        opened = self.sandbox.folder / "opened.txt"
        stand_ins = self.sandbox.folder / "openers"
        stand_ins.mkdir()
        for name in ("xdg-open", "xdg-email", "gio", "kde-open", "gnome-open", "x-www-browser", "firefox"):
            (stand_ins / name).write_text(f'#!/bin/sh\necho "$0 $*" >> "{opened}"\n', encoding="utf-8")
            (stand_ins / name).chmod(0o755)
        self.sandbox.extra_env.update(PATH=f"{stand_ins}:{os.environ.get('PATH', '')}",
                                      BROWSER=str(stand_ins / "firefox"), DEFAULT_BROWSER=str(stand_ins / "firefox"))
        parent, _, ready = self.start("schemes=1&long=70000")
        wait_for(lambda: any(r["url"].endswith("/e2e/popup-last.html") for r in parent.records(203)), 30,
                 "the last pop-up's record 203")
        urls = [r["url"] for r in parent.records(203)]
        self.assertTrue(all(r["opens"] for r in parent.records(203)), urls)
        self.assertTrue(all(u.startswith(("http://", "zenla://")) for u in urls), urls)
        wait_for(lambda: "characters is too long" in self.sandbox.log_text(), 10, "the long address's log line")
        parent.ping()
        self.assertEqual(parent.records(203)[-1]["url"], self.sandbox.portal.base + "e2e/popup-last.html")
        self.assertGreaterEqual(self.sandbox.log_text().count("pop-up dropped"), 6)
        self.assertIn("127.0.0.1", [line for line in self.sandbox.log_text().splitlines()
                                    if "too long" in line][0])  # the host of the long address, not its query
        self.assertNotIn("qqqq", self.sandbox.log_text())

        # Links the player clicks: a mail address and another program's scheme.
        def click_reaches_page(x: int) -> bool:
            # The web engine takes a moment after the page shows before it passes clicks on.
            presses = len(parent.web_calls(904))
            subprocess.run(["xdotool", "mousemove", "--window", str(ready["window"]), str(x), "50", "click", "1"],
                           check=True)
            time.sleep(0.5)
            return len(parent.web_calls(904)) > presses
        for x in (100, 300):
            wait_for(lambda: click_reaches_page(x), 10, f"a click at {x},50 to reach the page")
        time.sleep(2)  # an opener is started at once; give a wrong one time to run
        parent.ping()
        self.assertFalse(opened.exists() and opened.read_text(), "the host handed a link to the desktop")

    def test_a_muted_game_is_silent_from_its_start_and_after_a_reload(self) -> None:
        sound = PulseServer()
        self.addCleanup(sound.stop)
        self.sandbox.extra_env.update(sound.environment())
        parent, _, _ = self.start("tone=1", "--mute")
        # The page plays at once, without a click first.
        self.assertEqual(json.loads(parent.wait_web_call(906)["param2"]), "running")
        log = self.sandbox.log_text()
        self.assertLess(log.index("audio muted: yes"), log.index("host: navigating"))
        assert_silent(self, sound)

        parent.send("sound-on")
        wait_for_sound(sound)
        parent.send("sound-off")
        assert_silent(self, sound)

        parent.send("reload")
        wait_for(lambda: len(parent.web_calls(906)) >= 2, 30, "the reloaded page to play")
        assert_silent(self, sound)
        parent.send("sound-on")
        wait_for_sound(sound)  # the reloaded page does play

    def test_blocked_input_never_reaches_the_page_but_keys_are_still_forwarded(self) -> None:
        parent, _, ready = self.start()
        parent.wait_web_call(900)
        subprocess.run(["xdotool", "mousemove", "--window", str(ready["window"]), "100", "100"], check=True)
        parent.send("focus")
        parent.wait_web_call(905)  # the page has the keyboard focus

        def page_keys() -> list[str]:
            return [json.loads(c["param2"]) for c in parent.web_calls(903)]

        def key_reaches_page(key: str) -> bool:
            # The web engine takes a moment after the focus change before it passes keys on.
            subprocess.run(["xdotool", "key", key], check=True)
            time.sleep(0.2)
            return key in page_keys()
        wait_for(lambda: key_reaches_page("a"), 10, "a key press to reach the page")

        parent.send("block")
        parent.ping()
        subprocess.run(["xdotool", "key", "b", "F11", "Escape"], check=True)
        subprocess.run(["xdotool", "click", "1"], check=True)
        keys = wait_for(lambda: len(parent.records(201)) >= 2 and parent.records(201), 10, "records 201")
        self.assertEqual([k["key"] for k in keys], [122, 27])
        self.assertTrue(all(k["message"] == 0x100 and k["window"] == ready["window"] for k in keys))

        parent.send("unblock")
        parent.ping()
        wait_for(lambda: key_reaches_page("c"), 10, "a key press after unblocking")
        self.assertNotIn("b", page_keys())
        self.assertEqual(parent.web_calls(904), [])  # the click while blocked

    def test_losing_the_parent_window_or_the_channel_ends_the_host(self) -> None:
        # The window's end is seen by the next probe; the channel's end at once, also when
        # the window lives on (or another program's new window took over its id).
        for command, limit in (("destroy-window", 4.5), ("close-channel", 2.0)):
            with self.subTest(command):
                parent, _, _ = self.start()
                parent.send(command)
                gone = time.monotonic()
                exited = parent.wait_event(lambda e: e["event"] == "exited", 10, "the host to end")
                self.assertLess(time.monotonic() - gone, limit)
                self.assertEqual(exited.get("code"), EXIT_PARENT_GONE)
                parent.ping()

    def test_killed_parent_ends_the_host(self) -> None:
        set_subreaper(True)
        self.addCleanup(set_subreaper, False)
        parent, started, _ = self.start()
        host = started["pid"]
        parent.process.kill()
        parent.process.wait(10)
        killed = time.monotonic()

        def host_status() -> tuple[int, int] | None:
            pid, status = os.waitpid(host, os.WNOHANG)
            return (pid, status) if pid == host else None
        _, status = wait_for(host_status, 10, "the host to end")
        self.assertLess(time.monotonic() - killed, 4.5)
        self.assertEqual(os.waitstatus_to_exitcode(status), EXIT_PARENT_GONE)

    def test_killed_host_leaves_the_parent_running(self) -> None:
        parent, started, _ = self.start()
        os.kill(started["pid"], signal.SIGKILL)
        exited = parent.wait_event(lambda e: e["event"] == "exited", 10, "the host to end")
        self.assertEqual(exited.get("signal"), signal.SIGKILL)
        parent.wait_event(lambda e: e["event"] == "channel-closed", 10, "the channel to close")
        parent.ping()
        self.assertIsNone(parent.process.poll())

    def test_a_crashing_host_writes_its_report_into_the_data_folder(self) -> None:
        parent, started, _ = self.start()
        os.kill(started["pid"], signal.SIGSEGV)
        exited = parent.wait_event(lambda e: e["event"] == "exited", 10, "the host to end")
        self.assertEqual(exited.get("signal"), signal.SIGSEGV)
        report = self.sandbox.home / "data" / "Vantor.dmp"
        self.assertTrue(report.exists())
        self.assertIn("SIGSEGV", report.read_text(encoding="utf-8", errors="replace"))
        self.assertFalse((Path.cwd() / "Vantor.dmp").exists())
        parent.ping()

    def test_starts_that_cannot_go_on_end_with_0(self) -> None:
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        fd = theirs.fileno()
        url = self.game_url()
        cases = {
            "no leading quote": f"parent:1|id:1|url:{url}|callback:{fd}|type:1|",
            "web game without url": f'"parent:1|id:1|callback:{fd}|type:1|"',
            "parent window that does not exist": f'"parent:4194303|id:1|url:{url}|callback:{fd}|type:1|"',
            "callback that is no channel": f'"parent:1|id:1|url:{url}|callback:0|type:1|"',
        }
        for name, argument in cases.items():
            with self.subTest(name):
                process = subprocess.run([str(BIN_DIR / "Vantor"), argument], env=self.sandbox.environment(),
                                         pass_fds=(fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         timeout=30)
                self.assertEqual(process.returncode, 0)
        self.assertEqual(self.sandbox.portal.requests(), [])


if __name__ == "__main__":
    unittest.main()
