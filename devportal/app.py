"""Assembles the portal: which route serves which path prefix."""

from __future__ import annotations

import socket
from pathlib import Path

from faults import CONTROL_PREFIX, FaultTable
from requestlog import RequestLog
from routes.api import Api
from routes.control import ControlRoutes
from routes.files import Files
from routes.static_files import StaticFiles
from server import PortalServer, Router


def build_portal(family: socket.AddressFamily, host: str, port: int, static_dir: Path,
                 log_path: Path | None, files_dir: Path | None = None) -> PortalServer:
    """Creates the bound (not yet serving) portal. Raises OSError when the log cannot be
    opened or the address cannot be bound."""
    faults = FaultTable()
    request_log = RequestLog(log_path)
    router = Router()
    control = ControlRoutes(faults, request_log)
    router.add(CONTROL_PREFIX, control, faultable=False)
    router.add("/", StaticFiles(static_dir))
    # The API server; its paths all begin with api/ below its base address.
    api = Api()
    router.add("/api", api)
    control.add_action("api", "POST", api.control)
    control.add_action("envelopes", "GET", api.envelopes)
    if files_dir is not None:
        router.add("/files", Files(files_dir))
    try:
        return PortalServer(family, host, port, router, faults, request_log)
    except OSError:
        request_log.close()
        raise
