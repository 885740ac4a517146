"""Each server kind of deploy.ini under its own base address: a request built on the wrong
kind's address is answered 404, as on a real deployment where each kind has its own host."""

from __future__ import annotations

import configparser
import json
import unittest
from pathlib import Path
from urllib.parse import urlsplit

from test_portal import Portal

DEPLOY = Path(__file__).resolve().parents[2] / "deploy.ini"

# One request of each path of the client's request table, on the kind that serves it.
REQUESTS = [
    ("Api", "api/game/Handler.ashx?fun=GetUrlList&version=0&clientver=4000"),
    ("Api", "api/game/GetGameInfo.aspx?id=3"),
    ("Api", "api/game/GameTips.aspx?id=3"),
    ("Api", "api/game/DownGame.aspx?id=3&ClientVer=4000"),
    ("Api", "api/game/DownBigGame.aspx?id=3003&hash=&isseed=1&ClientVer=4000"),
    ("Api", "api/game/DownGameIcon.aspx?id=3&ext=jpg&md5=&ClientVer=4000"),
    ("Api", "api/login/logincheck.aspx?getac=1&ChannelID=1006&ClientVer=4000"),
    ("Api", "api/update/NewBoxCheckUpgrade.aspx?version=4000&ChannelID=1006"),
    ("Api", "api/ad/DownADLink2.aspx?version=0"),
    ("Portal", "api/activeUser/regActive.aspx?pageid=1&gameid=3&channelID=1006&button=0&clientver=4000"),
    ("Portal", "api/gotoWebGameCheckLogin.aspx?gameid=3&pageid=0&relogin=0&gourl=x&clientver=4000"),
    ("Portal", "minihome/GamePage.aspx?id=3"),
    ("Portal", "webgamebox"),
    ("Portal", "webgamebox/gamelist/"),
    ("Portal", "minihome/gamelist/list.aspx?version=0"),
    ("Portal", ""),
    ("GameHome", "boxlink/?cid=1006"),
    ("Game", "logout.aspx"),
    ("Game", "service/myquestion.aspx"),
    ("Payment", "DirectYiBao.aspx?kid=3"),
    ("Statistics", "stat/boxcount.ashx?aid=1&diyid=0&t=0.5"),
    ("Statistics", "stat/boxClickStati.ashx?fun=Boxclickcount&ItemId=1&clickNum=1&diyKey=0&version=0"),
    ("Statistics", "install/?content=x"),
    ("Statistics", "softstart/boxstart.aspx?content=x"),
    ("Statistics", "?ex=x&md5=y"),
    ("Log", "get/?t=1&id=1&sub=x&v=1&ex=x&md5=y"),
    ("InstallStatistics", "GetServerTime.aspx"),
]


class ServerKindsTest(unittest.TestCase):
    portal: Portal

    @classmethod
    def setUpClass(cls) -> None:
        cls.portal = Portal()
        cls.bases = json.loads(cls.portal.request("GET", "/_control/servers").body)

    @classmethod
    def tearDownClass(cls) -> None:
        code, err = cls.portal.stop()
        assert code == 0, f"portal exited with {code}: {err}"

    def get(self, kind: str, target: str):
        return self.portal.request("GET", urlsplit(self.bases[kind]).path + target)

    def test_every_kind_of_deploy_ini_has_a_base_of_its_own(self) -> None:
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(DEPLOY, encoding="utf-8")
        self.assertEqual(set(self.bases), set(parser["Servers"]))
        self.assertEqual(len(set(self.bases.values())), len(self.bases))
        for base in self.bases.values():
            self.assertTrue(base.startswith(f"http://127.0.0.1:{self.portal.port}/") and base.endswith("/"), base)
            self.assertNotEqual(urlsplit(base).path, "/")

    def test_each_kind_answers_its_own_paths_only(self) -> None:
        for kind, target in REQUESTS:
            with self.subTest(kind=kind, target=target):
                self.assertNotEqual(self.get(kind, target).status, 404)
                if not urlsplit(target).path:
                    continue  # every server has a root
                for other in self.bases.keys() - {kind}:
                    self.assertEqual(self.get(other, target).status, 404, other)

    def test_served_answers(self) -> None:
        documents = self.get("Api", "api/game/Handler.ashx?fun=GetUrlList&version=0&clientver=4000")
        self.assertEqual(documents.status, 200)
        self.assertIn(b"<WhiteList>", documents.body)
        home = self.get("Portal", "")
        self.assertEqual(home.status, 200)
        self.assertIn("<title>Zenla游戏 游戏中心</title>", home.body.decode("utf-8"))
        self.assertEqual(self.get("Statistics", "stat/boxcount.ashx").status, 501)  # the right server, not built yet
        # The pages the main window opens, each on its own kind, showing what it was asked.
        for kind, target, title, shown in (
                ("GameHome", "boxlink/?cid=1006", "游戏列表", "cid = 1006"),
                ("Game", "service/myquestion.aspx", "客服中心", ""),
                ("Payment", "DirectYiBao.aspx?kid=42", "充值中心", "kid = 42"),
                ("Portal", "api/activeUser/regActive.aspx?pageid=-7&gameid=1001&channelID=1003&button=1"
                           "&clientver=4000", "激活帐号", "gameid = 1001")):
            with self.subTest(target=target):
                answer = self.get(kind, target)
                self.assertEqual(answer.status, 200)
                self.assertIn(f"<title>{title}</title>", answer.body.decode("utf-8"))
                self.assertIn(shown, answer.body.decode("utf-8"))
        centre = self.get("Portal", "webgamebox").body.decode("utf-8")
        self.assertIn("background:#009688", centre)  # the marker the start-up is measured by
        for block in ("webgame", "clientgame", "news", "popup", "blank", "login", "page7", "flashgame",
                      "client3001", "client3002", "client3003"):
            self.assertIn(f'id="{block}"', centre)
        # The client's base addresses always end in '/'; the bare prefix is no base.
        self.assertEqual(self.portal.request("GET", urlsplit(self.bases["Api"]).path.rstrip("/")).status, 404)


if __name__ == "__main__":
    unittest.main()
