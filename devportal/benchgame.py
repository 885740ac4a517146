#!/usr/bin/python3
"""Writes the transfer benchmark's large game into a files folder, where DownBigGame.aspx
serves it: big/<id>.seed.xml and big/<part hash>. It is made only when asked (the
benchmark asks, into a folder in memory), never when the portal starts, because it is big.

The game is a stored RAR 4 archive split into volumes, one volume per part, as a large
game comes: the first holds cfg.ini and the game's script, and every volume a piece of
one data file of random bytes, so that nothing on the way can take a short cut.

    benchgame.py FOLDER [--id N] [--size-mib M] [--parts P]

prints one JSON object: {"id", "seed": {"hash", "size"}, "parts": [{"hash", "size"}...]}
with the MD5 digests in lower-case hex, parts in the seed's order.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import os
import sys
import zlib
from pathlib import Path

from clientgames import SCRIPT, cfg_ini, seed_file
from rarwriter import SPLIT_AFTER, SPLIT_BEFORE, piece_header, volume_end, volume_head

GAME_ID = 3900
DATA_NAME = "data/bench.bin"
_MIB = 1024 * 1024
# Random bytes are made and written this much at a time.
_CHUNK = 8 * _MIB


def _write_atomic(target: Path, pieces) -> tuple[str, int]:
    """Writes the pieces (bytes) to target through a temporary file and a rename; returns
    the MD5 digest and size of what was written."""
    temp = target.with_name(target.name + ".tmp")
    digest = hashlib.md5()
    size = 0
    try:
        with open(temp, "wb") as file:
            for piece in pieces:
                file.write(piece)
                digest.update(piece)
                size += len(piece)
        os.replace(temp, target)
    except BaseException:
        temp.unlink(missing_ok=True)
        raise
    return digest.hexdigest(), size


def write_bench_game(folder: Path, game_id: int = GAME_ID, size_mib: int = 1024, parts: int = 8) -> dict:
    """Writes the game (about size_mib MiB in `parts` volumes) below folder/big and
    returns what the seed lists."""
    if parts < 1 or size_mib < parts:
        raise ValueError("a game needs at least one part and one MiB per part")
    big = folder / "big"
    big.mkdir(parents=True, exist_ok=True)
    files = [("cfg.ini", cfg_ini("bin/run.sh")), ("bin/run.sh", SCRIPT.encode("ascii"))]
    # The data file fills the rest, spread evenly over the volumes.
    small = sum(len(data) for _, data in files)
    data_size = size_mib * _MIB - small - parts * 256
    per_part = [data_size // parts + (1 if k < data_size % parts else 0) for k in range(parts)]
    whole_crc = 0
    listed = []
    for index, count in enumerate(per_part):
        # The last piece's header carries the CRC of the whole data file: the pieces are
        # made in order and the CRC carried along.
        data = bytearray()
        while len(data) < count:
            data += os.urandom(min(_CHUNK, count - len(data)))
        whole_crc = zlib.crc32(data, whole_crc)
        flags = (SPLIT_BEFORE if index > 0 else 0) | (SPLIT_AFTER if index < parts - 1 else 0)
        head = bytearray(volume_head(index, parts > 1))
        if index == 0:
            for name, content in files:
                head += piece_header(name, content, len(content), zlib.crc32(content), 0) + content
        view = memoryview(data)
        head += piece_header(DATA_NAME, view, data_size, whole_crc, flags)
        temp_name = big / f"part{index}.new"
        digest, size = _write_atomic(temp_name, [bytes(head)] + [view[at:at + _CHUNK] for at in range(0, count, _CHUNK)]
                                     + [volume_end(index == parts - 1)])
        os.replace(temp_name, big / digest)
        listed.append({"hash": digest, "size": size})
    seed_digest, seed_size = _write_atomic(big / f"{game_id}.seed.xml",
                                           [seed_file([(p["hash"], p["size"]) for p in listed])])
    return {"id": game_id, "seed": {"hash": seed_digest, "size": seed_size}, "parts": listed}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="benchgame", description="Writes the transfer benchmark's large game.")
    parser.add_argument("folder", type=Path, help="the portal's files folder")
    parser.add_argument("--id", type=int, default=GAME_ID, help=f"the game's id (default {GAME_ID})")
    parser.add_argument("--size-mib", type=int, default=1024, help="the game's size in MiB (default 1024)")
    parser.add_argument("--parts", type=int, default=8, help="how many parts (default 8)")
    args = parser.parse_args(argv)
    try:
        described = write_bench_game(args.folder, args.id, args.size_mib, args.parts)
    except (OSError, ValueError) as error:
        print(f"benchgame: {error}", file=sys.stderr)
        return 1
    print(json.dumps(described))
    return 0


if __name__ == "__main__":
    sys.exit(main())
