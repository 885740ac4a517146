"""The client games of the local portal: packages written as a Windows host packs them
(stored RAR 4, no execute bits), each with the cfg.ini the client reads when it installs
a game and a main file.

    3001  a small game: one package; its script writes a marker ("zenla-marker.txt" in the
          folder it runs in) with its working folder and arguments
    3002  a Windows-type game: its main file starts with "MZ"
"""
from __future__ import annotations

import hashlib
from dataclasses import dataclass

from rarwriter import write_archive

MARKER = "zenla-marker.txt"
PARAMS = '-server "local test" --level=3'

_SCRIPT = """#!/bin/sh
# Writes where it runs and what it was given, then ends.
{ pwd; for a in "$@"; do printf '[%s]\\n' "$a"; done; } > zenla-marker.txt.tmp && mv zenla-marker.txt.tmp zenla-marker.txt
"""


def _cfg(main: str) -> bytes:
    return f"[game]\r\nmain={main}\r\nParamstr={PARAMS}\r\nisinstall=0\r\n".encode("ascii")


@dataclass(frozen=True)
class ClientGame:
    id: int
    name: str
    package: bytes

    @property
    def hash(self) -> str:
        return hashlib.md5(self.package).hexdigest()


def _build() -> dict[int, ClientGame]:
    small = write_archive([("cfg.ini", _cfg("bin/run.sh")), ("bin/run.sh", _SCRIPT.encode("ascii"))])
    windows = write_archive([("cfg.ini", _cfg("game.exe")), ("game.exe", b"MZ" + bytes(510))])
    return {game.id: game for game in (ClientGame(3001, "小游戏", small), ClientGame(3002, "Windows游戏", windows))}


GAMES = _build()
