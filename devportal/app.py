"""Assembles the portal: which route serves which path prefix."""

from __future__ import annotations

import atexit
import shutil
import socket
import tempfile
from pathlib import Path

from clientgames import write_large_games
from faults import CONTROL_PREFIX, FaultTable
from requestlog import RequestLog
from routes.api import Api
from routes.control import ControlRoutes
from routes.files import BigGameFiles, ClientGameFiles, Files
from routes.games import Games
from routes.icons import Icons
from routes import portal_pages
from routes.server_kinds import ServerKind, bases
from routes.static_files import StaticFiles
from server import PortalServer, Request, Response, Router


def _package_folder() -> Path:
    folder = Path(tempfile.mkdtemp(prefix="zenla-portal-games-"))
    atexit.register(shutil.rmtree, folder, True)
    return folder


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
    games = Games()
    api = Api(handlers={"LoginWebGame": games.login_web_game})
    icons = Icons()
    api_handlers = {"/api/game/Handler.ashx": api, "/api/game/DownGameIcon.aspx": icons,
                    "/api/game/GetGameInfo.aspx": games.game_info,
                    "/api/game/GameTips.aspx": games.game_tips,
                    "/api/login/logincheck.aspx": games.login_check}

    # The client games' packages go to the files folder, or to a folder of their own.
    packages = files_dir if files_dir is not None else _package_folder()
    api_handlers["/api/game/DownGame.aspx"] = ClientGameFiles(packages, Files(packages))
    write_large_games(packages)
    api_handlers["/api/game/DownBigGame.aspx"] = BigGameFiles(Files(packages))
    kinds = [
        ServerKind("Api", api_handlers),
        ServerKind("Portal", {"/api/gotoWebGameCheckLogin.aspx": games.goto_web_game,
                              "/webgamebox": lambda request: portal_pages.game_centre(request, games.account_of),
                              "/api/activeUser/regActive.aspx": portal_pages.registration,
                              "/minihome/GamePage.aspx": portal_pages.game_page}, pages=pages),
        ServerKind("Game", {"/logout.aspx": games.logout, "/service/myquestion.aspx": portal_pages.support}),
        ServerKind("GameHome", {"/boxlink/": portal_pages.box_link}),
        ServerKind("Payment", {"/DirectYiBao.aspx": portal_pages.payment}),
        *(ServerKind(kind) for kind in ("Statistics", "Log", "InstallStatistics")),
    ]
    for kind in kinds:
        router.add(kind.prefix, kind)
    control.add_action("api", "POST", api.control)
    control.add_action("envelopes", "GET", api.envelopes)
    control.add_action("model", "GET", api.model)
    control.add_action("parse", "POST", api.parse)
    control.add_action("icons", "POST", icons.control)
    control.add_action("icon", "GET", icons.describe)
    router.add("/games", games.site)
    router.add("/e2e/report", portal_pages.report)
    router.add("/e2e/attack/redirect", portal_pages.attack_redirect)
    control.add_action("account", "POST", games.control_account)
    control.add_action("sessions", "GET", games.control_sessions)
    if files_dir is not None:
        router.add("/files", Files(files_dir))
    try:
        server = PortalServer(family, host, port, router, faults, request_log, games.session_of)
    except OSError:
        request_log.close()
        raise

    def servers(request: Request) -> Response:
        return Response.json(bases(server.url))

    control.add_action("servers", "GET", servers)
    return server
