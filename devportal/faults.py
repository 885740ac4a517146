"""Fault injection: scripted misbehaviour of the portal for one path.

A test posts a fault to /_control/fault; the next request(s) whose path equals the
fault's path are answered late, with another status, with another body, or cut short.
Several faults for one path queue up in the order they were posted, so a test can
script "first a 500, then a truncated body, then the real answer".
"""

from __future__ import annotations

import threading
from collections import deque
from dataclasses import dataclass, replace
from typing import Any
from urllib.parse import unquote

CONTROL_PREFIX = "/_control/"

# A delay longer than this is a typo in a test, not a scenario; it would only hang the run.
MAX_DELAY_MS = 600_000

FOREVER = -1


class FaultError(ValueError):
    """The posted fault description is unusable; the message says which field and why."""


@dataclass
class Fault:
    path: str                      # percent-decoded request path, without query
    status: int | None = None      # answer with this status instead of the route's
    body: str | None = None        # answer with this body instead of the route's
    truncate: int | None = None    # send only this many body bytes, then close
    corrupt: int | None = None     # flip every bit of the body byte at this offset
    delay_ms: int = 0              # wait this long before answering
    times: int = 1                 # uses left; FOREVER never runs out

    @property
    def replaces_response(self) -> bool:
        """True when the route is not asked at all: the fault supplies the answer."""
        return self.status is not None or self.body is not None

    def describe(self) -> dict[str, Any]:
        return {
            "path": self.path,
            "status": self.status,
            "body": self.body,
            "truncate": self.truncate,
            "corrupt": self.corrupt,
            "delay_ms": self.delay_ms,
            "times": self.times,
        }


def _int_field(obj: dict[str, Any], name: str, low: int, high: int | None) -> int | None:
    value = obj.get(name)
    if value is None:
        return None
    # bool is an int in Python; "truncate": true is a mistake, not 1.
    if not isinstance(value, int) or isinstance(value, bool):
        raise FaultError(f"'{name}' must be an integer")
    if value < low or (high is not None and value > high):
        bound = f"{low}..{high}" if high is not None else f">= {low}"
        raise FaultError(f"'{name}' must be {bound}, got {value}")
    return value


_FIELDS = {"path", "status", "body", "truncate", "corrupt", "delay_ms", "times"}


def parse_fault(obj: Any) -> Fault:
    """Validates a posted fault description. Unknown keys are refused so that a typo
    ("delay" for "delay_ms") fails loudly instead of silently injecting nothing."""
    if not isinstance(obj, dict):
        raise FaultError("the fault must be a JSON object")
    unknown = sorted(set(obj) - _FIELDS)
    if unknown:
        raise FaultError(f"unknown field(s): {', '.join(unknown)}")

    path = obj.get("path")
    if not isinstance(path, str) or not path.startswith("/"):
        raise FaultError("'path' must be a string starting with '/'")
    if "?" in path or "#" in path:
        raise FaultError("'path' must not contain a query or fragment; the query is ignored when matching")
    path = unquote(path)
    if path.startswith(CONTROL_PREFIX) or path == CONTROL_PREFIX.rstrip("/"):
        raise FaultError("control requests cannot be faulted")

    # 1xx are interim answers and would leave the client waiting for the real one.
    status = _int_field(obj, "status", 200, 599)
    truncate = _int_field(obj, "truncate", 0, None)
    corrupt = _int_field(obj, "corrupt", 0, None)
    delay_ms = _int_field(obj, "delay_ms", 0, MAX_DELAY_MS) or 0
    times = _int_field(obj, "times", FOREVER, None)
    if times is None:
        times = 1
    if times == 0:
        raise FaultError("'times' must be -1 (forever) or at least 1")

    body = obj.get("body")
    if body is not None and not isinstance(body, str):
        raise FaultError("'body' must be a string")

    return Fault(path=path, status=status, body=body, truncate=truncate, corrupt=corrupt, delay_ms=delay_ms,
                 times=times)


class FaultTable:
    """Pending faults by path, shared by all request threads."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._by_path: dict[str, deque[Fault]] = {}

    def add(self, fault: Fault) -> None:
        with self._lock:
            self._by_path.setdefault(fault.path, deque()).append(fault)

    def reset(self) -> None:
        with self._lock:
            self._by_path.clear()

    def take(self, path: str) -> Fault | None:
        """Returns the fault for one request to `path` and uses it up. The check and the
        consumption happen under one lock so two parallel requests never both get the
        last use of a fault. The caller gets a copy as it was when taken (its `times`
        counts this use too), so the request log shows the fault that was applied."""
        with self._lock:
            queue = self._by_path.get(path)
            if not queue:
                return None
            fault = queue[0]
            applied = replace(fault)
            if fault.times != FOREVER:
                fault.times -= 1
                if fault.times == 0:
                    queue.popleft()
                    if not queue:
                        del self._by_path[path]
            return applied
