"""Files of a folder served under a path prefix (the portal's pages)."""

from __future__ import annotations

import mimetypes
import os
from pathlib import Path

from server import Request, Response

# Types the web engine must see exactly; the system's mime table is only the fallback.
_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".htm": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".json": "application/json; charset=utf-8",
    ".xml": "application/xml; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".ini": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".gif": "image/gif",
    ".ico": "image/x-icon",
    ".swf": "application/x-shockwave-flash",
    ".wasm": "application/wasm",
}


# What a cacheable resource says about itself.
CACHEABLE = "public, max-age=3600"


def content_type(path: Path) -> str:
    suffix = path.suffix.lower()
    if suffix in _TYPES:
        return _TYPES[suffix]
    guessed, _ = mimetypes.guess_type(path.name)
    return guessed or "application/octet-stream"


class StaticFiles:
    """Serves GET and HEAD for files below `root`. A directory answers with its
    index.html. Anything that would leave the folder, by ".." (plain or encoded) or by
    a symbolic link pointing outside, is answered 404 like a missing file."""

    def __init__(self, root: Path, prefix: str = "/") -> None:
        self._root = Path(os.path.realpath(root))
        self._prefix = prefix if prefix.endswith("/") else prefix + "/"

    def __call__(self, request: Request) -> Response:
        if request.method not in ("GET", "HEAD"):
            response = Response.error(405)
            response.headers["Allow"] = "GET, HEAD"
            return response
        file = self._resolve(request.path)
        if file is None:
            return Response.error(404)
        try:
            body = file.read_bytes()
        except OSError:
            return Response.error(404)
        response = Response(200, body, content_type(file))
        # Pages change while developing; the web engine must not keep a stale copy. The
        # files of "cached/" may be kept for an hour: the browser cleanup's tests see them
        # fetched again only after the cache was cleared.
        relative = file.relative_to(self._root).parts
        response.headers["Cache-Control"] = CACHEABLE if relative[:1] == ("cached",) else "no-cache"
        return response

    def _resolve(self, path: str) -> Path | None:
        """Maps a decoded request path to a file inside the root, or None."""
        if not (path + "/").startswith(self._prefix):
            return None
        relative = path[len(self._prefix):]
        if "\0" in relative:
            return None
        segments = [segment for segment in relative.split("/") if segment not in ("", ".")]
        if ".." in segments:
            return None
        candidate = self._inside(self._root.joinpath(*segments))
        if candidate is not None and candidate.is_dir():
            candidate = self._inside(candidate / "index.html")
        return candidate if candidate is not None and candidate.is_file() else None

    def _inside(self, path: Path) -> Path | None:
        # realpath follows links, so this also catches a link that points outside.
        real = Path(os.path.realpath(path))
        return real if real == self._root or self._root in real.parents else None
