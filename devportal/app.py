"""Assembles the portal: which route serves which path prefix."""

from __future__ import annotations

import socket
from pathlib import Path

from faults import CONTROL_PREFIX, FaultTable
from requestlog import RequestLog
from routes.api import Api
from routes.control import ControlRoutes
from routes.files import BigGameFiles, Files
from routes.server_kinds import ServerKind, bases
from routes.static_files import StaticFiles
from server import PortalServer, Request, Response, Router


def build_portal(family: socket.AddressFamily, host: str, port: int, static_dir: Path,
                 log_path: Path | None, files_dir: Path | None = None) -> PortalServer:
    """Creates the bound (not yet serving) portal. Raises OSError when the log cannot be
    opened or the address cannot be bound."""
    faults = FaultTable()
    request_log = RequestLog(log_path)
    router = Router()
    control = ControlRoutes(faults, request_log)
    router.add(CONTROL_PREFIX, control, faultable=False)
    # Pages at the root too, for tests that open a page of their own.
    pages = StaticFiles(static_dir)
    router.add("/", pages)
    api = Api()
    api_handlers = {"/api/game/Handler.ashx": api}
    if files_dir is not None:
        api_handlers["/api/game/DownBigGame.aspx"] = BigGameFiles(Files(files_dir))
    kinds = [
        ServerKind("Api", api_handlers),
        ServerKind("Portal", pages=pages),
        *(ServerKind(kind) for kind in ("GameHome", "Game", "Payment", "Statistics", "Log", "InstallStatistics")),
    ]
    for kind in kinds:
        router.add(kind.prefix, kind)
    control.add_action("api", "POST", api.control)
    control.add_action("envelopes", "GET", api.envelopes)
    if files_dir is not None:
        router.add("/files", Files(files_dir))
    try:
        server = PortalServer(family, host, port, router, faults, request_log)
    except OSError:
        request_log.close()
        raise

    def servers(request: Request) -> Response:
        return Response.json(bases(server.url))

    control.add_action("servers", "GET", servers)
    return server
