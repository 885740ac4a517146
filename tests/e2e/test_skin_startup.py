"""Zenlabox loads its skin package at start-up; a package that does not load is logged and
the program still starts with its window."""
import re
import unittest
from pathlib import Path

from harness import BIN_DIR, Sandbox, wait_for


def shipped_skin_id() -> int:
    definition = (BIN_DIR / "SkinRes" / "SkinResDef.xml").read_text(encoding="utf-8")
    return int(re.search(r'<skin [^>]*SkinID="(-?\d+)"', definition).group(1))


class SkinStartupTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def start_and_wait_for_the_window(self) -> dict:
        self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("mainWindowVisible"), 60, "the main window")
        return self.sandbox.state()

    def test_state_dump_shows_the_shipped_skin(self) -> None:
        state = self.start_and_wait_for_the_window()
        self.assertEqual(state["SkinID"], shipped_skin_id())
        self.assertNotEqual(state["SkinID"], 0)

    def assert_starts_without_skin(self, package: Path, reason: str) -> None:
        self.sandbox.extra_env["ZENLA_SKIN"] = str(package)
        state = self.start_and_wait_for_the_window()
        self.assertEqual(state["SkinID"], 0)
        log = self.sandbox.log_text()
        self.assertIn(f"Skin: package {package} not loaded", log)
        self.assertIn(reason, log)

    def test_an_empty_folder_leaves_the_built_in_look(self) -> None:
        empty = self.sandbox.folder / "empty-skin"
        empty.mkdir()
        self.assert_starts_without_skin(empty, "no SkinResDef.xml")

    def test_a_corrupt_zip_leaves_the_built_in_look(self) -> None:
        corrupt = self.sandbox.folder / "corrupt.zip"
        corrupt.write_bytes(b"PK\x03\x04 this archive ends here")
        self.assert_starts_without_skin(corrupt, "not loaded")


if __name__ == "__main__":
    unittest.main()
