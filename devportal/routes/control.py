"""The control endpoint under /_control/, used by tests to steer and inspect the portal.

    POST /_control/fault   {"path": "/x", "status": 500, "truncate": N, "delay_ms": M,
                            "times": K, "body": "..."}   queue a fault for requests to /x
    POST /_control/reset   drop all pending faults
    GET  /_control/log     this run's request log as a JSON array
"""

from __future__ import annotations

import json
from typing import Callable

from faults import CONTROL_PREFIX, FaultError, FaultTable, parse_fault
from requestlog import RequestLog
from server import Request, Response


class ControlRoutes:
    def __init__(self, faults: FaultTable, request_log: RequestLog) -> None:
        self._faults = faults
        self._log = request_log
        self._actions: dict[str, tuple[str, Callable[[Request], Response]]] = {
            "fault": ("POST", self._add_fault),
            "reset": ("POST", self._reset),
            "log": ("GET", self._read_log),
        }

    def add_action(self, name: str, method: str, run: Callable[[Request], Response]) -> None:
        """Adds /_control/<name> for a route's own steering (see that route)."""
        if name in self._actions:
            raise ValueError(f"control action registered twice: {name!r}")
        self._actions[name] = (method, run)

    def __call__(self, request: Request) -> Response:
        name = request.path[len(CONTROL_PREFIX):] if request.path.startswith(CONTROL_PREFIX) else ""
        action = self._actions.get(name)
        if action is None:
            return Response.error(404)
        method, run = action
        if request.method != method:
            response = Response.error(405)
            response.headers["Allow"] = method
            return response
        return run(request)

    def _add_fault(self, request: Request) -> Response:
        try:
            posted = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            return Response.json({"ok": False, "error": f"body is not JSON: {error}"}, 400)
        try:
            fault = parse_fault(posted)
        except FaultError as error:
            return Response.json({"ok": False, "error": str(error)}, 400)
        self._faults.add(fault)
        return Response.json({"ok": True, "fault": fault.describe()})

    def _reset(self, request: Request) -> Response:
        self._faults.reset()
        return Response.json({"ok": True})

    def _read_log(self, request: Request) -> Response:
        return Response.json(self._log.entries())
