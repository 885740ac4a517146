"""Pixels of an X window as the screen shows it (its child windows of other programs
included), read from a picture of the whole screen by `xwd` (the XWD format, ZPixmap of 24
or 32 bits per pixel). The screen is read rather than the window: reading a window fails
while any part of it is off the screen."""
from __future__ import annotations

import struct
import subprocess
import time


def window_origin(window: int) -> tuple[int, int]:
    output = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True).stdout
    values = dict(line.strip().split(":", 1) for line in output.splitlines() if ":" in line)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def window_pixels(window: int, points: list[tuple[int, int]]) -> list[tuple[int, int, int]]:
    left, top = window_origin(window)
    return screen_pixels([(left + x, top + y) for x, y in points])


def xwd_root() -> bytes:
    """The whole screen in the XWD format. xwd fails now and then while a window of the
    program goes away under it (a balloon closing itself): it is asked again."""
    for _ in range(4):
        done = subprocess.run(["xwd", "-silent", "-root"], capture_output=True)
        if done.returncode == 0:
            return done.stdout
        time.sleep(0.05)
    return subprocess.run(["xwd", "-silent", "-root"], capture_output=True, check=True).stdout


def screen_pixels(points: list[tuple[int, int]]) -> list[tuple[int, int, int]]:
    data = xwd_root()
    fields = struct.unpack(">25I", data[:100])
    header_size, pixmap_format, width, height = fields[0], fields[2], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise AssertionError(f"unexpected xwd image: format {pixmap_format}, {bits_per_pixel} bits per pixel")
    pixels = header_size + ncolors * 12
    step = bits_per_pixel // 8

    def channel(value: int, mask: int) -> int:
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    result = []
    for x, y in points:
        if not (0 <= x < width and 0 <= y < height):
            raise AssertionError(f"point {x},{y} outside the {width}x{height} screen")
        offset = pixels + y * bytes_per_line + x * step
        value = int.from_bytes(data[offset:offset + step], "little" if byte_order == 0 else "big")
        result.append((channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)))
    return result


def close(actual: tuple[int, int, int], expected: tuple[int, int, int], tolerance: int = 10) -> bool:
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))
