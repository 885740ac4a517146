"""The operator's server kinds, each under its own base address on the portal.

A real deployment runs every server kind of deploy.ini on a host of its own, so a
request built on the wrong kind's base address finds nothing there. The portal keeps
that: each kind lives under /servers/<kind>/ and answers only the request paths of its
kind; any other path is 404. A path of the kind that the portal does not serve yet
answers 501, so a test can tell "wrong server" from "not built yet".

GET /_control/servers gives the base address of every kind, keyed as in deploy.ini's
[Servers] section; tests write their deploy.ini from it.
"""

from __future__ import annotations

import dataclasses
from typing import Callable

from server import Request, Response

Handler = Callable[[Request], Response]

# deploy.ini key -> path prefix on the portal.
PREFIXES = {
    "Api": "/servers/api",
    "Portal": "/servers/portal",
    "GameHome": "/servers/gamehome",
    "Game": "/servers/game",
    "Payment": "/servers/payment",
    "Statistics": "/servers/statistics",
    "Log": "/servers/log",
    "InstallStatistics": "/servers/installstatistics",
}

# The request paths of each kind, relative to its base address (with a leading '/').
# The upgrade check is one of the API server's paths: there is no upgrade server kind.
PATHS = {
    "Api": ("/api/game/Handler.ashx", "/api/game/GetGameInfo.aspx", "/api/game/GameTips.aspx",
            "/api/game/DownGame.aspx", "/api/game/DownBigGame.aspx", "/api/game/DownGameIcon.aspx",
            "/api/login/logincheck.aspx", "/api/update/NewBoxCheckUpgrade.aspx", "/api/ad/DownADLink2.aspx"),
    "Portal": ("/api/activeUser/regActive.aspx", "/api/gotoWebGameCheckLogin.aspx", "/minihome/GamePage.aspx",
               "/webgamebox", "/webgamebox/gamelist/", "/minihome/gamelist/list.aspx"),
    "GameHome": ("/boxlink/",),
    "Game": ("/logout.aspx", "/service/myquestion.aspx"),
    "Payment": ("/DirectYiBao.aspx",),
    "Statistics": ("/stat/boxcount.ashx", "/stat/boxClickStati.ashx", "/install/", "/softstart/boxstart.aspx", "/"),
    "Log": ("/get/",),
    "InstallStatistics": ("/GetServerTime.aspx",),
}


class ServerKind:
    """One server kind under its prefix. `handlers` serve some of the kind's paths;
    `pages` (the portal web server's static pages) answers any path outside the table."""

    def __init__(self, kind: str, handlers: dict[str, Handler] | None = None, pages: Handler | None = None) -> None:
        self.prefix = PREFIXES[kind]
        self._paths = PATHS[kind]
        self._handlers = handlers or {}
        unknown = set(self._handlers) - set(self._paths)
        if unknown:
            raise ValueError(f"{kind} has no request paths {sorted(unknown)}")
        self._pages = pages

    def __call__(self, request: Request) -> Response:
        if not request.path.startswith(self.prefix + "/"):
            return Response.error(404)  # the prefix without its '/' is no base address
        # The handler sees the path as the real server would: below its base address.
        relative = dataclasses.replace(request, path=request.path[len(self.prefix):])
        handler = self._handlers.get(relative.path)
        if handler is not None:
            return handler(relative)
        if relative.path in self._paths:
            return Response.error(501, f"{relative.path} is not served by the local portal yet")
        if self._pages is not None:
            return self._pages(relative)
        return Response.error(404)


def bases(portal_url: str) -> dict[str, str]:
    """The base address of every kind, for a portal listening at `portal_url` ("http://h:p/")."""
    return {kind: portal_url.rstrip("/") + prefix + "/" for kind, prefix in PREFIXES.items()}
