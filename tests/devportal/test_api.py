"""The portal's API server: the documents with their scripted answers, and the envelope."""

from __future__ import annotations

import json
import sys
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from urllib.parse import urlsplit

from test_portal import Portal

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "devportal"))

from envelope import (EnvelopeError, EnvelopeKey, check_value, decrypt_bytes,  # noqa: E402
                      encrypt_bytes, load_key, open_envelope, seal)

HANDLER = "api/game/Handler.ashx?fun="


class EnvelopeTest(unittest.TestCase):
    def test_des_known_answer(self) -> None:
        # The classic DES example (key 133457799BBCDFF1); with a zero IV the first CBC
        # block is the plain DES block.
        key = EnvelopeKey(bytes.fromhex("133457799BBCDFF1"), bytes(8))
        cipher = encrypt_bytes(bytes.fromhex("0123456789ABCDEF"), key)
        self.assertEqual(cipher[:8].hex().upper(), "85E813540F0AB405")
        self.assertEqual(len(cipher), 16)  # a whole block of padding follows

    def test_empty_text_is_one_padding_block(self) -> None:
        key = load_key()
        data, md5 = seal("", key)
        self.assertEqual(len(data), 16)
        self.assertEqual(decrypt_bytes(bytes.fromhex(data), key), b"")
        self.assertEqual(md5, check_value(data))

    def test_round_trip_and_refusals(self) -> None:
        key = load_key()
        text = "username=玩家&password=p@ss&w0rd=&gameid=12"
        data, md5 = seal(text, key)
        self.assertEqual(data, data.upper())
        self.assertEqual(open_envelope(data, md5, key), text)
        cases = [
            ("md5 of other data", data, check_value(data[:-2] + "00")),
            ("not hexadecimal", data[:-1] + "G", md5),
            ("not whole blocks", data[:-2], check_value(data[:-2])),
            ("wrong key", seal(text, EnvelopeKey(bytes(range(8)), key.iv))[0], None),
        ]
        for name, bad_data, bad_md5 in cases:
            with self.subTest(name):
                with self.assertRaises(EnvelopeError):
                    open_envelope(bad_data, bad_md5 if bad_md5 is not None else check_value(bad_data), key)


class ApiTest(unittest.TestCase):
    portal: Portal

    @classmethod
    def setUpClass(cls) -> None:
        cls.portal = Portal()
        bases = json.loads(cls.portal.request("GET", "/_control/servers").body)
        cls.api_path = urlsplit(bases["Api"]).path

    @classmethod
    def tearDownClass(cls) -> None:
        code, err = cls.portal.stop()
        assert code == 0, f"portal exited with {code}: {err}"

    def get(self, query: str):
        return self.portal.request("GET", self.api_path + HANDLER + query)

    def test_documents_and_their_answers(self) -> None:
        cases = [("GetUrlList", "version"), ("getNetOptions", "Version")]
        for fun, attribute in cases:
            with self.subTest(fun):
                self.portal.control("api", {"fun": fun, "answer": "document", "version": 1})
                same = self.get(f"{fun}&version=1&clientver=4000")
                self.assertEqual(same.status, 200)
                self.assertEqual(ElementTree.fromstring(same.body).get(attribute), "1")

                self.portal.control("api", {"fun": fun, "version": 7})
                newer = self.get(f"{fun}&version=1&clientver=4000")
                self.assertEqual(ElementTree.fromstring(newer.body).get(attribute), "7")

                self.portal.control("api", {"fun": fun, "answer": "empty"})
                self.assertEqual((self.get(f"{fun}&version=7&clientver=4000").status,
                                  self.get(f"{fun}&version=7&clientver=4000").body), (200, b""))
                self.portal.control("api", {"fun": fun, "answer": "broken"})
                with self.assertRaises(ElementTree.ParseError):
                    ElementTree.fromstring(self.get(f"{fun}&version=7&clientver=4000").body)
                self.portal.control("api", {"fun": fun, "answer": "html"})
                self.assertIn(b"<html>", self.get(f"{fun}&version=7&clientver=4000").body)
                self.portal.control("api", {"fun": fun, "answer": "error"})
                self.assertEqual(self.get(f"{fun}&version=7&clientver=4000").status, 500)
                self.portal.control("api", {"fun": fun, "answer": "document", "version": 1})

    def test_url_list_content(self) -> None:
        self.portal.control("api", {"fun": "GetUrlList", "version": 3})
        root = ElementTree.fromstring(self.get("GetUrlList&version=0&clientver=4000").body)
        white = [item.get("url") for item in root.find("WhiteList")]
        self.assertIn("127.0.0.1", white)
        self.assertIn("new3.zenla.example", white)
        self.assertEqual([item.get("url") for item in root.find("BlackList")], ["blocked.example"])
        self.portal.control("api", {"fun": "GetUrlList", "version": 1})

    def test_refuses_malformed_calls(self) -> None:
        cases = [
            ("no client version", "GetUrlList&version=1", 400),
            ("version not a number", "getNetOptions&version=x&clientver=4000", 400),
            ("unknown function", "NoSuchThing&clientver=4000", 404),
        ]
        for name, query, status in cases:
            with self.subTest(name):
                self.assertEqual(self.get(query).status, status)
        bad = [{"fun": "Nope"}, {"fun": "GetUrlList", "answer": "later"}, {"fun": "GetUrlList", "version": -1}]
        for payload in bad:
            with self.subTest(payload=payload):
                self.assertEqual(self.portal.control("api", payload).status, 400)

    def test_envelope_calls(self) -> None:
        key = load_key()
        text = "username=玩家一&password=p@ss word%&gameid=5"
        data, md5 = seal(text, key)
        answer = self.get(f"CheckUser&data={data}&md5={md5}&clientver=4000")
        self.assertEqual(answer.status, 200)
        logged = json.loads(self.portal.request("GET", "/_control/envelopes").body)
        self.assertEqual(logged[-1], {"fun": "CheckUser", "text": text,
                                      "params": {"username": "玩家一", "password": "p@ss word%", "gameid": "5"}})
        self.assertEqual(self.get(f"CheckUser&data={data}&md5={check_value('00')}&clientver=4000").status, 400)
        self.assertEqual(self.get(f"CheckUser&data=&md5={check_value('')}&clientver=4000").status, 400)


if __name__ == "__main__":
    unittest.main()
