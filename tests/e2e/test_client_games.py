"""Client games from request to play: the catalogue learns the game, its package comes
through the transfer manager, is unpacked into the game folder and the game runs there."""
import unittest
from pathlib import Path

from harness import Sandbox, wait_for

SMALL_GAME = 3001


class ClientGameTest(unittest.TestCase):
    def setUp(self) -> None:
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)
        self.games = self.sandbox.folder / "games"
        self.games.mkdir()
        config = self.sandbox.home / "config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "Zenla.xml").write_text(
            '<?xml version="1.0" encoding="utf-8"?>\n<Options Ver="4000"><PathOption>'
            f"<GamePath>{self.games}/</GamePath></PathOption></Options>\n", encoding="utf-8")

    def downloads(self) -> list[dict]:
        path = self.sandbox.portal.path("Api", "api/game/DownGame.aspx")
        return [r for r in self.sandbox.portal.requests() if r["path"] == path]

    def request(self, line: str) -> None:
        second = self.sandbox.start("Zenlabox", line)
        self.assertEqual(second.wait(15), 0)

    def test_a_small_game_is_fetched_unpacked_and_started_then_started_again_without_download(self) -> None:
        main = self.sandbox.start("Zenlabox")
        wait_for(lambda: self.sandbox.state().get("pid") == main.pid, 60, "Zenlabox to run")
        self.request(f"id:{SMALL_GAME}|type:2|name:小游戏|")

        folder = self.games / "Games" / str(SMALL_GAME) / "bin"
        marker = folder / "zenla-marker.txt"
        wait_for(marker.exists, 60, "the game to run")
        lines = marker.read_text().splitlines()
        self.assertEqual(Path(lines[0]).resolve(), folder.resolve())  # its own folder
        self.assertEqual(lines[1:], ["[-server]", "[local test]", "[--level=3]"])  # Paramstr, no shell
        self.assertEqual(len(self.downloads()), 1)
        package = list((self.games / "Backup").glob(f"{SMALL_GAME}*.qb"))
        self.assertEqual(len(package), 1, "the package stays in Backup/")

        # Asked for again: it starts from its folder, nothing is fetched.
        marker.unlink()
        self.request(f"id:{SMALL_GAME}|type:2|name:小游戏|")
        wait_for(marker.exists, 30, "the game to run again")
        self.assertEqual(len(self.downloads()), 1)


if __name__ == "__main__":
    unittest.main()
