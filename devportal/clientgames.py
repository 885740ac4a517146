"""The client games of the local portal: packages written as a Windows host packs them
(stored RAR 4, no execute bits), each with the cfg.ini the client reads when it installs
a game and a main file.

    3001  a small game: one package; its script writes a marker ("zenla-marker.txt" in the
          folder it runs in) with its working folder and arguments
    3002  a Windows-type game: its main file starts with "MZ"
    3003  a large game: a seed file naming three parts, the volumes of one archive, each
          fetched by its hash (DownBigGame.aspx)
    3004  the small game's package as a game of kind 3, whose download and installation the
          main window's download tip follows and which is not started on its own

The small game carries a filler file, so that a download under a speed cap of a few KiB/s
lasts some seconds.
"""
from __future__ import annotations

import hashlib
from dataclasses import dataclass

from rarwriter import write_archive, write_volumes

MARKER = "zenla-marker.txt"
SMALL_FILLER = 160 * 1024
PARAMS = '-server "local test" --level=3'

SCRIPT = """#!/bin/sh
# Writes where it runs and what it was given, then ends.
{ pwd; for a in "$@"; do printf '[%s]\\n' "$a"; done; } > zenla-marker.txt.tmp && mv zenla-marker.txt.tmp zenla-marker.txt
"""


def cfg_ini(main: str) -> bytes:
    return f"[game]\r\nmain={main}\r\nParamstr={PARAMS}\r\nisinstall=0\r\n".encode("ascii")


@dataclass(frozen=True)
class ClientGame:
    id: int
    name: str
    package: bytes  # the package, or a large game's seed file
    parts: tuple[bytes, ...] = ()  # a large game's parts, in the seed's order
    kind: int = 2  # the game kind GetGameInfo tells

    @property
    def hash(self) -> str:
        return hashlib.md5(self.package).hexdigest()

    @property
    def downtype(self) -> int:
        return 1 if self.parts else 0


def big_data(size: int) -> bytes:
    """The large game's data file: byte i is i mod 251."""
    return bytes(i % 251 for i in range(size))


def seed_file(parts: list[tuple[str, int]]) -> bytes:
    """The seed of a large game whose parts have these MD5 digests (hex) and sizes, in order."""
    files = "".join(f'<File{k + 1} Hash="{digest}" FileSize="{size}"/>' for k, (digest, size) in enumerate(parts))
    return f'<Seed Count="{len(parts)}">{files}</Seed>'.encode("ascii")


def _build() -> dict[int, ClientGame]:
    small = write_archive([("cfg.ini", cfg_ini("bin/run.sh")), ("bin/run.sh", SCRIPT.encode("ascii")),
                           ("data/filler.bin", big_data(SMALL_FILLER))])
    windows = write_archive([("cfg.ini", cfg_ini("game.exe")), ("game.exe", b"MZ" + bytes(510))])
    volumes = write_volumes([("cfg.ini", cfg_ini("bin/run.sh")), ("bin/run.sh", SCRIPT.encode("ascii")),
                             ("data/big.bin", big_data(200 * 1024))], 80 * 1024)
    large = ClientGame(3003, "大游戏", seed_file([(hashlib.md5(v).hexdigest(), len(v)) for v in volumes]), tuple(volumes))
    return {game.id: game for game in (ClientGame(3001, "小游戏", small), ClientGame(3002, "Windows游戏", windows),
                                       large, ClientGame(3004, "升级游戏", small, kind=3))}


def write_large_games(folder) -> None:
    """The seeds and parts of the large games as DownBigGame.aspx serves them from a files
    folder: big/<id>.seed.xml and big/<part hash>."""
    big = folder / "big"
    big.mkdir(parents=True, exist_ok=True)
    for game in GAMES.values():
        files = [(f"{game.id}.seed.xml", game.package)] + [(hashlib.md5(p).hexdigest(), p) for p in game.parts]
        if not game.parts:
            continue
        for name, data in files:
            if not (big / name).exists():
                temp = big / (name + ".tmp")
                temp.write_bytes(data)
                temp.replace(big / name)


GAMES = _build()
