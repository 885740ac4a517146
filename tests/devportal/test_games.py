"""The portal's games and login session: game descriptions and tips, the login check page,
the two ways into a web game (the portal's check-login hop and the signed LoginWebGame
address), logout, the web game's page and the Flash movies."""

from __future__ import annotations

import html
import json
import re
import struct
import sys
import unittest
import zlib
from pathlib import Path
from urllib.parse import quote, urlsplit

from test_portal import Portal

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "devportal"))

from envelope import load_key, seal  # noqa: E402

ACCOUNT = {"uid": 42, "uname": "玩家", "temp": 0, "password": "p@ss w&rd"}


def cookie_of(answer) -> str:
    """name=value of the answer's Set-Cookie."""
    return answer.headers["Set-Cookie"].split(";", 1)[0]


def frame_size(movie: bytes) -> tuple[int, int]:
    """Width and height in pixels from the RECT after the header, read bit by bit here
    (apart from the portal's writer)."""
    body = movie[8:] if movie[:3] == b"FWS" else zlib.decompress(movie[8:])
    bits = "".join(format(b, "08b") for b in body[:20])
    n = int(bits[:5], 2)
    values = [int(bits[5 + i * n:5 + (i + 1) * n], 2) for i in range(4)]
    values = [v - (1 << n) if v >> (n - 1) else v for v in values]
    return (values[1] - values[0]) // 20, (values[3] - values[2]) // 20


class GamesTest(unittest.TestCase):
    portal: Portal

    @classmethod
    def setUpClass(cls) -> None:
        cls.portal = Portal()
        cls.bases = {kind: urlsplit(url).path for kind, url in
                     json.loads(cls.portal.request("GET", "/_control/servers").body).items()}
        cls.origin = f"http://127.0.0.1:{cls.portal.port}"

    @classmethod
    def tearDownClass(cls) -> None:
        code, err = cls.portal.stop()
        assert code == 0, f"portal exited with {code}: {err}"

    def get(self, kind: str, target: str, cookie: str | None = None):
        return self.portal.request("GET", (self.bases[kind] if kind else "/") + target,
                                   headers={"Cookie": cookie} if cookie else None)

    def logged_in_cookie(self) -> str:
        self.assertEqual(self.portal.control("account", ACCOUNT).status, 200)
        answer = self.get("Api", "api/login/logincheck.aspx?getac=1&ChannelID=1006&ClientVer=4000")
        self.assertEqual(answer.status, 200)
        return cookie_of(answer)

    def test_game_info_and_tips(self) -> None:
        for game_id, kind in ((1001, 5), (2001, 1), (2002, 1)):
            with self.subTest(game_id):
                info = json.loads(self.get("Api", f"api/game/GetGameInfo.aspx?id={game_id}").body)
                self.assertEqual((info["Id"], info["Type"], info["downtype"]), (game_id, kind, 0))
                for key in ("Name", "Hash", "GameURL", "HomeURL", "PayURL", "SupportURL", "BBSURL", "Info", "Tips"):
                    self.assertIsInstance(info[key], str, key)
                self.assertTrue(info["GameURL"].startswith(self.origin + "/games/"))
                if kind == 1:
                    self.assertRegex(info["Hash"], r"^[0-9a-f]{32}$")
                tips = json.loads(self.get("Api", f"api/game/GameTips.aspx?id={game_id}").body)
                self.assertEqual(set(tips), {"Tips", "Info"})
        for target in ("GetGameInfo.aspx?id=999", "GetGameInfo.aspx?id=x", "GameTips.aspx?id=999"):
            with self.subTest(target):
                answer = self.get("Api", "api/game/" + target)
                self.assertEqual((answer.status, answer.body), (200, b""))

    def test_cacheable_resources(self) -> None:
        # The web game page links a style sheet the engine may keep; the portal's "cached/"
        # files may be kept too; pages themselves never are.
        page = self.get("", "games/web/1001")
        self.assertEqual(page.status, 200)
        self.assertIn(b'href="/games/res/game.css"', page.body)
        # The game centre links the portal's, relative to its own address.
        centre = self.get("Portal", "webgamebox")
        self.assertEqual(centre.status, 200)
        self.assertIn(b'<link rel="stylesheet" href="cached/portal.css"></head>', centre.body)
        self.assertTrue(self.bases["Portal"].endswith("/servers/portal/"), self.bases["Portal"])
        for target in ("games/res/game.css", "servers/portal/cached/portal.css"):
            with self.subTest(target):
                answer = self.get("", target)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.headers["Cache-Control"], "public, max-age=3600")
                self.assertTrue(answer.headers["Content-Type"].startswith("text/css"))
        self.assertEqual(self.get("", "servers/portal/").headers["Cache-Control"], "no-cache")

    def test_flash_movies_of_several_sizes(self) -> None:
        cases = [(2001, b"FWS", (640, 480)), (2002, b"CWS", (800, 600)), (2003, b"FWS", (320, 240))]
        for game_id, signature, size in cases:
            with self.subTest(game_id):
                info = json.loads(self.get("Api", f"api/game/GetGameInfo.aspx?id={game_id}").body)
                answer = self.portal.request("GET", urlsplit(info["GameURL"]).path)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.headers["Content-Type"], "application/x-shockwave-flash")
                self.assertEqual(answer.body[:3], signature)
                self.assertEqual(frame_size(answer.body), size)
                whole = answer.body[:8] + (zlib.decompress(answer.body[8:]) if signature == b"CWS" else answer.body[8:])
                self.assertEqual(struct.unpack("<I", answer.body[4:8])[0], len(whole))
        self.assertEqual(self.get("", "games/swf/1001.swf").status, 404)  # a web game has no movie

    def test_login_check_page(self) -> None:
        self.portal.control("account", {"uid": None})
        guest = self.get("Api", "api/login/logincheck.aspx?getac=1&ChannelID=1006&ClientVer=4000")
        self.assertEqual(guest.status, 200)
        self.assertNotIn("Set-Cookie", guest.headers)
        self.assertNotIn(b"call(101", guest.body)

        cookie = self.logged_in_cookie()
        self.assertTrue(cookie.startswith("ZNSID="))
        again = self.get("Api", "api/login/logincheck.aspx?getac=0&ChannelID=1006&ClientVer=4000", cookie)
        self.assertNotIn("Set-Cookie", again.headers)  # the session is known
        call = re.search(rb"call\(101,(\".*?[^\\]\"),'\"\"'\)", again.body)
        self.assertIsNotNone(call)
        result = json.loads(json.loads(call.group(1)))
        self.assertEqual(result, {"token": cookie.split("=", 1)[1], "temp": 0, "uid": 42, "uname": "玩家"})
        entry = self.portal.last_entry(self.bases["Api"] + "api/login/logincheck.aspx")
        self.assertEqual(entry["session"], {"uid": 42, "cookie": "ZNSID"})
        self.assertNotIn(cookie.split("=", 1)[1], self.portal.log_file.read_text())
        self.assertEqual(self.get("Api", "api/login/logincheck.aspx?getac=x&ChannelID=1&ClientVer=4000").status, 400)

    def test_game_centre_login_block_reports_the_session(self) -> None:
        def reported(cookie: str | None) -> dict:
            page = self.get("Portal", "webgamebox", cookie).body.decode("utf-8")
            block = re.search(r'id="login"[^>]*onclick="([^"]*)"', page)
            self.assertIsNotNone(block, page)
            call = re.fullmatch(r"window\.external\.DoWebCall\(101, (\".*\"), ''\)", html.unescape(block.group(1)))
            self.assertIsNotNone(call, block.group(1))
            return json.loads(json.loads(call.group(1)))

        self.assertEqual(reported(None), {"token": "", "temp": 0, "uid": 0, "uname": ""})
        cookie = self.logged_in_cookie()
        self.assertEqual(reported(cookie), {"token": cookie.split("=", 1)[1], "temp": 0, "uid": 42, "uname": "玩家"})

    def test_check_login_hop_carries_the_session_to_the_game(self) -> None:
        gourl = f"{self.origin}/games/web/1001?x=1&y=2"
        target = f"api/gotoWebGameCheckLogin.aspx?gameid=1001&pageid=0&relogin=0&gourl={quote(gourl, safe='')}&clientver=4000"
        guest = self.get("Portal", target)
        self.assertEqual((guest.status, guest.headers["Location"]), (302, gourl))
        self.assertNotIn("Set-Cookie", guest.headers)
        page = self.get("", "games/web/1001")
        self.assertIn(b"background:#ff6d00", page.body)  # a guest's colour
        self.assertIsNone(self.portal.last_entry("/games/web/1001")["session"])

        hop = self.get("Portal", target, self.logged_in_cookie())
        self.assertEqual((hop.status, hop.headers["Location"]), (302, gourl))
        game_cookie = cookie_of(hop)
        self.assertTrue(game_cookie.startswith("ZNGAME="))
        page = self.get("", "games/web/1001?act=page,game", game_cookie)
        self.assertIn(b"background:#00c853", page.body)
        self.assertIn(b"call(101,", page.body)
        self.assertEqual(self.portal.last_entry("/games/web/1001")["session"], {"uid": 42, "cookie": "ZNGAME"})

        for bad in ("javascript:alert(1)", "file:///etc/passwd", "x"):
            with self.subTest(gourl=bad):
                self.assertEqual(self.get("Portal", target.replace(quote(gourl, safe=""), quote(bad, safe=""))).status, 400)

    def test_signed_login_web_game(self) -> None:
        self.portal.control("account", {**ACCOUNT, "remember": False})
        key = load_key()

        def login(text: str):
            data, md5 = seal(text, key)
            return self.get("Api", f"api/game/Handler.ashx?fun=LoginWebGame&data={data}&md5={md5}&clientver=4000")

        answer = login(f"username=42&password={quote(ACCOUNT['password'], safe='')}&gameid=1001")
        self.assertEqual((answer.status, answer.headers["Location"]), (302, f"{self.origin}/games/web/1001"))
        page = self.get("", "games/web/1001", cookie_of(answer))
        self.assertIn(b"background:#00c853", page.body)
        cases = [("wrong password", "username=42&password=nope&gameid=1001", 403),
                 ("unknown user", "username=77&password=x&gameid=1001", 403),
                 ("unknown game", "username=42&password=x&gameid=5", 404),
                 ("no user id", "username=abc&password=x&gameid=1001", 400)]
        for name, text, status in cases:
            with self.subTest(name):
                self.assertEqual(login(text).status, status)
        data, _ = seal("username=42&password=x&gameid=1001", key)
        self.assertEqual(self.get("Api", f"api/game/Handler.ashx?fun=LoginWebGame&data={data}&md5=00&clientver=4000"
                                  ).status, 400)

    def test_logout_ends_the_portal_session(self) -> None:
        cookie = self.logged_in_cookie()
        self.portal.control("account", {"uid": None})
        answer = self.get("Game", "logout.aspx", cookie)
        self.assertEqual(answer.status, 200)
        self.assertIn("Max-Age=0", answer.headers["Set-Cookie"])
        after = self.get("Api", "api/login/logincheck.aspx?getac=0&ChannelID=1006&ClientVer=4000", cookie)
        self.assertNotIn(b"call(101", after.body)

    def test_control_account_refusals(self) -> None:
        for payload in ({}, {"uid": 5}, {"uid": "42"}, {"uid": 42, "temp": 2}, {"uid": True}):
            with self.subTest(payload=payload):
                self.assertEqual(self.portal.control("account", payload).status, 400)

    def test_login_page_sets_session_and_lasting_cookies(self) -> None:
        # Other tests give uid 42 another name: back to the login page's own account.
        self.portal.control("account", {"uid": 42, "uname": "tester", "password": "pw", "remember": False})
        target = self.bases["Portal"] + "api/gotoWebGameCheckLogin.aspx"
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        page = self.portal.request("GET", target)
        self.assertEqual(page.status, 200)
        self.assertIn(b'name="user"', page.body)
        for body in (b"user=tester&pass=wrong", b"user=nobody&pass=pw", b"pass=pw"):
            with self.subTest(body=body):
                refused = self.portal.request("POST", target, body, form)
                self.assertEqual(refused.status, 200)
                self.assertNotIn("Set-Cookie", refused.headers)
                self.assertNotIn(b"call(101", refused.body)
        for body, uid, temp in ((b"user=tester&pass=pw", 42, 0), (b"user=trial&pass=trial", 43, 1)):
            with self.subTest(body=body):
                answer = self.portal.request("POST", target, body, form)
                cookies = answer.headers.get_all("Set-Cookie")
                self.assertEqual([c.split("=", 1)[0] for c in cookies], ["ZNSID", "ZNKEEP"])
                self.assertNotIn("Max-Age", cookies[0])  # the session's ends with the browser
                self.assertIn("Max-Age=2592000", cookies[1])
                call = re.search(rb"call\(101,(\".*?[^\\]\"),'\"\"'\)", answer.body)
                self.assertIsNotNone(call)
                result = json.loads(json.loads(call.group(1)))
                self.assertEqual((result["uid"], result["temp"]), (uid, temp))
                # A later start has only the lasting cookie: the login check knows the account.
                keep = cookies[1].split(";", 1)[0]
                check = self.get("Api", "api/login/logincheck.aspx?getac=1&ChannelID=1003&ClientVer=4000", keep)
                self.assertIn(f'\\"uid\\": {uid}'.encode(), check.body)
                entry = self.portal.last_entry(self.bases["Api"] + "api/login/logincheck.aspx")
                self.assertEqual(entry["cookies"], ["ZNKEEP"])
                self.assertNotIn(keep.split("=", 1)[1], self.portal.log_file.read_text())

    def test_attack_redirect_goes_to_localhost_only(self) -> None:
        answer = self.portal.request("GET", "/e2e/attack/redirect?to=http://evil.example/",
                                     headers={"Host": f"127.0.0.1:{self.portal.port}"})
        self.assertEqual((answer.status, answer.headers["Location"]),
                         (302, f"http://localhost:{self.portal.port}/e2e/attack/foreign.html?from=redirect"))


if __name__ == "__main__":
    unittest.main()
