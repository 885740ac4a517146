"""The API server: the function dispatcher "api/game/Handler.ashx?fun=<name>&...".

Served below the API server's base address (routes/server_kinds.py), which hands it
the path as the real server sees it. Every call must carry the client version ("clientver", or
"ClientVer" where the client spells it so); a malformed call is answered 400.

Server documents, answered as UTF-8 XML:

    GetUrlList     &version=N&clientver=V   white and black lists ("UrlList.xml")
    getNetOptions  &version=N&clientver=V   network options ("NetOptions.xml")

Each document has a version held by the portal (1 at start); the answer is always the
portal's current document, so a client that sends the same version gets the same
document back. Tests steer the answer through the control endpoint:

    POST /_control/api {"fun": "GetUrlList", "version": N}   a newer document, version N
    POST /_control/api {"fun": "GetUrlList", "answer": A}    from now on answer with A:
         "document" (the normal answer), "empty" (200, no body), "broken" (200, XML cut
         short), "html" (200, an HTML error page), "error" (500)

Functions whose parameters travel in the encrypted envelope (see envelope.py):

    CheckUser     &data=..&md5=..&clientver=V   ("username", "password")
    LoginWebGame  &data=..&md5=..&clientver=V   ("username", "password", "gameid")

The envelope is opened with the key of deploy.ini and its check value verified (400
otherwise); the plain parameters are kept for tests, readable as a JSON array at
GET /_control/envelopes. LoginWebGame is then answered by its handler (routes/games.py:
the game's address with a session); CheckUser answers {"ok": true} after a valid envelope.
"""

from __future__ import annotations

import json
import threading
from typing import Any, Callable
from urllib.parse import parse_qs

from envelope import EnvelopeError, EnvelopeKey, load_key, open_envelope
from server import Request, Response

HANDLER = "/api/game/Handler.ashx"

ANSWERS = ("document", "empty", "broken", "html", "error")

HTML_ERROR = (b"<!DOCTYPE html><html><head><title>Runtime Error</title></head>"
              b"<body><h1>Server Error in '/' Application.</h1></body></html>")


def url_list(version: int) -> str:
    extra = f'\n    <Url url="new{version}.zenla.example"/>' if version > 1 else ""
    return (f'<?xml version="1.0" encoding="utf-8"?>\n<UrlList version="{version}">\n'
            f'  <WhiteList>\n    <Url url="127.0.0.1"/>\n    <Url url="localhost"/>\n'
            f'    <Url url="zenla.example"/>{extra}\n  </WhiteList>\n'
            f'  <BlackList>\n    <Url url="blocked.example"/>\n  </BlackList>\n</UrlList>\n')


def net_options(version: int) -> str:
    return (f'<?xml version="1.0" encoding="utf-8"?>\n<Options Version="{version}">\n  <TempLogin>\n'
            f'    <Interval>{version * 60000}</Interval>\n    <Maximum>{version * 180000}</Maximum>\n'
            f'    <Chanel>1006</Chanel>\n    <Chanel>{1000 + version}</Chanel>\n  </TempLogin>\n</Options>\n')


DOCUMENTS: dict[str, Callable[[int], str]] = {"GetUrlList": url_list, "getNetOptions": net_options}

ENVELOPE_FUNCTIONS = {"CheckUser", "LoginWebGame"}


def _int_param(query: dict[str, list[str]], *names: str) -> int | None:
    for name in names:
        values = query.get(name)
        if values:
            text = values[-1]
            return int(text) if text.isdigit() and len(text) < 10 else None
    return None


EnvelopeHandler = Callable[[Request, "dict[str, str]"], Response]


class Api:
    def __init__(self, key: EnvelopeKey | None = None, handlers: dict[str, EnvelopeHandler] | None = None) -> None:
        self._handlers = handlers or {}
        if key is None:
            try:
                key = load_key()
            except EnvelopeError:
                key = None
        self._key = key
        self._lock = threading.Lock()
        self._versions = {name: 1 for name in DOCUMENTS}
        self._answers = {name: "document" for name in DOCUMENTS}
        self._envelopes: list[dict[str, Any]] = []

    def __call__(self, request: Request) -> Response:
        if request.method not in ("GET", "HEAD"):
            response = Response.error(405)
            response.headers["Allow"] = "GET, HEAD"
            return response
        if request.path != HANDLER:
            return Response.error(404)
        fun = (request.query.get("fun") or [""])[-1]
        if _int_param(request.query, "clientver", "ClientVer") is None:
            return Response.error(400, "'clientver' is missing or not a number")
        if fun in DOCUMENTS:
            return self._document(fun, request)
        if fun in ENVELOPE_FUNCTIONS:
            return self._envelope_call(fun, request)
        return Response.error(404, f"no function {fun!r}")

    def _document(self, fun: str, request: Request) -> Response:
        if _int_param(request.query, "version") is None:
            return Response.error(400, "'version' is missing or not a number")
        with self._lock:
            version, answer = self._versions[fun], self._answers[fun]
        if answer == "error":
            return Response.error(500)
        if answer == "empty":
            return Response(200, b"", "text/xml; charset=utf-8")
        if answer == "html":
            return Response(200, HTML_ERROR, "text/html; charset=utf-8")
        body = DOCUMENTS[fun](version).encode("utf-8")
        if answer == "broken":
            body = body[: len(body) // 2]
        return Response(200, body, "text/xml; charset=utf-8")

    def _envelope_call(self, fun: str, request: Request) -> Response:
        if self._key is None:
            return Response.error(500, "the portal has no envelope key (deploy.ini)")
        data = (request.query.get("data") or [""])[-1]
        md5 = (request.query.get("md5") or [""])[-1]
        try:
            text = open_envelope(data, md5, self._key)
        except EnvelopeError as error:
            return Response.error(400, str(error))
        params = {name: values[-1] for name, values in parse_qs(text, keep_blank_values=True).items()}
        with self._lock:
            self._envelopes.append({"fun": fun, "text": text, "params": params})
        handler = self._handlers.get(fun)
        return handler(request, params) if handler is not None else Response.json({"ok": True})

    # Control actions (mounted under /_control/ by app.py).

    def control(self, request: Request) -> Response:
        try:
            posted = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            return Response.json({"ok": False, "error": f"body is not JSON: {error}"}, 400)
        if not isinstance(posted, dict) or posted.get("fun") not in DOCUMENTS:
            return Response.json({"ok": False, "error": f"'fun' must be one of {sorted(DOCUMENTS)}"}, 400)
        fun = posted["fun"]
        version, answer = posted.get("version"), posted.get("answer")
        if version is not None and (not isinstance(version, int) or isinstance(version, bool) or version < 0):
            return Response.json({"ok": False, "error": "'version' must be a non-negative integer"}, 400)
        if answer is not None and answer not in ANSWERS:
            return Response.json({"ok": False, "error": f"'answer' must be one of {list(ANSWERS)}"}, 400)
        with self._lock:
            if version is not None:
                self._versions[fun] = version
            if answer is not None:
                self._answers[fun] = answer
            state = {"fun": fun, "version": self._versions[fun], "answer": self._answers[fun]}
        return Response.json({"ok": True, **state})

    def envelopes(self, request: Request) -> Response:
        with self._lock:
            return Response.json(list(self._envelopes))
