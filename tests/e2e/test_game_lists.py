"""The main program's game lists: the server's recommendations, asked for when the main
window is first shown, the web game list, checked once per day, and my games, the games
started, newest first."""
import json
import unittest
import urllib.request

from harness import Sandbox, stop_process, wait_for


class GameListsTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def calls(self, fun: str) -> list[dict[str, list[str]]]:
        handler = self.sandbox.portal.path("Api", "api/game/Handler.ashx")
        return [r["query"] for r in self.sandbox.portal.requests()
                if r["path"] == handler and r["query"].get("fun") == [fun]]

    def steer(self, body: dict) -> None:
        request = urllib.request.Request(self.sandbox.portal.base + "_control/api", json.dumps(body).encode(),
                                         method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertEqual(answer.status, 200)

    def test_fresh_home_then_restart(self) -> None:
        process = self.sandbox.start("Zenlabox")
        recommend = wait_for(lambda: (self.sandbox.state().get("recommendList") or {}).get("games")
                             and self.sandbox.state()["recommendList"], 60, "the recommended list")
        self.assertEqual(recommend, {"version": 1, "games": 3, "recommended": 2})
        web_games = wait_for(lambda: (self.sandbox.state().get("webGames") or {}).get("games")
                             and self.sandbox.state()["webGames"], 60, "the web game list")
        self.assertEqual(web_games, {"version": "1 a&b+c#版本", "games": 3})
        self.assertEqual([(c["version"], c["clientver"]) for c in self.calls("getRecommendList")],
                         [(["0"], ["4000"])])
        self.assertEqual([c["version"] for c in self.calls("GetGameList")], [["0"]])
        data = self.sandbox.home / "data"
        self.assertIn('version="1"', (data / "RecommendList.xml").read_text(encoding="utf-8"))
        self.assertIn("updatetime=", (data / "WebGames.xml").read_text(encoding="utf-8"))
        self.assertEqual(stop_process(process), 0)

        # A restart asks with the cached version; the web game list was checked today.
        self.steer({"fun": "getRecommendList", "version": 2})
        self.sandbox.start("Zenlabox")
        wait_for(lambda: (self.sandbox.state().get("recommendList") or {}).get("version") == 2, 60,
                 "the new recommended list")
        self.assertEqual([c["version"] for c in self.calls("getRecommendList")], [["0"], ["1"]])
        self.assertEqual(len(self.calls("GetGameList")), 1)

    def test_started_games_lead_my_games_newest_first_and_stay_after_a_restart(self) -> None:
        # Web games of the portal, started logged out: every start is a new host of its own.
        first, second = 1001, 1002
        if self.sandbox.state_file.exists():
            self.sandbox.state_file.unlink()
        process = self.sandbox.start("Zenlabox", f"id:{first}|type:5|name:星际前线|")
        wait_for(lambda: self.sandbox.state().get("myGames") == [first], 60, "the first game in my games")
        for game_id, expected in ((second, [second, first]), (first, [first, second])):
            later = self.sandbox.start("Zenlabox", f"id:{game_id}|type:5|name:game {game_id}|")
            self.assertEqual(later.wait(15), 0)
            wait_for(lambda: self.sandbox.state().get("myGames") == expected, 60, f"my games {expected}")
        self.assertEqual(stop_process(process), 0)

        self.sandbox.state_file.unlink()
        process = self.sandbox.start("Zenlabox")
        self.assertEqual(wait_for(lambda: self.sandbox.state().get("myGames"), 60, "my games after a restart"),
                         [first, second])
        self.assertEqual(stop_process(process), 0)


if __name__ == "__main__":
    unittest.main()
