"""The portal's game lists and game pictures."""

from __future__ import annotations

import hashlib
import struct
import sys
import unittest
from pathlib import Path

from test_portal import Portal

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "devportal"))

import gamelists  # noqa: E402


class GameListsTest(unittest.TestCase):
    def test_models_match_what_the_client_rules_read(self) -> None:
        for version in (1, 7):
            served = gamelists.parse_web_games(gamelists.web_games_xml(version).encode())
            model = gamelists.web_games_model(version)
            self.assertEqual(served["games"], model["games"])
            self.assertEqual(served["version"], model["version"])
            for limits in (True, False):
                self.assertEqual(gamelists.parse_recommend(gamelists.recommend_xml(version, limits).encode()),
                                 gamelists.recommend_model(version, limits))


class IconsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.portal = Portal()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.portal.stop()

    def get(self, target: str) -> tuple[int, bytes]:
        answer = self.portal.request("GET", target)
        return answer.status, answer.body

    def icon(self, game_id: int, ext: str = "jpg", md5: str = "") -> tuple[int, bytes]:
        return self.get(f"/servers/api/api/game/DownGameIcon.aspx?id={game_id}&ext={ext}&md5={md5}&ClientVer=4000")

    def steer(self, body: dict) -> None:
        self.assertEqual(self.portal.control("icons", body).status, 200)

    def test_pictures_versions_and_faults(self) -> None:
        status, jpeg = self.icon(3)
        self.assertEqual((status, jpeg[:2]), (200, b"\xff\xd8"))
        self.assertEqual(self.icon(3, md5=hashlib.md5(jpeg).hexdigest())[0], 304)
        self.steer({"id": 3, "version": 2})
        status, newer = self.icon(3, md5=hashlib.md5(jpeg).hexdigest())
        self.assertEqual(status, 200)
        self.assertNotEqual(newer, jpeg)
        status, png = self.icon(-100, "png")
        self.assertEqual((status, png[:8]), (200, b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(self.icon(0)[0], 404)
        self.steer({"id": 4, "answer": "huge"})
        status, huge = self.icon(4)
        self.assertEqual(struct.unpack(">II", huge[16:24]), (30000, 30000))
        self.assertLess(len(huge), 200)
        self.steer({"id": 5, "answer": "big"})
        self.assertEqual(len(self.icon(5)[1]), 3 * 1024 * 1024)
        self.steer({"id": 6, "answer": "error"})
        self.assertEqual(self.icon(6)[0], 500)
        self.steer({"id": 7, "answer": "corrupt", "format": "progressive"})
        status, corrupt = self.icon(7)
        self.assertEqual(corrupt[:2], b"\xff\xd8")
        self.assertNotIn(b"\xff\xda", corrupt)  # no scan after the frame header


if __name__ == "__main__":
    unittest.main()
