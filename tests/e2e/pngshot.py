"""PNG pictures of the screen or of one window as the screen shows it (other programs'
child windows included), from `xwd -root`; written with the standard library only."""
from __future__ import annotations

import struct
import subprocess
import zlib
from pathlib import Path
from typing import Iterator

from xshot import window_origin, xwd_root


def _window_size(window: int) -> tuple[int, int]:
    output = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True).stdout
    values = dict(line.strip().split(":", 1) for line in output.splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


def screen_rgb() -> tuple[int, int, bytes]:
    """The whole screen as rows of RGB bytes."""
    data = xwd_root()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
    if bits_per_pixel not in (24, 32):
        raise AssertionError(f"unexpected xwd image: {bits_per_pixel} bits per pixel")
    step = bits_per_pixel // 8
    start = header_size + ncolors * 12
    shifts = [(m & -m).bit_length() - 1 for m in (red_mask, green_mask, blue_mask)]
    out = bytearray()
    order = "little" if byte_order == 0 else "big"
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        for x in range(width):
            value = int.from_bytes(row[x * step:x * step + step], order)
            out += bytes(((value & m) >> s) & 0xFF for m, s in zip((red_mask, green_mask, blue_mask), shifts))
    return width, height, bytes(out)


def write_png(path: Path, width: int, height: int, rgb: bytes) -> None:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def window_png(window: int, path: Path) -> None:
    """The window's rectangle of the screen, clipped to the screen."""
    left, top = window_origin(window)
    width, height = _window_size(window)
    screen_width, screen_height, rgb = screen_rgb()
    left, top = max(left, 0), max(top, 0)
    width, height = min(width, screen_width - left), min(height, screen_height - top)
    rows = [rgb[((top + y) * screen_width + left) * 3:((top + y) * screen_width + left + width) * 3]
            for y in range(height)]
    write_png(path, width, height, b"".join(rows))


def png_rows(path: Path) -> tuple[int, int, int, Iterator[bytearray]]:
    """A PNG of 8-bit RGB or RGBA (no interlacing), decoded here independently of Qt: its
    width, height, channels (3 or 4) and its rows, decoded one by one as they are taken."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is no PNG")
    at, idat = 8, b""
    width = height = channels = 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour_type not in (2, 6) or interlace:
                raise AssertionError(f"{path}: depth {depth}, colour type {colour_type}, interlace {interlace}")
            channels = 3 if colour_type == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels

    def rows() -> Iterator[bytearray]:
        previous = bytearray(stride)
        for y in range(height):
            kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                up, corner = previous[i], previous[i - channels] if i >= channels else 0
                if kind == 1:
                    line[i] = (line[i] + left) & 0xFF
                elif kind == 2:
                    line[i] = (line[i] + up) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (left + up) // 2) & 0xFF
                elif kind == 4:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
            yield line
            previous = line
    return width, height, channels, rows()


def read_png(path: Path) -> tuple[int, int, bytes]:
    """A PNG (as png_rows reads them) as its width, height and rows of RGB bytes."""
    width, height, channels, rows = png_rows(path)
    rgb = bytearray()
    for line in rows:
        for x in range(width):
            rgb += line[x * channels:x * channels + 3]
    return width, height, bytes(rgb)


def png_pixel(picture: tuple[int, int, bytes], x: int, y: int) -> tuple[int, int, int]:
    width, _, rgb = picture
    at = (y * width + x) * 3
    return rgb[at], rgb[at + 1], rgb[at + 2]
