"""The request log: one JSON object per answered request.

Tests assert on what the client sent (paths, parameters, Range headers) by reading this
log while the portal runs, so every entry is written and flushed as soon as its request
is answered. Request bodies and all other headers (cookies, credentials) are never
logged.
"""

from __future__ import annotations

import json
import threading
from pathlib import Path
from typing import IO, Any

# Only these request headers are recorded; anything else may carry a session or a secret.
LOGGED_HEADERS = ("User-Agent", "Range")


class RequestLog:
    """Keeps the entries of this run in memory (for /_control/log) and appends them to a
    JSON-lines file when one is given. Appending keeps earlier runs' lines if the same
    file is reused; a test that wants a clean log uses a fresh file."""

    def __init__(self, path: Path | None) -> None:
        self._lock = threading.Lock()
        self._entries: list[dict[str, Any]] = []
        self._file: IO[str] | None = None
        if path is not None:
            self._file = open(path, "a", encoding="utf-8")

    def record(self, entry: dict[str, Any]) -> None:
        line = json.dumps(entry, ensure_ascii=False)
        with self._lock:
            self._entries.append(entry)
            if self._file is not None:
                self._file.write(line + "\n")
                self._file.flush()

    def entries(self) -> list[dict[str, Any]]:
        with self._lock:
            return list(self._entries)

    def close(self) -> None:
        with self._lock:
            if self._file is not None:
                self._file.close()
                self._file = None
