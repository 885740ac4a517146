"""The API server: the function dispatcher "api/game/Handler.ashx?fun=<name>&...".

Served below the API server's base address (routes/server_kinds.py), which hands it
the path as the real server sees it. Every call must carry the client version ("clientver", or
"ClientVer" where the client spells it so); a malformed call is answered 400.

Server documents, answered as UTF-8 XML:

    GetUrlList        &version=N&clientver=V   white and black lists ("UrlList.xml")
    getNetOptions     &version=N&clientver=V   network options ("NetOptions.xml")
    GetGameList       &version=T&clientver=V   web games and their servers ("WebGames.xml");
                                               its version is text (gamelists.py)
    getRecommendList  &version=N&clientver=V   recommended games ("RecommendList.xml")

Each document has a version held by the portal (1 at start); the answer is always the
portal's current document, so a client that sends the same version gets the same
document back. Tests steer the answer through the control endpoint:

    POST /_control/api {"fun": "GetUrlList", "version": N}   a newer document, version N
    POST /_control/api {"fun": "GetUrlList", "answer": A}    from now on answer with A:
         "document" (the normal answer), "empty" (200, no body), "broken" (200, XML cut
         short), "html" (200, an HTML error page), "error" (500)
    POST /_control/api {"fun": "getRecommendList", "limits": false}   the root without
         ServerUpperLimit and ServerLowerLimit
    GET  /_control/model?fun=F       the served list as the client must read it (JSON)
    POST /_control/parse?fun=F       the posted list parsed by the client's rules (JSON)

Functions whose parameters travel in the encrypted envelope (see envelope.py):

    CheckUser     &data=..&md5=..&clientver=V   ("username", "password")
    LoginWebGame  &data=..&md5=..&clientver=V   ("username", "password", "gameid")

The envelope is opened with the key of deploy.ini and its check value verified (400
otherwise); the plain parameters are kept for tests, readable as a JSON array at
GET /_control/envelopes. LoginWebGame is then answered by its handler (routes/games.py:
the game's address with a session).

CheckUser answers from the account table ACCOUNTS, by name (ASCII letters in either case)
or by account number: {"username": <name>, "vexaid": <number>}, and
{"username": "", "vexaid": 0} for a wrong name or password. Tests steer it with

    POST /_control/api {"fun": "CheckUser", "answer": A}   "account" (the normal answer),
         "html" (an HTML error page), "broken" (JSON cut short), "text" ("vexaid" as
         decimal text), "range" ("vexaid" 2^31, no user id), "error" (500)
"""

from __future__ import annotations

import json
import threading
import xml.etree.ElementTree as ElementTree
from typing import Any, Callable
from urllib.parse import parse_qs

import gamelists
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


DOCUMENTS: dict[str, Callable[..., str]] = {"GetUrlList": url_list, "getNetOptions": net_options,
                                            "GetGameList": gamelists.web_games_xml,
                                            "getRecommendList": gamelists.recommend_xml}

# Documents whose version the client sends as text.
TEXT_VERSIONS = {"GetGameList"}

# The game lists as models, and their parse by the client's rules.
MODELS: dict[str, Callable[..., dict[str, Any]]] = {"GetGameList": gamelists.web_games_model,
                                                    "getRecommendList": gamelists.recommend_model}
PARSERS: dict[str, Callable[[bytes], dict[str, Any]]] = {"GetGameList": gamelists.parse_web_games,
                                                         "getRecommendList": gamelists.parse_recommend}

ENVELOPE_FUNCTIONS = {"CheckUser", "LoginWebGame"}

# The portal's accounts: a CJK name, and passwords that hold the characters a query
# gives a meaning to.
ACCOUNTS = (
    {"username": "测试玩家", "password": "p&ss=w+rd% 1", "vexaid": 10001},
    {"username": "Alice", "password": "secret", "vexaid": 2000000000},
)
CHECK_ANSWERS = ("account", "html", "broken", "text", "range", "error")


def check_user(params: dict[str, str], answer: str) -> Response:
    if answer == "error":
        return Response.error(500)
    if answer == "html":
        return Response(200, HTML_ERROR, "text/html; charset=utf-8")
    typed, password = params.get("username", ""), params.get("password", "")
    found = next((account for account in ACCOUNTS
                  if (account["username"].lower() == typed.lower() or str(account["vexaid"]) == typed)
                  and account["password"] == password), None)
    result: dict[str, Any] = {"username": "", "vexaid": 0}
    if found is not None:
        result = {"username": found["username"], "vexaid": found["vexaid"]}
        if answer == "text":
            result["vexaid"] = str(found["vexaid"])
        elif answer == "range":
            result["vexaid"] = 2 ** 31
    body = json.dumps(result, ensure_ascii=False).encode("utf-8")
    if answer == "broken":
        body = body[: len(body) // 2]
    return Response(200, body, "application/json; charset=utf-8")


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
        self._options: dict[str, dict[str, Any]] = {name: {} for name in DOCUMENTS}
        self._answers["CheckUser"] = "account"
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
        if fun in TEXT_VERSIONS:
            if not request.query.get("version"):
                return Response.error(400, "'version' is missing")
        elif _int_param(request.query, "version") is None:
            return Response.error(400, "'version' is missing or not a number")
        with self._lock:
            version, answer, options = self._versions[fun], self._answers[fun], dict(self._options[fun])
        if answer == "error":
            return Response.error(500)
        if answer == "empty":
            return Response(200, b"", "text/xml; charset=utf-8")
        if answer == "html":
            return Response(200, HTML_ERROR, "text/html; charset=utf-8")
        body = DOCUMENTS[fun](version, **options).encode("utf-8")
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
            answer = self._answers.get(fun, "")
        if fun == "CheckUser":
            return check_user(params, answer)
        handler = self._handlers.get(fun)
        return handler(request, params) if handler is not None else Response.json({"ok": True})

    # Control actions (mounted under /_control/ by app.py).

    def control(self, request: Request) -> Response:
        try:
            posted = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            return Response.json({"ok": False, "error": f"body is not JSON: {error}"}, 400)
        if isinstance(posted, dict) and posted.get("fun") == "CheckUser":
            if set(posted) != {"fun", "answer"} or posted["answer"] not in CHECK_ANSWERS:
                return Response.json({"ok": False, "error": f"'answer' must be one of {list(CHECK_ANSWERS)}"}, 400)
            with self._lock:
                self._answers["CheckUser"] = posted["answer"]
            return Response.json({"ok": True, "fun": "CheckUser", "answer": posted["answer"]})
        if not isinstance(posted, dict) or posted.get("fun") not in DOCUMENTS:
            return Response.json({"ok": False, "error": f"'fun' must be one of {sorted(DOCUMENTS)}"}, 400)
        fun = posted["fun"]
        version, answer = posted.get("version"), posted.get("answer")
        if version is not None and (not isinstance(version, int) or isinstance(version, bool) or version < 0):
            return Response.json({"ok": False, "error": "'version' must be a non-negative integer"}, 400)
        if answer is not None and answer not in ANSWERS:
            return Response.json({"ok": False, "error": f"'answer' must be one of {list(ANSWERS)}"}, 400)
        limits = posted.get("limits")
        if limits is not None and (fun != "getRecommendList" or not isinstance(limits, bool)):
            return Response.json({"ok": False, "error": "'limits' is a Boolean of getRecommendList"}, 400)
        with self._lock:
            if limits is not None:
                self._options[fun]["limits"] = limits
            if version is not None:
                self._versions[fun] = version
            if answer is not None:
                self._answers[fun] = answer
            state = {"fun": fun, "version": self._versions[fun], "answer": self._answers[fun]}
        return Response.json({"ok": True, **state})

    def model(self, request: Request) -> Response:
        fun = (request.query.get("fun") or [""])[-1]
        if fun not in MODELS:
            return Response.json({"ok": False, "error": f"'fun' must be one of {sorted(MODELS)}"}, 400)
        with self._lock:
            version, options = self._versions[fun], dict(self._options[fun])
        return Response.json(MODELS[fun](version, **options))

    def parse(self, request: Request) -> Response:
        fun = (request.query.get("fun") or [""])[-1]
        if fun not in PARSERS:
            return Response.json({"ok": False, "error": f"'fun' must be one of {sorted(PARSERS)}"}, 400)
        try:
            return Response.json(PARSERS[fun](request.body))
        except ElementTree.ParseError as error:
            return Response.json({"ok": False, "error": f"not XML: {error}"}, 400)

    def envelopes(self, request: Request) -> Response:
        with self._lock:
            return Response.json(list(self._envelopes))
