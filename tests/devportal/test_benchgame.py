"""The transfer benchmark's large game: a seed naming its parts, which are the volumes of
one stored RAR 4 archive, read back here by the format's rules."""

from __future__ import annotations

import hashlib
import re
import struct
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "devportal"))

from benchgame import DATA_NAME, write_bench_game  # noqa: E402

MIB = 1024 * 1024


def read_volume(data: bytes) -> tuple[int, list[tuple[str, int, int, int, bytes]], int]:
    """A volume's main-header flags, its file pieces (name, flags, unpacked size, CRC,
    data) and its end-block flags. Every header's check is verified."""
    assert data[:7] == b"Rar!\x1a\x07\x00", "marker"
    at = 7
    main_flags = end_flags = None
    pieces = []
    while at < len(data):
        crc, kind, flags, size = struct.unpack_from("<HBHH", data, at)
        header = data[at:at + size]
        assert zlib.crc32(header[2:]) & 0xFFFF == crc, f"header check of block {kind:#x} at {at}"
        if kind == 0x73:
            main_flags = flags
        elif kind == 0x74:
            packed, unpacked, _host, file_crc, _time, _version, method, name_size, _attr = \
                struct.unpack_from("<IIBIIBBHI", header, 7)
            assert method == 0x30, "stored"
            name = header[32:32 + name_size].decode("utf-8")
            pieces.append((name, flags, unpacked, file_crc, data[at + size:at + size + packed]))
            size += packed
        elif kind == 0x7B:
            end_flags = flags
        at += size
    assert at == len(data), "nothing after the end block"
    return main_flags, pieces, end_flags


class BenchGameTest(unittest.TestCase):
    def test_the_seed_names_volumes_that_join_into_one_checked_data_file(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            described = write_bench_game(Path(folder), game_id=77, size_mib=3, parts=3)
            big = Path(folder) / "big"
            seed = (big / "77.seed.xml").read_bytes()
            self.assertEqual(hashlib.md5(seed).hexdigest(), described["seed"]["hash"])
            listed = re.findall(rb'<File(\d+) Hash="([0-9a-f]{32})" FileSize="(\d+)"/>', seed)
            self.assertEqual([(int(k), h.decode(), int(s)) for k, h, s in listed],
                             [(k + 1, p["hash"], p["size"]) for k, p in enumerate(described["parts"])])
            self.assertIn(b'<Seed Count="3">', seed)
            self.assertEqual(sorted(p.name for p in big.iterdir()),
                             sorted(["77.seed.xml"] + [p["hash"] for p in described["parts"]]), "no temporary left")

            joined = b""
            sizes = []
            total = 0
            for index, part in enumerate(described["parts"]):
                data = (big / part["hash"]).read_bytes()
                total += len(data)
                self.assertEqual((hashlib.md5(data).hexdigest(), len(data)), (part["hash"], part["size"]))
                main_flags, pieces, end_flags = read_volume(data)
                self.assertEqual(main_flags, 0x0001 | (0x0100 if index == 0 else 0))
                self.assertEqual(end_flags, 0 if index == 2 else 0x0001, "every volume but the last names a next")
                names = [name for name, *_ in pieces]
                self.assertEqual(names, ["cfg.ini", "bin\\run.sh", DATA_NAME.replace("/", "\\")] if index == 0
                                 else [DATA_NAME.replace("/", "\\")])
                name, flags, unpacked, crc, piece = pieces[-1]
                split_before, split_after = bool(flags & 0x0001), bool(flags & 0x0002)
                self.assertEqual((split_before, split_after), (index > 0, index < 2))
                joined += piece
                # A piece going on in the next volume carries its own CRC, the last the whole's.
                self.assertEqual(crc, zlib.crc32(joined if not split_after else piece))
                sizes.append(unpacked)
            self.assertEqual(sizes, [len(joined)] * 3, "every piece gives the size of the whole data file")
            self.assertLessEqual(abs(total - 3 * MIB), 1024, "about the size asked for")

    def test_a_game_needs_a_mebibyte_per_part(self) -> None:
        with tempfile.TemporaryDirectory() as folder, self.assertRaises(ValueError):
            write_bench_game(Path(folder), size_mib=2, parts=3)


if __name__ == "__main__":
    unittest.main()
