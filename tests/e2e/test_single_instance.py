"""One Zenlabox per user: later starts hand their request to the running instance."""
import configparser
import os
import re
import signal
import subprocess
import time
import unittest

from harness import Sandbox, wait_for


class SingleInstanceTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def start_first(self, *args: str):
        process = self.sandbox.start("Zenlabox", *args)
        wait_for(lambda: self.sandbox.state().get("pid") == process.pid, 60, "the first instance to run")
        return process

    def requests_logged(self) -> list[str]:
        return [line for line in self.sandbox.log_text().splitlines() if "ExecutePendingRequest" in line]

    def game_ids_requested(self) -> set[int]:
        return {int(m.group(1)) for line in self.requests_logged()
                if (m := re.search(r"ExecutePendingRequest: id (\d+)", line))}

    def connections_waiting(self) -> int:
        """Connections on the instance's socket that it has not taken yet."""
        listing = subprocess.run(["ss", "-xlH"], check=True, capture_output=True, text=True).stdout
        run_folder = str(self.sandbox.home / "run")
        return sum(int(line.split()[2]) for line in listing.splitlines() if run_folder in line)

    def test_later_starts_forward_their_request_and_end(self) -> None:
        first = self.start_first()
        wait_for(lambda: self.requests_logged(), 30, "the start-up request to run")
        # An idle instance: the hand-over waits for its event loop to take the request.
        self.assertTrue(self.sandbox.wait_state("pageLoaded"))
        for argument, expected in (("id:123|type:5|name:X", "id 123, type 5, name 'X'"),
                                   (None, "id 0, type 0, name ''")):
            before = len(self.requests_logged())
            started = time.monotonic()
            second = self.sandbox.start("Zenlabox", *([argument] if argument else []))
            self.assertEqual(second.wait(10), 0)
            self.assertLess(time.monotonic() - started, 2.0, "a second start ends at once")
            logged = wait_for(lambda: self.requests_logged()[before:], 10, "the forwarded request")
            self.assertIn(expected, logged[0])
        self.assertIsNone(first.poll(), "the first instance keeps running")
        self.assertTrue(self.sandbox.state()["mainWindowVisible"])

    def test_two_starts_at_once_leave_one_instance_that_gets_the_other_request(self) -> None:
        a = self.sandbox.start("Zenlabox", "id:101|type:5|name:A")
        b = self.sandbox.start("Zenlabox", "id:202|type:5|name:B")
        state = wait_for(lambda: self.sandbox.state().get("pid"), 60, "an instance to run")
        survivor, other, other_id = (a, b, 202) if state == a.pid else (b, a, 101)
        self.assertEqual(other.wait(30), 0)
        wait_for(lambda: other_id in self.game_ids_requested(), 15, "the other start's request to arrive")
        self.assertIsNone(survivor.poll())

    def test_starts_during_shutdown_are_carried_out(self) -> None:
        first = self.start_first()
        wait_for(self.requests_logged, 30, "the start-up request to run")
        # Held still, the instance has the later starts waiting on its socket when it
        # resumes with the request to quit.
        first.send_signal(signal.SIGSTOP)
        ids = set(range(301, 307))
        for game_id in sorted(ids):
            self.sandbox.start("Zenlabox", f"id:{game_id}|type:5|name:L")
        wait_for(lambda: self.connections_waiting() >= len(ids), 60, "the later starts to connect")
        first.send_signal(signal.SIGTERM)
        first.send_signal(signal.SIGCONT)
        self.assertEqual(first.wait(30), 0)
        # Each request is carried out by the ending instance or by the one that follows it.
        wait_for(lambda: ids <= self.game_ids_requested(), 60, f"requests {sorted(ids)}")

    def test_a_long_argument_is_carried_whole(self) -> None:
        self.start_first()
        wait_for(self.requests_logged, 30, "the start-up request to run")
        name = "x" * 100000  # more than the 128 KiB of a game host record once in UTF-16
        second = self.sandbox.start("Zenlabox", f"id:123|type:5|name:{name}")
        self.assertEqual(second.wait(10), 0)
        wait_for(lambda: 123 in self.game_ids_requested(), 10, "the long request")
        self.assertIn(f"name '{name}'", self.requests_logged()[-1])

    def test_start_after_a_killed_instance_takes_over(self) -> None:
        first = self.start_first()
        first.send_signal(signal.SIGKILL)
        first.wait(10)
        second = self.start_first()
        self.assertIsNone(second.poll())
        self.assertTrue(self.sandbox.wait_state("pageLoaded"))

    def test_mini_hides_the_main_window_only_with_a_number(self) -> None:
        for argument, visible in (("mini:1", False), ("mini:true", True)):
            with self.subTest(argument=argument):
                process = self.start_first(argument)
                try:
                    wait_for(lambda: "TGlobalManager: run state 1" in self.sandbox.log_text(), 30, "running")
                    time.sleep(1.5)
                    self.assertEqual(bool(self.sandbox.state().get("mainWindowVisible")), visible)
                    if not visible:
                        # No tray to start in: the window is there, minimised, never gone.
                        windows = subprocess.run(["xdotool", "search", "--pid", str(process.pid)],
                                                 capture_output=True, text=True, timeout=10).stdout.split()
                        states = [subprocess.run(["xprop", "-id", w, "WM_STATE"], capture_output=True, text=True,
                                                 timeout=10).stdout for w in windows]
                        self.assertTrue(any("Iconic" in state for state in states), states)
                finally:
                    process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(30), 0)
                self.sandbox.state_file.unlink()
                self.sandbox.log_file.unlink()

    def test_sigterm_quits_in_order_and_exits_cleanly(self) -> None:
        process = self.start_first()
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(30), 0)
        log = self.sandbox.log_text()
        steps = ["TGlobalManager.Quit", "TGlobalManager: run state 3", "TGlobalManager.Destroy: hot key",
                 "TGlobalManager.Destroy: options", "TGlobalManager.Destroy: thread manager",
                 "TGlobalManager.Destroy: database", "TGlobalManager.Destroy: main window",
                 "TGlobalManager.Destroy: done"]
        positions = [log.find(step) for step in steps]
        self.assertNotIn(-1, positions, log)
        self.assertEqual(positions, sorted(positions))
        self.assertEqual(self.sandbox.state()["runState"], "closed")
        # The local database was created, keyed (no plain header) and closed.
        database = (self.sandbox.home / "data" / "ZNGame.db").read_bytes()
        self.assertGreater(len(database), 0)
        self.assertFalse(database.startswith(b"SQLite format 3"))
        self.assertTrue((self.sandbox.home / "config" / "Zenla.xml").exists(), "the settings are written")

    def test_signals_after_the_manager_is_gone_reach_nothing(self) -> None:
        # An event loop runs after the manager is freed (the desktop tip's will): a signal
        # arriving then must not reach the freed manager.
        self.sandbox.extra_env["ZENLA_TEST_LINGER_MS"] = "4000"
        process = self.start_first()
        process.send_signal(signal.SIGTERM)
        wait_for(lambda: "lingering" in self.sandbox.log_text(), 30, "the program to outlive its manager")
        process.send_signal(signal.SIGTERM)
        process.send_signal(signal.SIGHUP)
        self.assertEqual(process.wait(30), 0)
        self.assertEqual(self.sandbox.log_text().count("TGlobalManager.Quit"), 1)

    def test_registry_values_are_written_once_and_kept(self) -> None:
        guids = []
        for _ in range(2):
            process = self.start_first()
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(30), 0)
            registry = configparser.ConfigParser()
            registry.read(self.sandbox.home / "config" / "Registry.ini", encoding="utf-8")
            values = registry["ZenlaBro"]
            self.assertEqual(values["version"], "4000")
            self.assertTrue(values["pathfile"].endswith("Zenlabox"))
            self.assertRegex(values["guid"], r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
            guids.append(values["guid"])
        self.assertEqual(guids[0], guids[1])


if __name__ == "__main__":
    unittest.main()
