"""The portal frame of Zenlabox as a person uses it: logging in by typing, the page commands
of the game centre and a game's page, the failure panel, new windows, the right click, and
pages that must not reach the program (foreign, opaque, redirected off the operator's
origin, or asking to open what is no web page)."""
import json
import os
import signal
import socket
import subprocess
import time
import unittest
import urllib.request
from typing import Any

from harness import Sandbox, wait_for
from xshot import close, screen_pixels

PANEL = (0xEC, 0xF2, 0xFF)


def xdotool(*args: str) -> str:
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


def visible_windows(pid: int) -> set[str]:
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                           text=True, timeout=30)
    return set(found.stdout.split())


def running(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as status:
            return "\nState:\tZ" not in status.read()
    except FileNotFoundError:
        return False


class WebFrameTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.sandbox.cache_url_list()  # the frame's new windows are checked from the start
        self.opened = self.sandbox.record_opened()
        self.program = self.start()

    def start(self) -> subprocess.Popen:
        if os.path.exists(self.sandbox.state_file):
            os.remove(self.sandbox.state_file)
        program = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible") and "webFrame" in self.sandbox.state(),
                 60, "the main window and its page")
        return program

    def control(self, name: str, payload: dict) -> None:
        request = urllib.request.Request(self.sandbox.portal.base + "_control/" + name,
                                         data=json.dumps(payload).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertEqual(answer.status, 200)

    def show(self, url: str, title: str = "") -> None:
        """Has the running program open url in its frame (a zenla: link from a second start)."""
        second = self.sandbox.start("Zenlabox", f"zenla://0|page|{url}")
        self.assertEqual(second.wait(15), 0)
        wait_for(lambda: (self.sandbox.state().get("pageTab") or {}).get("url") == url, 30, f"the frame on {url}")
        if title:
            wait_for(lambda: self.sandbox.state().get("pageTitle") == title, 30, f"the page '{title}'")
        time.sleep(1)  # the page's scripts run after its load

    def click(self, x: int, y: int, button: str = "1") -> None:
        left, top, _, _ = self.sandbox.state()["webFrame"]
        xdotool("mousemove", str(left + x), str(top + y), "click", button)

    def reports(self, page: str) -> list[dict[str, Any]]:
        return [{k: v[0] for k, v in e["query"].items()} for e in self.sandbox.portal.requests()
                if e["path"] == "/e2e/report" and e["query"].get("page") == [page]]

    def commands(self) -> list[tuple[int, str]]:
        return [(c["id"], c["outcome"]) for c in self.sandbox.state().get("webCommands", [])]

    def activate(self) -> None:
        window = xdotool("search", "--sync", "--onlyvisible", "--pid", str(self.program.pid), "--name", "Zenla")
        xdotool("windowactivate", "--sync", window.split()[0])

    def test_login_by_typing_survives_a_restart_and_pages_command(self) -> None:
        portal = self.sandbox.portal
        self.show(portal.bases["Portal"] + "api/gotoWebGameCheckLogin.aspx", "登录")
        self.activate()
        self.click(40, 10)
        xdotool("type", "--delay", "50", "tester")
        xdotool("key", "Tab")
        xdotool("type", "--delay", "50", "pw")
        xdotool("key", "Return")
        login = wait_for(lambda: (self.sandbox.state().get("login") or {}).get("userId") == 42
                         and self.sandbox.state()["login"], 30, "the login")
        self.assertEqual(login, {"loggedIn": True, "userId": 42, "userName": "tester", "temp": False})
        cookies = wait_for(lambda: self.sandbox.state().get("webCookies"), 30, "the exported cookies")
        self.assertEqual(sorted(cookies), ["ZNKEEP", "ZNSID"])  # the session cookie included
        self.assertNotIn("token", json.dumps(self.sandbox.state()))

        # After a restart the lasting cookie is sent, the session cookie is gone.
        self.assertEqual(self.program.send_signal(signal.SIGTERM) or self.program.wait(30), 0)
        check = portal.path("Api", "api/login/logincheck.aspx")
        before = len([e for e in portal.requests() if e["path"] == check])
        self.program = self.start()
        after = wait_for(lambda: [e for e in portal.requests() if e["path"] == check][before:], 30, "the login check")
        self.assertEqual(after[0]["cookies"], ["ZNKEEP"])
        wait_for(lambda: (self.sandbox.state().get("login") or {}).get("userId") == 42, 30, "the login again")

        # A game's page: 104 names the caption, each block is one command with its outcome.
        self.show(portal.bases["Portal"] + "minihome/GamePage.aspx?id=1001&pageid=-999", "星际前线")
        wait_for(lambda: self.sandbox.state().get("webTitle") == "星际前线 主页", 30, "the web title")
        for block in range(7):
            self.click(block * 100 + 48, 48)
        wait_for(lambda: len(self.commands()) >= 7, 30, f"seven commands, not {self.commands()}")
        recorded = self.commands()[-7:]
        # The game's page has no task (an all-zero hash is refused) and 109 does nothing.
        self.assertEqual(recorded[:3], [(106, "refused"), (107, "refused"), (109, "ignored")])
        # The page id names no tab: the main window finds none.
        self.assertEqual(recorded[3:], [(112, "not found"), (113, "not found"), (114, "not found"),
                                        (115, "not found")])

        # The game centre's tile: 103 with the tile's values starts the web game.
        self.show(portal.bases["Portal"] + "webgamebox", "游戏中心")
        self.click(48, 48)
        wait_for(lambda: (103, "done") in self.commands(), 30, "command 103")
        game = wait_for(lambda: next((g for g in self.sandbox.state().get("games", []) if g["gameId"] == 1001), None),
                        60, "the web game")
        # The game's host ends with the program, before the sandbox goes.
        self.program.send_signal(signal.SIGTERM)
        self.program.wait(30)
        wait_for(lambda: not running(game["pid"]), 30, "the game host to end")

    def tab(self, page_id: int) -> dict[str, Any] | None:
        return next((t for t in self.sandbox.state().get("tabs", []) if t["pageId"] == page_id), None)

    def test_page_commands_reach_the_page_tabs_and_the_transfer_manager(self) -> None:
        portal = self.sandbox.portal
        # 102 from a game's page while the window is minimised: the window comes back with
        # the page's tab under the game's id and the caption the page asked for.
        self.show(portal.bases["Portal"] + "minihome/GamePage.aspx?id=1001&pageid=-999&open=3000", "星际前线")
        self.activate()
        loads = len(self.reports("gamepage"))
        self.click(48, 148)
        xdotool("windowminimize", xdotool("getactivewindow").strip())
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible") is False, 10, "the window minimised")
        wait_for(lambda: (102, "done") in self.commands(), 30, f"command 102, not {self.commands()}")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 10, "the window restored")
        tab = wait_for(lambda: self.tab(1001), 10, "the tab of page 1001")
        self.assertEqual(tab["kind"], "page")
        self.assertEqual(self.sandbox.state()["pageTab"]["title"], "星际前线 页面")
        selected = self.sandbox.state()["tabs"][self.sandbox.state()["pageTabIndex"]]
        self.assertEqual(selected["pageId"], 1001)

        # That tab's page: 115 retitles it, 112 finds no web game tab, 114 closes it.
        wait_for(lambda: len(self.reports("gamepage")) > loads, 30, "the new page")
        time.sleep(1)
        self.activate()
        count = len(self.commands())
        for block in (6, 3, 5):
            self.click(block * 100 + 48, 48)
            wait_for(lambda: len(self.commands()) > count, 30, f"command of block {block}")
            count = len(self.commands())
            if block == 6:
                wait_for(lambda: (self.tab(1001) or {}).get("caption") == "星际前线 标题", 10, "the new caption")
        self.assertEqual(self.commands()[-3:], [(115, "done"), (112, "not found"), (114, "done")])
        wait_for(lambda: self.tab(1001) is None, 10, "the tab closed")

        # 106/107 with a well-formed hash reach the transfer manager, which has no such task.
        self.show(portal.bases["Portal"] + "minihome/GamePage.aspx?id=3001&pageid=-998", "游戏 3001")
        self.activate()
        for block in (0, 1):
            self.click(block * 100 + 48, 48)
        wait_for(lambda: len(self.commands()) >= count + 2, 30, f"106 and 107, not {self.commands()}")
        self.assertEqual(self.commands()[-2:], [(106, "not found"), (107, "not found")])

    def test_failure_panel_and_refresh(self) -> None:
        portal = self.sandbox.portal
        page = portal.bases["Portal"] + "minihome/GamePage.aspx?id=5"
        path = portal.path("Portal", "minihome/GamePage.aspx")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            closed = probe.getsockname()[1]
        for fault, url in (({"path": path, "status": 404}, page), ({"path": path, "status": 500}, page),
                           (None, f"http://127.0.0.1:{closed}/")):
            if fault:
                self.control("fault", fault)
            self.show(url)
            wait_for(lambda: self.sandbox.state().get("frameFailed") is True, 30, f"the panel for {url}")
            left, top, width, height = self.sandbox.state()["webFrame"]
            wait_for(lambda: close(screen_pixels([(left + 10, top + 10)])[0], PANEL), 10, "the panel's colour")
            self.show(portal.bases["Portal"] + "webgamebox", "游戏中心")
            wait_for(lambda: self.sandbox.state().get("frameFailed") is False, 30, "the page again")

        # Refresh after the fault cleared shows the page.
        self.control("fault", {"path": path, "status": 500})
        self.show(page)
        wait_for(lambda: self.sandbox.state().get("frameFailed") is True, 30, "the panel")
        x, y = self.sandbox.state()["frameRefresh"]
        self.activate()
        xdotool("mousemove", str(x), str(y), "click", "1")
        wait_for(lambda: self.sandbox.state().get("frameFailed") is False, 30, "the refreshed page")
        left, top, _, _ = self.sandbox.state()["webFrame"]
        wait_for(lambda: not close(screen_pixels([(left + 400, top + 300)])[0], PANEL), 10, "the page's pixels")

        # A missing sub-frame is the page's business.
        self.show(portal.base + "e2e/subframe404.html", "subframe404")
        wait_for(lambda: any(e["path"] == "/e2e/no-such-frame.html" for e in portal.requests()), 30, "the frame")
        time.sleep(1)
        self.assertIs(self.sandbox.state().get("frameFailed"), False)

    def test_new_windows_right_click_and_pages_that_must_not_reach_the_program(self) -> None:
        portal = self.sandbox.portal
        windows = visible_windows(self.program.pid)
        self.show(portal.bases["Portal"] + "webgamebox", "游戏中心")
        self.activate()
        self.click(348, 48)  # window.open
        wait_for(lambda: (self.sandbox.state().get("pageTab") or {}).get("url", "").endswith("&popup=1"), 30,
                 "the pop-up in the frame")
        self.show(portal.bases["Portal"] + "webgamebox", "游戏中心")
        self.click(448, 48)  # target=_blank
        wait_for(lambda: (self.sandbox.state().get("pageTab") or {}).get("url", "").endswith("&blank=1"), 30,
                 "the link in the frame")
        self.click(200, 200, "3")
        time.sleep(1)
        self.assertEqual(visible_windows(self.program.pid), windows)  # no new window, no menu

        before = self.commands()
        login = self.sandbox.state().get("login")
        self.show(f"http://localhost:{portal.port}/e2e/attack/foreign.html")
        wait_for(lambda: self.reports("foreign"), 30, "the foreign page's report")
        self.show(portal.base + "e2e/attack/framing.html")
        wait_for(lambda: len(self.reports("foreign")) >= 3 and self.reports("framing"), 30, "the framed reports")
        self.show(portal.base + "e2e/attack/redirect")
        wait_for(lambda: len(self.reports("foreign")) >= 4, 30, "the redirected page's report")
        time.sleep(1)
        self.assertEqual(self.reports("framing")[0]["external"], "function")
        self.assertEqual({(r["from"], r["external"], r["qt"]) for r in self.reports("foreign")},
                         {("", "undefined", "undefined"), ("?from=frame", "undefined", "undefined"),
                          ("?from=sandbox", "undefined", "undefined"), ("?from=redirect", "undefined", "undefined")})
        self.assertEqual(self.commands(), before)
        self.assertEqual(self.sandbox.state().get("login"), login)

        self.show(portal.base + "e2e/attack/bad102.html")
        wait_for(lambda: self.reports("bad102"), 30, "the page's report")
        wait_for(lambda: len(self.commands()) >= len(before) + 3, 30, "three commands")
        self.assertEqual(self.commands()[-3:], [(102, "refused")] * 3)
        self.assertTrue(self.sandbox.state()["pageTab"]["url"].endswith("/e2e/attack/bad102.html"))
        self.assertFalse(self.opened.exists())
        self.assertEqual(visible_windows(self.program.pid), windows)


if __name__ == "__main__":
    unittest.main()
