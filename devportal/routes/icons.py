"""Game pictures: "api/game/DownGameIcon.aspx?id=N&ext=E&md5=M&ClientVer=V" on the API server.

Every id above 0, and the special picture -100, has a picture; its colour and size come
from the id and the id's picture version (1 at start), so a new version is a new picture.
"jpg" pictures are JPEG (drawn with Pillow), others PNG (written here with zlib). When
"md5" is the MD5 of the current picture the answer is 304 Not Modified; ids without a
picture answer 404. Steering, per id:

    POST /_control/icons {"id": N, "version": V}    a new picture
    POST /_control/icons {"id": N, "format": F}     "png", "jpeg" or "progressive" (JPEG)
    POST /_control/icons {"id": N, "answer": A}     from now on answer with A:
        "picture"  the picture (the normal answer)
        "rotate"   a new picture version at every request
        "corrupt"  a picture whose header is fine and whose data a decoder refuses: a PNG
                   whose IDAT chunk fails its CRC, or a JPEG with garbage after its frame
                   header
        "huge"     a tiny PNG whose IHDR claims 30000 x 30000 pixels
        "big"      3 MiB: a valid picture followed by filler
        "html"     200 with an HTML error page
        "empty"    200 with no body
        "error"    500
        "missing"  404
    GET /_control/icon?id=N&ext=E    {"md5", "size", "width", "height", "format"} of the
                                     picture served for the id now (as "picture")
"""

from __future__ import annotations

import hashlib
import io
import json
import struct
import threading
import zlib
from typing import Any

from server import Request, Response

PATH = "/api/game/DownGameIcon.aspx"
ANSWERS = ("picture", "rotate", "corrupt", "huge", "big", "html", "empty", "error", "missing")
FORMATS = ("png", "jpeg", "progressive")
SPECIAL_IDS = {-100}

HTML_ERROR = b"<!DOCTYPE html><html><body><h1>Server Error</h1></body></html>"


def _chunk(kind: bytes, data: bytes, crc_flip: bool = False) -> bytes:
    crc = zlib.crc32(kind + data) ^ (0xFFFFFFFF if crc_flip else 0)
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc & 0xFFFFFFFF)


def png_bytes(width: int, height: int, pixel: Any, bad_idat_crc: bool = False, claimed: tuple[int, int] | None = None
              ) -> bytes:
    """An RGB PNG; pixel(x, y) gives (r, g, b). claimed: the IHDR's size instead of the real one."""
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    w, h = claimed or (width, height)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(rows), bad_idat_crc) + _chunk(b"IEND", b""))


def jpeg_bytes(width: int, height: int, colour: tuple[int, int, int], progressive: bool = False) -> bytes:
    from PIL import Image  # Debian python3-pil
    out = io.BytesIO()
    Image.new("RGB", (width, height), colour).save(out, "JPEG", quality=90, progressive=progressive)
    return out.getvalue()


def jpeg_garbage_after_sof(picture: bytes) -> bytes:
    """Keeps the JPEG up to the end of its frame header and puts bytes without any marker
    after it: the header reads, the image does not."""
    at = 2
    while at + 4 <= len(picture):
        marker, length = picture[at + 1], struct.unpack(">H", picture[at + 2:at + 4])[0]
        at += 2 + length
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return picture[:at] + bytes(range(1, 200)) * 4
    raise ValueError("no frame header")


class Icons:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._state: dict[int, dict[str, Any]] = {}

    def _of(self, game_id: int) -> dict[str, Any]:
        return self._state.setdefault(game_id, {"version": 1, "answer": "picture", "format": None})

    @staticmethod
    def _picture(game_id: int, ext: str, version: int, fmt: str | None) -> tuple[bytes, str, int, int]:
        seed = (game_id * 2654435761 + version * 40503) & 0xFFFFFFFF
        width, height = 24 + seed % 57, 24 + (seed >> 8) % 41
        colour = ((seed >> 4) & 0xFF, (seed >> 12) & 0xFF, (seed >> 20) & 0xFF)
        fmt = fmt or ("jpeg" if ext == "jpg" else "png")
        if fmt == "png":
            return png_bytes(width, height, lambda x, y: colour), fmt, width, height
        return jpeg_bytes(width, height, colour, fmt == "progressive"), fmt, width, height

    def __call__(self, request: Request) -> Response:
        if request.method not in ("GET", "HEAD"):
            return Response.error(405)
        query = {name: values[-1] for name, values in request.query.items()}
        try:
            game_id = int(query.get("id", ""))
        except ValueError:
            return Response.error(400, "'id' is missing or not a number")
        ext = query.get("ext", "")
        if not query.get("ClientVer", "").isdigit() or not ext:
            return Response.error(400, "'ext' or 'ClientVer' is missing")
        if game_id <= 0 and game_id not in SPECIAL_IDS:
            return Response.error(404, "no picture")
        with self._lock:
            if self._of(game_id)["answer"] == "rotate":
                self._of(game_id)["version"] += 1
            state = dict(self._of(game_id))
        answer = state["answer"]
        if answer == "missing":
            return Response.error(404, "no picture")
        if answer == "error":
            return Response.error(500)
        if answer == "html":
            return Response(200, HTML_ERROR, "text/html; charset=utf-8")
        if answer == "empty":
            return Response(200, b"", "image/jpeg")
        picture, fmt, width, height = self._picture(game_id, ext, state["version"], state["format"])
        if answer == "corrupt":
            if fmt == "png":
                picture = png_bytes(width, height, lambda x, y: (200, 10, 10), bad_idat_crc=True)
            else:
                picture = jpeg_garbage_after_sof(picture)
        elif answer == "huge":
            picture = png_bytes(4, 4, lambda x, y: (1, 2, 3), claimed=(30000, 30000))
        elif answer == "big":
            picture = picture + bytes(3 * 1024 * 1024 - len(picture))
        elif query.get("md5", "").lower() == hashlib.md5(picture).hexdigest():
            return Response(304, b"", "image/jpeg")
        return Response(200, picture, "image/png" if fmt == "png" else "image/jpeg")

    def control(self, request: Request) -> Response:
        try:
            posted = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            return Response.json({"ok": False, "error": f"body is not JSON: {error}"}, 400)
        if not isinstance(posted, dict) or not isinstance(posted.get("id"), int):
            return Response.json({"ok": False, "error": "'id' must be an integer"}, 400)
        version, answer, fmt = posted.get("version"), posted.get("answer"), posted.get("format")
        if version is not None and (not isinstance(version, int) or isinstance(version, bool) or version < 1):
            return Response.json({"ok": False, "error": "'version' must be a positive integer"}, 400)
        if answer is not None and answer not in ANSWERS:
            return Response.json({"ok": False, "error": f"'answer' must be one of {list(ANSWERS)}"}, 400)
        if fmt is not None and fmt not in FORMATS:
            return Response.json({"ok": False, "error": f"'format' must be one of {list(FORMATS)}"}, 400)
        with self._lock:
            state = self._of(posted["id"])
            for name, value in (("version", version), ("answer", answer), ("format", fmt)):
                if value is not None:
                    state[name] = value
            return Response.json({"ok": True, **state})

    def describe(self, request: Request) -> Response:
        query = {name: values[-1] for name, values in request.query.items()}
        try:
            game_id = int(query.get("id", ""))
        except ValueError:
            return Response.json({"ok": False, "error": "'id' must be an integer"}, 400)
        with self._lock:
            state = dict(self._of(game_id))
        picture, fmt, width, height = self._picture(game_id, query.get("ext", "jpg"), state["version"],
                                                    state["format"])
        return Response.json({"md5": hashlib.md5(picture).hexdigest(), "size": len(picture), "width": width,
                              "height": height, "format": fmt})
