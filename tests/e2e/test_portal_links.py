"""The portal login and links through Zenlabox: the hidden login check logs the user in,
and "zenla://" links handed to a second start open in the running instance, checked by the
URL list like any other address."""
import json
import urllib.parse
import urllib.request
import unittest
from pathlib import Path

from harness import Sandbox, wait_for


class PortalLinksTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.control("account", {"uid": 42, "uname": "玩家", "temp": 0, "password": "pw"})
        self.sandbox.cache_url_list()
        self.opened = self.sandbox.record_opened()

    def control(self, name: str, payload: dict) -> None:
        request = urllib.request.Request(self.sandbox.portal.base + "_control/" + name,
                                         data=json.dumps(payload).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            self.assertEqual(answer.status, 200)

    def requests_to(self, path: str) -> list[dict]:
        return [entry for entry in self.sandbox.portal.requests() if entry["path"] == path]

    def forward(self, argument: str) -> None:
        second = self.sandbox.start("Zenlabox", argument)
        self.assertEqual(second.wait(15), 0)

    def test_login_check_and_links_forwarded_to_the_running_instance(self) -> None:
        first = self.sandbox.start("Zenlabox")
        login = self.sandbox.wait_state("login")
        self.assertEqual(login, {"loggedIn": True, "userId": 42, "userName": "玩家", "temp": False})
        check = self.requests_to(self.sandbox.portal.path("Api", "api/login/logincheck.aspx"))
        self.assertEqual(len(check), 1)
        self.assertEqual((check[0]["query"]["getac"], check[0]["query"]["ChannelID"], check[0]["query"]["ClientVer"]),
                         (["1"], ["1003"], ["4000"]))
        self.assertNotIn(check[0]["status"], (404, 501))

        # A link in upper case: the scheme is recognised, title and address keep their case.
        page = self.sandbox.portal.bases["Portal"] + "minihome/GamePage.aspx?id=7&Mode=CamelCase"
        self.forward(f"ZENLA://7|新闻 Title|{page}")
        tab = wait_for(lambda: self.sandbox.state().get("pageTab"), 30, "the page tab")
        self.assertEqual(tab, {"title": "新闻 Title", "url": page, "gameId": 7})
        # The page is loaded in the portal's profile: the portal sees the session.
        shown = wait_for(lambda: [e for e in self.requests_to(self.sandbox.portal.path("Portal", "minihome/GamePage.aspx"))
                                  if e["query"].get("Mode") == ["CamelCase"]], 30, "the page request")
        self.assertEqual(shown[0]["session"], {"uid": 42, "cookie": "ZNSID"})

        # Refused: a black-listed host, a file address, too few fields. Then an address the
        # lists do not know goes to the desktop's browser, and nothing else ever did.
        for argument in ("zenla://8|Ads|http://blocked.example/x", "zenla://8|File|file:///etc/passwd",
                         "zenla://8|Two fields"):
            self.forward(argument)
        self.forward("zenla://9|Other|https://Other.Example/Path?Q=1")
        wait_for(lambda: self.opened.exists(), 30, "the desktop's browser to be asked")
        self.assertEqual(self.opened.read_text().splitlines(), ["https://other.example/Path?Q=1"])
        self.assertEqual(self.sandbox.state()["pageTab"]["gameId"], 7)
        self.assertEqual(self.sandbox.log_text().count("OpenLink: refused"), 3)
        self.assertIsNone(first.poll())


if __name__ == "__main__":
    unittest.main()
