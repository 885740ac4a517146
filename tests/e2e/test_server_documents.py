"""The main program loads the server's address lists and network options at start-up:
the cached copies first, then the portal's current documents."""
import unittest

from harness import Sandbox, wait_for


class ServerDocumentsTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def test_documents_are_fetched_cached_and_versioned(self) -> None:
        self.sandbox.start("Zenlabox")
        wait_for(lambda: "UrlList.xml version 1 loaded" in self.sandbox.log_text()
                 and "NetOptions.xml version 1 loaded" in self.sandbox.log_text(), 60,
                 "both documents to load")
        # The game lists are requested too (test_game_lists.py).
        calls = [r["query"] for r in self.sandbox.portal.requests()
                 if r["path"] == self.sandbox.portal.path("Api", "api/game/Handler.ashx")
                 and r["query"].get("fun") in (["GetUrlList"], ["getNetOptions"])]
        self.assertCountEqual([(c["fun"], c["version"], c["clientver"]) for c in calls],
                              [(["GetUrlList"], ["0"], ["4000"]), (["getNetOptions"], ["0"], ["4000"])])
        data = self.sandbox.home / "data"
        self.assertIn('version="1"', (data / "UrlList.xml").read_text(encoding="utf-8"))
        self.assertIn('Version="1"', (data / "NetOptions.xml").read_text(encoding="utf-8"))


if __name__ == "__main__":
    unittest.main()
