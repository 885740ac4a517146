"""Small Flash movies served as the portal's Flash games: a movie of a given design size
whose only content is its background colour on one frame. Written from the file format's
description (a header, a RECT of the frame size in twips, the frame rate and count, then
tagged records), apart from the client's reader of that header."""

from __future__ import annotations

import struct
import zlib

TWIPS_PER_PIXEL = 20

TAG_END = 0
TAG_SHOW_FRAME = 1
TAG_SET_BACKGROUND_COLOR = 9
TAG_FILE_ATTRIBUTES = 69


def rect(x_min: int, x_max: int, y_min: int, y_max: int) -> bytes:
    """A RECT record: a 5-bit field width, then four signed fields of that width, most
    significant bit first, padded to a whole byte."""
    values = (x_min, x_max, y_min, y_max)
    bits = max(v.bit_length() for v in values) + 1  # + 1 for the sign
    if bits >= 32:
        raise ValueError("a RECT field holds at most 31 bits")
    stream = format(bits, "05b") + "".join(format(v & ((1 << bits) - 1), f"0{bits}b") for v in values)
    stream += "0" * (-len(stream) % 8)
    return int(stream, 2).to_bytes(len(stream) // 8, "big")


def _tag(code: int, body: bytes = b"") -> bytes:
    return struct.pack("<H", code << 6 | len(body)) + body  # short tags only (< 63 bytes)


def movie(width: int, height: int, background: tuple[int, int, int], *, compressed: bool = False,
          version: int = 10) -> bytes:
    """The movie's bytes: "FWS" plain, or "CWS" with everything after the 8-byte header
    deflated (zlib); the length field always counts the uncompressed file."""
    body = (rect(0, width * TWIPS_PER_PIXEL, 0, height * TWIPS_PER_PIXEL)
            + struct.pack("<HH", 24 << 8, 1)  # 8.8 fixed-point frame rate, one frame
            + _tag(TAG_FILE_ATTRIBUTES, struct.pack("<I", 0))
            + _tag(TAG_SET_BACKGROUND_COLOR, bytes(background))
            + _tag(TAG_SHOW_FRAME)
            + _tag(TAG_END))
    length = struct.pack("<I", 8 + len(body))
    if compressed:
        return b"CWS" + bytes([version]) + length + zlib.compress(body)
    return b"FWS" + bytes([version]) + length + body
