"""Writer of stored (uncompressed) RAR 4 archives, optionally split into volumes, for the
client games the portal serves. Entries are written as a Windows host writes them: DOS
attributes, so no execute bit survives unpacking, as with packages made on Windows.

Layout (all numbers little-endian): the marker block, the main header, one file header
per entry (or per piece of an entry in a volume) followed by its data, and the end block.
Every header starts with the low 16 bits of the CRC-32 of the rest of the header."""
from __future__ import annotations

import struct
import zlib

MARKER = b"Rar!\x1a\x07\x00"
_MAIN, _FILE, _END = 0x73, 0x74, 0x7B
_MAIN_VOLUME, _MAIN_FIRST_VOLUME = 0x0001, 0x0100
_FILE_SPLIT_BEFORE, _FILE_SPLIT_AFTER, _LONG_BLOCK = 0x0001, 0x0002, 0x8000
SPLIT_BEFORE, SPLIT_AFTER = _FILE_SPLIT_BEFORE, _FILE_SPLIT_AFTER
_END_NEXT_VOLUME = 0x0001
_HOST_WINDOWS = 2
_VERSION = 29  # what unpacks it: RAR 2.9
_STORED = 0x30
_ATTR_ARCHIVE = 0x20
_DOS_TIME = (2024 - 1980) << 25 | 1 << 21 | 1 << 16  # 2024-01-01 00:00:00


def _block(kind: int, flags: int, body: bytes) -> bytes:
    head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head


def _file_header(name: str, data: bytes, whole: bytes, flags: int) -> bytes:
    return piece_header(name, data, len(whole), zlib.crc32(whole), flags)


def piece_header(name: str, data: bytes | memoryview, whole_size: int, whole_crc: int, flags: int) -> bytes:
    """The file header of one piece of an entry (its data follows it): the entry's size
    and CRC-32 are given, so that an entry too big for memory can be written piece by
    piece (flags: SPLIT_BEFORE when an earlier volume holds a piece, SPLIT_AFTER when a
    later one does)."""
    encoded = name.replace("/", "\\").encode("utf-8")
    # A piece that is continued in the next volume carries the CRC of its own data, the
    # last piece that of the whole entry.
    crc = (zlib.crc32(data) if flags & _FILE_SPLIT_AFTER else whole_crc) & 0xFFFFFFFF
    body = struct.pack("<IIBIIBBHI", len(data), whole_size, _HOST_WINDOWS, crc, _DOS_TIME, _VERSION, _STORED,
                       len(encoded), _ATTR_ARCHIVE) + encoded
    return _block(_FILE, flags | _LONG_BLOCK, body)


def volume_head(index: int, many: bool) -> bytes:
    """The marker and main header that open volume `index` (0: the first) of an archive
    of one volume (many False) or several."""
    main_flags = (_MAIN_VOLUME | (_MAIN_FIRST_VOLUME if index == 0 else 0)) if many else 0
    return MARKER + _block(_MAIN, main_flags, struct.pack("<HI", 0, 0))


def volume_end(last: bool) -> bytes:
    """The end block of a volume; every volume but the last announces the next."""
    return _block(_END, 0 if last else _END_NEXT_VOLUME, b"")


def write_archive(entries: list[tuple[str, bytes]]) -> bytes:
    """One archive holding every entry (name with '/' separators, content)."""
    return write_volumes(entries, 0)[0]


def write_volumes(entries: list[tuple[str, bytes]], volume_size: int) -> list[bytes]:
    """The archive split into volumes of about volume_size bytes of entry data each (0:
    one archive). Each volume is a whole RAR file; an entry that does not fit goes on in
    the next volume."""
    pieces: list[list[tuple[str, bytes, bytes, int]]] = [[]]
    room = volume_size
    for name, whole in entries:
        at = 0
        while True:
            take = len(whole) - at if volume_size <= 0 else min(len(whole) - at, max(room, 0))
            if volume_size > 0 and take == 0 and at < len(whole):
                pieces.append([])
                room = volume_size
                continue
            flags = (_FILE_SPLIT_BEFORE if at > 0 else 0) | (_FILE_SPLIT_AFTER if at + take < len(whole) else 0)
            pieces[-1].append((name, whole[at:at + take], whole, flags))
            at += take
            room -= take
            if at >= len(whole):
                break
    volumes = []
    many = len(pieces) > 1
    for index, volume in enumerate(pieces):
        out = bytearray(volume_head(index, many))
        for name, data, whole, flags in volume:
            out += _file_header(name, data, whole, flags) + data
        out += volume_end(index == len(pieces) - 1)
        volumes.append(bytes(out))
    return volumes
