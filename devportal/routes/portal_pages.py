"""The portal pages that call window.external: the game centre and a game's page.

Below the portal web server's base address:

    webgamebox                      the game centre on a solid MARKER background: tiles
                                    that call 103 for web game 1001 and client game 3001,
                                    links that call 102, a window.open button and a
                                    target=_blank link along the top; along the bottom
                                    tiles that call 101 (login page tab), 102 (a page
                                    with page id 7), 103 for Flash game 2001 and for the
                                    client games 3001, 3002, 3003 of clientgames.py
    api/activeUser/regActive.aspx?pageid&gameid&channelID&button&clientver
                                    the registration page of the operation strip
    minihome/GamePage.aspx?id=N&pageid=P[&ready=MS][&downloadinfo=missing|throw][&open=MS]
                                    a game's page: ReadyNotify(true) once loaded (MS later
                                    with ready), 104 with "<name> 主页", a DownloadInfo that
                                    reports its arguments (none, or one that throws),
                                    and blocks that call 106, 107, 109, 112, 113, 114, 115
                                    with the page id P; with open, a block below the first
                                    that calls 102 MS after the click for game N's page
                                    with page id N, titled "<name> 页面"

At the root:

    e2e/report?...                  204; the request log keeps the query, which is how
                                    pages tell tests what they saw
    e2e/attack/redirect             302 to e2e/attack/foreign.html on "localhost" (the
                                    same port: another origin for a browser)

Every page reports typeof window.external.DoWebCall and typeof qt to e2e/report. The
blocks are 100 x 100 pixels in a row from the top left, in the order listed, so a test can
click them.
"""

from __future__ import annotations

import hashlib
import html
import json
from email.message import Message
from typing import Callable

from routes.games import GAMES, _origin, game_info, report_script
from server import Request, Response

CLIENT_GAME = {"type": 1, "id": 3001, "name": "客户端游戏", "downtype": 0}
CLIENT_HASH = hashlib.md5(b"client game 3001").hexdigest()


def _blocks(actions: list[tuple[str, str]]) -> str:
    """One clickable block per action, left to right, each with its label."""
    code = ""
    for i, (label, action) in enumerate(actions):
        code += (f'<div class="act" id="{html.escape(label)}" style="left:{i * 100}px" '
                 f'onclick="{html.escape(action)}">{html.escape(label)}</div>')
    return code


# The game centre's background: tests and the start-up benchmark look for it in the middle of
# the window to know that the page is painted.
MARKER = (0x00, 0x96, 0x88)


def _page(title: str, body: str, background: tuple[int, int, int] = (255, 255, 255)) -> Response:
    colour = "#%02x%02x%02x" % background
    text = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>' + html.escape(title) + '</title>'
            '<style>html,body{margin:0;height:100%;background:' + colour + '}'
            'div.act{position:absolute;top:0;width:96px;height:96px;margin:2px;background:#2962ff;color:#fff;'
            'font:12px sans-serif;overflow:hidden}</style></head><body>' + body + '</body></html>')
    return Response(200, text.encode("utf-8"), "text/html; charset=utf-8")


def _call(cmd: int, param: dict) -> str:
    return f"window.external.DoWebCall({cmd}, {json.dumps(json.dumps(param, ensure_ascii=False))}, '')"


def game_centre(request: Request, account_of: Callable[[Message], tuple | None] | None = None) -> Response:
    """account_of gives the account, cookie and token of the request's session (routes.games):
    the "login" block reports it with 101, as the portal's login page does."""
    web = GAMES[1001]
    info = game_info(request, web)
    web_game = {"info1": {"type": 5, "id": web.id, "name": web.name},
                "info2": {"url": info["GameURL"], "homeurl": info["HomeURL"], "payurl": info["PayURL"],
                          "supporturl": info["SupportURL"], "bbsurl": info["BBSURL"]}}
    client_game = {"info1": CLIENT_GAME, "info2": {"hash": CLIENT_HASH}}
    news = {"id": 0, "name": "新闻", "url": info["HomeURL"].replace("GamePage.aspx?id=1001", "GamePage.aspx?id=7")}
    actions = [
        ("webgame", _call(103, web_game)),
        ("clientgame", _call(103, client_game)),
        ("news", _call(102, news)),
        ("popup", f"window.open({json.dumps(info['HomeURL'] + '&popup=1')})"),
    ]
    blank = (f'<a id="blank" target="_blank" href="{html.escape(info["HomeURL"] + "&blank=1")}" '
             'style="position:absolute;top:0;left:400px;width:96px;height:96px;margin:2px;background:#00c853">'
             'blank</a>')
    found = account_of(request.headers) if account_of else None
    login = ({"token": found[2], "temp": found[0].temp, "uid": found[0].uid, "uname": found[0].uname}
             if found else {"token": "", "temp": 0, "uid": 0, "uname": ""})
    return with_cacheable_style(_page("游戏中心", _blocks(actions) + blank
                                      + _bottom_blocks(_second_row(request, info, login))
                                      + report_script("webgamebox"), MARKER))


def _second_row(request: Request, web_info: dict, login: dict) -> list[tuple[str, str]]:
    """The game centre's bottom row: the session's account (101; none: user 0), a page the
    test can close by its id, the Flash game and every client game of clientgames.py."""
    from clientgames import GAMES as CLIENT_GAMES

    flash = GAMES[2001]
    flash_info = game_info(request, flash)
    actions = [
        ("login", _call(101, login)),
        ("page7", _call(102, {"id": 7, "name": "新闻 7",
                              "url": web_info["HomeURL"].replace("id=1001", "id=7") + "&pageid=7"})),
        ("flashgame", _call(103, {"info1": {"type": flash.type, "id": flash.id, "name": flash.name, "downtype": 0},
                                  "info2": {"hash": flash_info["Hash"], "url": flash_info["GameURL"]}})),
    ]
    for game in CLIENT_GAMES.values():
        # A large game (a seed file and its parts) is of type 3, a plain package of type 2.
        info1 = {"type": 3 if game.parts else 2, "id": game.id, "name": game.name, "downtype": game.downtype}
        actions.append((f"client{game.id}", _call(103, {"info1": info1, "info2": {"hash": game.hash}})))
    return actions


def _bottom_blocks(actions: list[tuple[str, str]]) -> str:
    code = ""
    for i, (label, action) in enumerate(actions):
        code += (f'<div class="act" id="{html.escape(label)}" style="left:{i * 100}px;top:auto;bottom:0" '
                 f'onclick="{html.escape(action)}">{html.escape(label)}</div>')
    return code


def _server_page(title: str, background: tuple[int, int, int]) -> Callable[[Request], Response]:
    """A page of another server kind: its colour, its title and the query it was given."""
    def serve(request: Request) -> Response:
        shown = "".join(f"<p>{html.escape(key)} = {html.escape(values[-1])}</p>"
                        for key, values in sorted(request.query.items()))
        return _page(title, f'<div style="font:14px sans-serif;padding:8px">{shown}</div>'
                     + report_script(title), background)
    return serve


box_link = _server_page("游戏列表", (0xFF, 0xC1, 0x07))
support = _server_page("客服中心", (0x8E, 0x24, 0xAA))
payment = _server_page("充值中心", (0xE6, 0x51, 0x00))
registration = _server_page("激活帐号", (0x43, 0xA0, 0x47))


def game_page(request: Request) -> Response:
    def number(name: str) -> int:
        text = (request.query.get(name) or ["0"])[-1]
        return int(text) if text.lstrip("-").isdigit() and len(text) < 19 else 0

    game_id, page_id = number("id"), number("pageid")
    name = GAMES[game_id].name if game_id in GAMES else f"游戏 {game_id}"
    hash_ = CLIENT_HASH if game_id == CLIENT_GAME["id"] else "0" * 32
    actions = [
        ("stop", _call(106, {"id": game_id, "hash": hash_})),
        ("remove", _call(107, {"id": game_id, "hash": hash_})),
        ("nothing", _call(109, {"pageid": page_id})),
        ("welcome", _call(112, {"pageid": page_id, "gamename": name, "uname": "tester"})),
        ("trial", _call(113, {"pageid": page_id})),
        ("close", _call(114, {"pageid": page_id})),
        ("caption", _call(115, {"pageid": page_id, "title": name + " 标题"})),
    ]
    opener = ""
    if "open" in request.query:
        own = f"{_origin(request)}/servers/portal/minihome/GamePage.aspx?id={game_id}&pageid={game_id}"
        delay = max(0, min(number("open"), 60000))
        call = _call(102, {"id": game_id, "name": name + " 页面", "url": own})
        opener = ('<div class="act" id="open" style="left:0;top:100px" '
                  f'onclick="{html.escape(f"setTimeout(function(){{{call}}},{delay})")}">open</div>')
    kind = (request.query.get("downloadinfo") or ["report"])[-1]
    ready_ms = max(0, min(number("ready"), 60000))
    report = ("window.DownloadInfo=function(code,rate,percent){var i=new Image();"
              "i.src='/e2e/report?page=downloadinfo&id=" + str(game_id) +
              "&code='+code+'&rate='+rate+'&percent='+percent;};")
    script = ("<script>" + {"report": report, "missing": "",
                            "throw": "window.DownloadInfo=function(){throw new Error('no');};"}.get(kind, report) +
              "window.addEventListener('load',function(){var e=window.external;"
              f"e.DoWebCall(104,{json.dumps(json.dumps({'title': name + ' 主页'}, ensure_ascii=False))},'');"
              f"setTimeout(function(){{e.ReadyNotify(true);}},{ready_ms});}});</script>")
    return _page(name, _blocks(actions) + opener + script + report_script("gamepage"))


def report(request: Request) -> Response:
    return Response(204)


def attack_redirect(request: Request) -> Response:
    """From the operator's address to the same port under "localhost", a foreign origin for
    the browser. Only that: the target is fixed, so this is no open redirect."""
    port = request.headers.get("Host", "").rpartition(":")[2]
    if not port.isdigit():
        return Response.error(400, "the Host header names no port")
    return Response(302, b"", "text/plain; charset=utf-8",
                    {"Location": f"http://localhost:{port}/e2e/attack/foreign.html?from=redirect"})


# The portal's style sheet that the web engine may keep for an hour (static "cached/"): the
# browser cleanup's tests see it fetched again once the cache has been cleared.
PORTAL_STYLE = b'<link rel="stylesheet" href="cached/portal.css">'


def with_cacheable_style(response: Response) -> Response:
    """The page with the portal's cacheable style sheet linked at the end of its head."""
    if response.status == 200 and b"</head>" in response.body:
        response.body = response.body.replace(b"</head>", PORTAL_STYLE + b"</head>", 1)
    return response
