"""The group file tool against the golden file written by hand from the file's format."""

from __future__ import annotations

import json
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "devportal"))

from envelope import EnvelopeKey  # noqa: E402
from groupfile import GroupFileError, canonical, decode, read_groups, write_groups  # noqa: E402

GOLDEN = ROOT / "tests" / "data" / "golden"
KEY = EnvelopeKey(bytes.fromhex("0123456789ABCDEF"), bytes.fromhex("1122334455667788"))
GUID = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"


class GroupFileTest(unittest.TestCase):
    def test_golden_file_decodes_to_the_hand_written_text(self) -> None:
        text = (GOLDEN / "ZNGroup.json").read_bytes()
        data = (GOLDEN / "ZNGroup.bin").read_bytes()
        self.assertEqual(decode(data, GUID, KEY), text)
        document = read_groups(data, GUID, KEY)
        self.assertEqual(document["gi0"]["ii0"]["iupw"], 'a"b\\c&d\U0001F600')
        # The writer's own form of the document is the hand-written text.
        self.assertEqual(canonical(json.loads(text)), text)
        self.assertEqual(write_groups(document, GUID, KEY), data)

    def test_refusals(self) -> None:
        data = (GOLDEN / "ZNGroup.bin").read_bytes()
        for bad, guid in ((data, "{OTHER}"), (data[:32], GUID), (b"X" + data[1:], GUID), (data[:-2], GUID)):
            with self.assertRaises(GroupFileError):
                read_groups(bad, guid, KEY)


if __name__ == "__main__":
    unittest.main()
