"""Downloadable files (game packages, seed files, documents) under /files/.

Serves GET and HEAD for the files of one folder with single byte ranges (206 with
Content-Range, 416 when the range starts at or after the end), gzip for text documents
when the client accepts it, and bodies streamed from disk so that big files never sit in
memory. Query parameters script the misbehaviour of real servers, for the downloader's
tests; each applies to the one request that carries it:

    redirect=N          answer 302 to the same address with redirect=N-1 (a chain of N)
    location=URL        answer 302 to URL (any text, for tests of refused schemes)
    redirect_status=S   use status S (301, 302, 303, 307, 308) for the two above
    ignore_range=1      answer 200 with the whole file even when a Range is asked
    range_start=N       on a 206 answer, let Content-Range claim the body starts at N
    partial=1           answer 206 with a Content-Range for the whole file when no Range
                        is asked
    length=N            announce Content-Length N; at most N bytes follow, then the
                        connection closes when fewer were sent
    cut=N               close the connection after N body bytes
    rate=N              drip the body at N bytes per second
    framing=F           how the body's end is told: length (Content-Length, the default),
                        close (no length; the connection closes after the body, or after
                        cut=N bytes) or chunked (chunked coding; with cut=N the last chunk
                        never comes); rate is ignored with chunked
    coding=C            code the whole answer with C even when the client did not ask for
                        it: gzip, deflate (zlib-wrapped, as HTTP defines it) or rawdeflate
                        (deflate without its wrapper, sent as "deflate" by some servers)
"""

from __future__ import annotations

import dataclasses
import gzip
import os
import re
import time
import zlib
from pathlib import Path
from typing import Iterable, Iterator
from urllib.parse import urlencode

from routes.static_files import content_type
from server import FileRegion, Request, Response

# Pieces read from disk and written to the socket at a time.
_PIECE = 1024 * 1024

# Documents bigger than this are sent as they are even to clients that accept gzip; the
# compressed copy is made in memory.
_MAX_GZIP_SOURCE = 16 * 1024 * 1024

_TEXT_SUFFIXES = {".xml", ".json", ".txt", ".ini", ".html", ".htm", ".dat", ".css", ".js"}

_REDIRECT_STATUSES = {301, 302, 303, 307, 308}

_INT_DIRECTIVES = ("redirect", "redirect_status", "ignore_range", "range_start", "length", "cut", "rate",
                   "partial")

_FRAMINGS = ("length", "close", "chunked")

_CODINGS = ("gzip", "deflate", "rawdeflate")

# Body bytes per chunk of a chunked answer.
_CHUNK = 16 * 1024

_RANGE = re.compile(r"bytes=(\d*)-(\d*)")


class DirectiveError(ValueError):
    """A query directive is malformed; the message names it."""


def parse_directives(query: dict[str, list[str]]) -> dict[str, int | str]:
    directives: dict[str, int | str] = {}
    for name in _INT_DIRECTIVES:
        values = query.get(name)
        if not values:
            continue
        text = values[-1]
        if not text.isdigit() or len(text) > 19:
            raise DirectiveError(f"'{name}' must be a non-negative integer, got {text!r}")
        directives[name] = int(text)
    if "location" in query:
        directives["location"] = query["location"][-1]
    if "coding" in query:
        coding = query["coding"][-1]
        if coding not in _CODINGS:
            raise DirectiveError(f"'coding' must be one of {list(_CODINGS)}, got {coding!r}")
        directives["coding"] = coding
    if "framing" in query:
        framing = query["framing"][-1]
        if framing not in _FRAMINGS:
            raise DirectiveError(f"'framing' must be one of {list(_FRAMINGS)}, got {framing!r}")
        directives["framing"] = framing
    status = directives.get("redirect_status")
    if status is not None and status not in _REDIRECT_STATUSES:
        raise DirectiveError(f"'redirect_status' must be one of {sorted(_REDIRECT_STATUSES)}, got {status}")
    if directives.get("rate") == 0:
        raise DirectiveError("'rate' must be at least 1")
    return directives


def parse_range(header: str | None, size: int) -> tuple[int, int] | None | str:
    """The first and last byte that a Range header asks for, None when the whole file is
    to be sent (no header, or one this server ignores: several ranges, bad syntax), or
    "unsatisfiable" when the range lies wholly outside the file."""
    if header is None:
        return None
    match = _RANGE.fullmatch(header.strip())
    if match is None:
        return None  # several ranges or another unit: answering with the whole file is allowed
    first_text, last_text = match.groups()
    if first_text == "":
        if last_text == "":
            return None
        suffix = int(last_text)
        if suffix == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - suffix), size - 1
    first = int(first_text)
    if last_text and int(last_text) < first:
        return None
    if first >= size:
        return "unsatisfiable"
    last = int(last_text) if last_text else size - 1
    return first, min(last, size - 1)


def read_file(path: Path, start: int, count: int, rate: int | None,
              regions: bool = True) -> Iterator[bytes | FileRegion]:
    """Yields count bytes of the file from start on: as one region for sendfile (unless
    `regions` is off), or read piece by piece, at rate bytes per second when given."""
    if rate is None and regions:
        yield FileRegion(path, start, count)
        return
    piece_size = _PIECE if rate is None else max(1, min(_PIECE, rate // 20))
    with open(path, "rb") as file:
        file.seek(start)
        left = count
        while left > 0:
            piece = file.read(min(piece_size, left))
            if not piece:
                return  # the file shrank under us; the connection will be closed
            if rate is not None:
                time.sleep(len(piece) / rate)
            left -= len(piece)
            yield piece


class Files:
    """Serves the files below `root` under `prefix`. Anything that would leave the folder,
    by ".." or by a symbolic link pointing outside, is answered 404 like a missing file."""

    def __init__(self, root: Path, prefix: str = "/files/") -> None:
        self._root = Path(os.path.realpath(root))
        self._prefix = prefix if prefix.endswith("/") else prefix + "/"

    def __call__(self, request: Request) -> Response:
        if request.method not in ("GET", "HEAD"):
            response = Response.error(405)
            response.headers["Allow"] = "GET, HEAD"
            return response
        try:
            directives = parse_directives(request.query)
        except DirectiveError as error:
            return Response.error(400, str(error))
        redirect = self._redirect(request, directives)
        if redirect is not None:
            return redirect
        file = self._resolve(request.path)
        if file is None:
            return Response.error(404)
        try:
            size = file.stat().st_size
        except OSError:
            return Response.error(404)

        kind = content_type(file)
        asked = None if directives.get("ignore_range") else parse_range(request.headers.get("Range"), size)
        if asked is None and directives.get("partial") and size > 0:
            asked = (0, size - 1)
        if asked == "unsatisfiable":
            response = Response.error(416)
            response.headers["Content-Range"] = f"bytes */{size}"
            return response

        headers = {"Accept-Ranges": "bytes", "Last-Modified": _http_date(file.stat().st_mtime)}
        if asked is None:
            status, first, count = 200, 0, size
            coding = directives.get("coding") if size <= _MAX_GZIP_SOURCE else None
            if coding is None and self._wants_gzip(request, file, size):
                coding = "gzip"
            if coding is not None:
                body = _encode(file.read_bytes(), str(coding))
                headers.update({"Content-Encoding": "gzip" if coding == "gzip" else "deflate",
                                "Vary": "Accept-Encoding"})
                return self._finish(Response(200, body, kind, headers), directives, body_source=None)
        else:
            first, last = asked
            status, count = 206, last - first + 1
            claimed = directives.get("range_start", first)
            headers["Content-Range"] = f"bytes {claimed}-{claimed + count - 1}/{size}"

        response = Response(status, b"", kind, headers, length=count)
        return self._finish(response, directives, body_source=(file, first, count))

    @staticmethod
    def _finish(response: Response, directives: dict[str, int | str],
                body_source: tuple[Path, int, int] | None) -> Response:
        """Applies length, cut and rate, and turns the answer into a streamed one."""
        if body_source is None:
            data = response.body
            file, first, count = None, 0, len(data)
        else:
            file, first, count = body_source
        length = int(directives.get("length", count))
        sent = min(count, length, int(directives.get("cut", count)))
        rate = directives.get("rate")
        framing = str(directives.get("framing", "length"))
        response.framing = framing
        if framing == "chunked":
            pieces = [data[:sent]] if file is None else read_file(file, first, sent, None, regions=False)
            # The last chunk only when the whole body went out.
            response.stream, response.length = _chunk_coded(pieces, sent, sent == count and length >= count)
            return response
        if file is None:
            response.stream = _drip(data[:sent], int(rate) if rate is not None else None)
        else:
            response.stream = read_file(file, first, sent, int(rate) if rate is not None else None)
        # Without a length the body ends where the connection closes.
        response.length = length if framing == "length" else sent
        return response

    def _redirect(self, request: Request, directives: dict[str, int | str]) -> Response | None:
        status = int(directives.get("redirect_status", 302))
        if "location" in directives:
            target = str(directives["location"])
        elif int(directives.get("redirect", 0)) > 0:
            query = {name: values[-1] for name, values in request.query.items()}
            query["redirect"] = str(int(directives["redirect"]) - 1)
            target = request.target.partition("?")[0] + "?" + urlencode(query)
        else:
            return None
        response = Response.text(f"moved to {target}\n", status)
        response.headers["Location"] = target
        return response

    @staticmethod
    def _wants_gzip(request: Request, file: Path, size: int) -> bool:
        if file.suffix.lower() not in _TEXT_SUFFIXES or size > _MAX_GZIP_SOURCE:
            return False
        accepted = request.headers.get("Accept-Encoding", "")
        return any(token.split(";")[0].strip().lower() == "gzip" for token in accepted.split(","))

    def _resolve(self, path: str) -> Path | None:
        if not path.startswith(self._prefix):
            return None
        relative = path[len(self._prefix):]
        if "\0" in relative:
            return None
        segments = [segment for segment in relative.split("/") if segment not in ("", ".")]
        if not segments or ".." in segments:
            return None
        real = Path(os.path.realpath(self._root.joinpath(*segments)))
        if self._root not in real.parents or not real.is_file():
            return None
        return real


def _encode(data: bytes, coding: str) -> bytes:
    if coding == "gzip":
        return gzip.compress(data, mtime=0)
    packer = zlib.compressobj(wbits=15 if coding == "deflate" else -15)
    return packer.compress(data) + packer.flush()


def _chunk_coded(pieces: Iterable[bytes], count: int, ended: bool) -> tuple[Iterator[bytes], int]:
    """The chunked coding of `count` bytes from `pieces` in chunks of _CHUNK bytes, and
    the coded length. Without `ended` the last chunk is left out and the announced coded
    length is one byte more than is sent, so the server closes the connection after it."""
    sizes = [_CHUNK] * (count // _CHUNK) + ([count % _CHUNK] if count % _CHUNK else [])
    coded = sum(len(f"{size:x}\r\n") + size + 2 for size in sizes)

    def generate() -> Iterator[bytes]:
        buffer = b""
        for piece in pieces:
            buffer += piece
            while len(buffer) >= _CHUNK:
                yield f"{_CHUNK:x}\r\n".encode() + buffer[:_CHUNK] + b"\r\n"
                buffer = buffer[_CHUNK:]
        if buffer:
            yield f"{len(buffer):x}\r\n".encode() + buffer + b"\r\n"
        if ended:
            yield b"0\r\n\r\n"

    return generate(), coded + 5 if ended else coded + 1


def _drip(data: bytes, rate: int | None) -> Iterator[bytes]:
    if rate is None:
        yield data
        return
    step = max(1, rate // 20)
    for at in range(0, len(data), step):
        piece = data[at:at + step]
        time.sleep(len(piece) / rate)
        yield piece


def _http_date(timestamp: float) -> str:
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(timestamp))


class BigGameFiles:
    """api/game/DownBigGame.aspx?id=<game>&hash=<hash>&isseed=<0|1>: the files of a large
    game from the files folder, big/<hash> (lower case) for a content file and
    big/<id>.seed.xml for the game's seed file, with ranges as under /files/. The
    directive rate=N is passed on; the other query fields only choose the file."""

    _HASH = re.compile(r"[0-9a-fA-F]{32}")

    def __init__(self, files: Files) -> None:
        self._files = files

    def __call__(self, request: Request) -> Response:
        def field(name: str) -> str:
            values = request.query.get(name) or [""]
            return values[0]

        if field("isseed") == "1":
            game = field("id")
            if not game.isdigit():
                return Response.error(400, "id must be a number")
            name = f"big/{game}.seed.xml"
        else:
            digest = field("hash")
            if not self._HASH.fullmatch(digest):
                return Response.error(400, "hash must be 32 hexadecimal digits")
            name = f"big/{digest.lower()}"
        query = {key: value for key, value in request.query.items() if key == "rate"}
        return self._files(dataclasses.replace(request, path="/files/" + name, query=query))


class ClientGameFiles:
    """api/game/DownGame.aspx?id=<game>&ClientVer=<v>: the package of a client game of the
    portal (clientgames.py), written into the files folder on its first request and served
    from there like any file, with ranges and the rate=N directive."""

    def __init__(self, folder: Path, files: Files) -> None:
        self._folder = folder
        self._files = files

    def __call__(self, request: Request) -> Response:
        from clientgames import GAMES

        values = request.query.get("id") or [""]
        game = GAMES.get(int(values[0])) if values[0].isdigit() else None
        if game is None:
            return Response.error(400, "no such client game")
        name = f"clientgames/{game.id}.qb"
        target = self._folder / name
        if not target.exists():
            target.parent.mkdir(parents=True, exist_ok=True)
            temp = target.with_suffix(".tmp")
            temp.write_bytes(game.package)
            temp.replace(target)
        query = {key: value for key, value in request.query.items() if key == "rate"}
        return self._files(dataclasses.replace(request, path="/files/" + name, query=query))
