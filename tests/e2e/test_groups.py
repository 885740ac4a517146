"""Quick-login groups: the group file is read at start-up with the user's identifier."""
import json
import os
import subprocess
import unittest

from harness import PYTHON, SOURCE_DIR, Sandbox, stop_process, wait_for

GROUPS = {
    "gc": 2,
    "gi0": {"gt": 1, "gn": "区服一", "gpw": "group-secret", "ic": 2,
            "ii0": {"iun": "玩家", "iui": 10001, "iupw": "p&ss=w+rd% 1"},
            "ii1": {"iun": "Alice", "iui": 2000000000, "iupw": "alice-secret"}},
    "gi1": {"gt": 2, "gn": "Fav", "ic": 1, "ii0": {"iigi": 7, "iwgi": 4294967303, "ign": "游戏", "isn": "S2"}},
}


class GroupsTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.config = self.sandbox.home / "config"
        self.data = self.sandbox.home / "data"
        self.config.mkdir(parents=True)
        self.data.mkdir(parents=True)

    def set_guid(self, guid: str) -> None:
        (self.config / "Registry.ini").write_text(f"[ZenlaBro]\nguid={guid}\n", encoding="utf-8")

    def run_once(self) -> dict:
        if self.sandbox.state_file.exists():
            self.sandbox.state_file.unlink()
        process = self.sandbox.start("Zenlabox")
        wait_for(lambda: "groups" in self.sandbox.state(), 60, "the groups in the state dump")
        state = self.sandbox.state()
        self.assertEqual(stop_process(process), 0)
        return state

    def test_groups_load_with_their_identifier_and_are_set_aside_with_another(self) -> None:
        source = self.sandbox.folder / "groups.json"
        source.write_text(json.dumps(GROUPS, ensure_ascii=False), encoding="utf-8")
        group_file = self.data / "ZNGroup.bin"
        subprocess.run([PYTHON, str(SOURCE_DIR / "devportal" / "groupfile.py"), "encode", str(source),
                        str(group_file), "--guid", "{GUID-ONE}"],
                       env=self.sandbox.environment(), check=True)
        written = group_file.read_bytes()

        self.set_guid("{GUID-ONE}")
        state = self.run_once()
        self.assertEqual(state["myGames"], [])
        self.assertEqual(state["groups"], [
            {"name": "区服一", "type": 1, "entries": 2, "locked": True},
            {"name": "Fav", "type": 2, "entries": 1, "locked": True},
        ])

        self.set_guid("{GUID-TWO}")
        self.assertEqual(self.run_once()["groups"], [])
        aside = [path for path in self.data.iterdir() if path.name.startswith("ZNGroup.bin.rejected-")]
        self.assertEqual(len(aside), 1)
        self.assertEqual(aside[0].read_bytes(), written)
        self.assertEqual(os.stat(aside[0]).st_mode & 0o777, 0o600)
        self.assertFalse(group_file.exists())
        log = self.sandbox.log_text()
        self.assertIn("ZNGroup.bin", log)
        for secret in ("group-secret", "alice-secret", "p&ss", "iupw"):
            self.assertNotIn(secret, log)


if __name__ == "__main__":
    unittest.main()
