"""Writes small Flash movies for the tests: an uncompressed SWF of a given design size whose
only content is its background colour, shown on its first frame, and optionally a tone that
starts with the movie and plays on."""
from __future__ import annotations

import math
import struct
from pathlib import Path

TWIPS_PER_PIXEL = 20

TAG_END = 0
TAG_SHOW_FRAME = 1
TAG_SET_BACKGROUND_COLOR = 9
TAG_DEFINE_SOUND = 14
TAG_START_SOUND = 15
TAG_FILE_ATTRIBUTES = 69


def _rect(x_min: int, x_max: int, y_min: int, y_max: int) -> bytes:
    """A RECT record: a 5-bit field width, then four signed fields of that width, packed
    most significant bit first and padded to a whole byte."""
    values = (x_min, x_max, y_min, y_max)
    bits = max(max(v.bit_length() for v in values) + 1, 1)  # + 1 for the sign
    assert bits < 32
    stream = format(bits, "05b") + "".join(format(v & ((1 << bits) - 1), f"0{bits}b") for v in values)
    stream += "0" * (-len(stream) % 8)
    return int(stream, 2).to_bytes(len(stream) // 8, "big")


def _tag(code: int, body: bytes = b"") -> bytes:
    if len(body) < 0x3F:
        return struct.pack("<H", code << 6 | len(body)) + body
    return struct.pack("<HI", code << 6 | 0x3F, len(body)) + body


def _tone_tags(sound_id: int = 1, frequency: int = 440, rate: int = 11025) -> bytes:
    """One second of a sine at half scale, defined as uncompressed 16-bit mono sound and
    started looping 65,535 times (18 hours): whole cycles, so the loop has no seam."""
    samples = [round(16384 * math.sin(2 * math.pi * frequency * n / rate)) for n in range(rate)]
    # Format 3 (uncompressed, little-endian) in the top four bits, rate 1 (11 kHz), 16-bit, mono.
    flags = 3 << 4 | 1 << 2 | 1 << 1 | 0
    define = struct.pack("<HBI", sound_id, flags, len(samples)) + struct.pack(f"<{len(samples)}h", *samples)
    start = struct.pack("<HBH", sound_id, 0x04, 0xFFFF)  # SOUNDINFO: only a loop count
    return _tag(TAG_DEFINE_SOUND, define) + _tag(TAG_START_SOUND, start)


def movie(width: int, height: int, background: tuple[int, int, int], frame_rate: int = 24,
          version: int = 10, tone: bool = False) -> bytes:
    body = (_rect(0, width * TWIPS_PER_PIXEL, 0, height * TWIPS_PER_PIXEL)
            + struct.pack("<HH", frame_rate << 8, 1)  # 8.8 fixed-point rate, one frame
            + _tag(TAG_FILE_ATTRIBUTES, struct.pack("<I", 0))
            + _tag(TAG_SET_BACKGROUND_COLOR, bytes(background))
            + (_tone_tags() if tone else b"")
            + _tag(TAG_SHOW_FRAME)
            + _tag(TAG_END))
    return b"FWS" + bytes([version]) + struct.pack("<I", 8 + len(body)) + body


def write_movie(path: Path, width: int, height: int, background: tuple[int, int, int],
                tone: bool = False) -> Path:
    path.write_bytes(movie(width, height, background, tone=tone))
    return path
