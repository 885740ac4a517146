"""The portal's games and its login session.

Below the API server's base address:

    api/game/GetGameInfo.aspx?id=N          the game's description (JSON, below); an
                                            unknown id answers 200 with an empty body
    api/game/GameTips.aspx?id=N             {"Tips": ..., "Info": ...}; unknown: empty
    api/login/logincheck.aspx?getac=A&ChannelID=C&ClientVer=V
                                            a page that tells the client who is logged in:
                                            with a portal session it calls
                                            window.external.DoWebCall(101, {"token", "temp",
                                            "uid", "uname"}, "")
    Handler.ashx?fun=LoginWebGame&data=..&md5=..&clientver=V  (from routes/api.py)
                                            the envelope's "username" (the user id) and
                                            "password" log that account into game "gameid":
                                            a game session cookie and 302 to the game

Below the game site's base address:

    logout.aspx                             ends the portal session the request's cookie
                                            names and expires that cookie

Below the portal web server's base address:

    api/gotoWebGameCheckLogin.aspx?gameid=N&pageid=P&relogin=R&gourl=URL&clientver=V
                                            with a portal session: a game session cookie
                                            for the same account; then 302 to gourl (an
                                            http or https address, else 400)

At the root, as the games' own site:

    games/web/<id>                          the web game's page (below)
    games/swf/<id>.swf                      a Flash game's movie

Sessions: "ZNSID" is the portal's session cookie, "ZNGAME" a game's. The request log
records the user a request's session cookie names ("session": {"uid", "cookie"}), never
the cookie itself. The account that logincheck recognises without a session (a user who
logged in earlier in this browser) and the accounts that LoginWebGame knows are set by
tests:

    POST /_control/account {"uid": 42, "uname": "tester", "temp": 0, "password": "pw",
                            "remember": true}
    POST /_control/account {"uid": null}    logincheck recognises nobody any more
    GET  /_control/sessions                 [{"uid", "cookie"}] of every session given out

The web game's page (games/web/<id>) shows a green area when its request carried a
session, orange for a guest, and reports the account with DoWebCall 101. Query "act" runs
window.external calls once loaded, in order, separated by commas: "page" (102, the game's
page on the portal), "game" (103, the Flash game 2001), "popup" (window.open of the
portal's home page), "blocked" (window.open of a black-listed address). Four blocks of
100 x 100 pixels along the top, from x 0, do the same on a click.
"""

from __future__ import annotations

import hashlib
import html
import json
import secrets
import threading
from dataclasses import dataclass
from email.message import Message
from http.cookies import CookieError, SimpleCookie
from typing import Any
from urllib.parse import parse_qs, urlsplit

from routes.static_files import CACHEABLE
from server import Request, Response
from swf import movie

PORTAL_COOKIE = "ZNSID"
GAME_COOKIE = "ZNGAME"
# The portal's "remember me": a lasting cookie naming the account's last session.
KEEP_COOKIE = "ZNKEEP"
KEEP_SECONDS = 30 * 24 * 3600

GREEN = (0x00, 0xC8, 0x53)
ORANGE = (0xFF, 0x6D, 0x00)


@dataclass(frozen=True)
class Game:
    id: int
    name: str
    type: int  # 1 Flash, 5 web
    width: int = 0  # Flash design size, pixels
    height: int = 0
    background: tuple[int, int, int] = (0, 0, 0)
    compressed: bool = False

    def movie(self) -> bytes:
        return movie(self.width, self.height, self.background, compressed=self.compressed)


GAMES = {game.id: game for game in (
    Game(1001, "星际前线", 5),
    Game(1002, "Web Game 'Two' & Co", 5),
    Game(2001, "泡泡龙", 1, 640, 480, (0x29, 0x62, 0xFF)),
    Game(2002, "Big Flash", 1, 800, 600, (0xD5, 0x00, 0xF9), compressed=True),
    Game(2003, "Small Flash", 1, 320, 240, (0xFF, 0xD6, 0x00)),
)}


@dataclass(frozen=True)
class Account:
    uid: int
    uname: str
    temp: int
    password: str


def _origin(request: Request) -> str:
    return f"http://{request.headers.get('Host', '127.0.0.1')}"


def game_url(request: Request, game: Game) -> str:
    if game.type == 1:
        return f"{_origin(request)}/games/swf/{game.id}.swf"
    return f"{_origin(request)}/games/web/{game.id}"


def game_info(request: Request, game: Game) -> dict[str, Any]:
    site = f"{_origin(request)}/servers/portal/minihome/GamePage.aspx?id={game.id}"
    return {
        "Id": game.id, "Name": game.name, "Type": game.type, "downtype": 0,
        "Hash": hashlib.md5(game.movie()).hexdigest() if game.type == 1 else "",
        "GameURL": game_url(request, game), "HomeURL": site, "PayURL": site + "&pay=1",
        "SupportURL": site + "&support=1", "BBSURL": site + "&bbs=1",
        "Info": f"{game.name}: info", "Tips": f"{game.name}: tips",
    }


def _int(request: Request, *names: str) -> int | None:
    for name in names:
        values = request.query.get(name)
        if values:
            text = values[-1]
            return int(text) if text.lstrip("-").isdigit() and len(text) < 19 else None
    return None


def _page(title: str, body: str, background: tuple[int, int, int] = (255, 255, 255)) -> Response:
    colour = "#%02x%02x%02x" % background
    text = (f'<!DOCTYPE html><html><head><meta charset="utf-8"><title>{html.escape(title)}</title>'
            f'<style>html,body{{margin:0;height:100%;background:{colour};overflow:hidden}}'
            f'div.act{{position:absolute;top:0;width:100px;height:100px}}</style></head>'
            f'<body>{body}</body></html>')
    return Response(200, text.encode("utf-8"), "text/html; charset=utf-8")


def report_script(page: str) -> str:
    """Tells /e2e/report what the page sees of the bridge: window.external's DoWebCall and qt."""
    return ("<script>(function(){var i=new Image();i.src='/e2e/report?page=" + page +
            "&external='+typeof (window.external&&window.external.DoWebCall)+'&qt='+typeof qt;})();</script>")


def _script(code: str) -> str:
    return ("<script>(function(){var ext=window.external;"
            "function call(id,p,p2){if(ext&&typeof ext.DoWebCall==='function')ext.DoWebCall(id,p,p2);}"
            f"{code}}})();</script>")


# The web game page's cacheable style sheet.
GAME_STYLE_PATH = "/games/res/game.css"
GAME_STYLE = b"p{font:14px sans-serif;margin:8px}\n"


class Games:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._sessions: dict[str, tuple[Account, str]] = {}  # token -> (account, cookie name)
        self._accounts: dict[int, Account] = {}
        self._remembered: Account | None = None
        # The login page knows these two from the start: a normal and a temporary account.
        for account in (Account(42, "tester", 0, "pw"), Account(43, "trial", 1, "trial")):
            self._accounts[account.uid] = account

    # Sessions.

    def _new_session(self, account: Account, cookie: str, path: str = "/") -> str:
        token = secrets.token_hex(16)
        with self._lock:
            self._sessions[token] = (account, cookie)
        return f"{cookie}={token}; Path={path}; HttpOnly"

    def account_of(self, headers: Message, cookie_names: tuple[str, ...] = (GAME_COOKIE, PORTAL_COOKIE)
                   ) -> tuple[Account, str, str] | None:
        """The account, cookie name and token of the first valid session cookie of the request."""
        jar = SimpleCookie()
        for value in headers.get_all("Cookie") or []:
            try:
                jar.load(value)
            except CookieError:
                continue
        with self._lock:
            for name in cookie_names:
                morsel = jar.get(name)
                if morsel is not None and morsel.value in self._sessions:
                    account, cookie = self._sessions[morsel.value]
                    if cookie == name:
                        return account, name, morsel.value
        return None

    def session_of(self, headers: Message) -> dict[str, Any] | None:
        """For the request log: whose session the request carries, without its token."""
        found = self.account_of(headers)
        return {"uid": found[0].uid, "cookie": found[1]} if found else None

    # API server.

    def game_info(self, request: Request) -> Response:
        from clientgames import GAMES as CLIENT_GAMES

        client = CLIENT_GAMES.get(_int(request, "id") or 0)
        if client is not None:
            site = f"{_origin(request)}/servers/portal/minihome/GamePage.aspx?id={client.id}"
            return Response.json({"Id": client.id, "Name": client.name, "Type": 2, "downtype": client.downtype,
                                  "Hash": client.hash, "GameURL": "", "HomeURL": site, "PayURL": site,
                                  "SupportURL": site, "BBSURL": site, "Info": client.name, "Tips": client.name})
        game = GAMES.get(_int(request, "id") or 0)
        if game is None:
            return Response(200, b"", "application/json; charset=utf-8")
        return Response.json(game_info(request, game))

    def game_tips(self, request: Request) -> Response:
        game = GAMES.get(_int(request, "id") or 0)
        if game is None:
            return Response(200, b"", "application/json; charset=utf-8")
        return Response.json({"Tips": f"{game.name}: tips", "Info": f"{game.name}: info"})

    def login_check(self, request: Request) -> Response:
        if None in (_int(request, "getac"), _int(request, "ChannelID"), _int(request, "ClientVer", "clientver")):
            return Response.error(400, "getac, ChannelID and ClientVer must be numbers")
        headers: dict[str, str] = {}
        found = self.account_of(request.headers, (PORTAL_COOKIE,))
        kept = self.account_of(request.headers, (KEEP_COOKIE,))
        if found is not None:
            account, token = found[0], found[2]
        else:
            with self._lock:
                # The lasting cookie of the login page names the account first.
                account = kept[0] if kept is not None else self._remembered
            if account is None:
                return _page("logincheck", "<p>not logged in</p>")
            cookie = self._new_session(account, PORTAL_COOKIE)
            token = cookie.split(";", 1)[0].split("=", 1)[1]
            headers["Set-Cookie"] = cookie
        result = {"token": token, "temp": account.temp, "uid": account.uid, "uname": account.uname}
        response = _page("logincheck", _script(f"call(101,{json.dumps(json.dumps(result))},'\"\"');"))
        response.headers.update(headers)
        return response

    def login_web_game(self, request: Request, params: dict[str, str]) -> Response:
        """LoginWebGame after its envelope was opened (routes/api.py)."""
        username, password, gameid = params.get("username", ""), params.get("password"), params.get("gameid", "")
        if not username.isdigit() or not gameid.isdigit() or password is None:
            return Response.error(400, "username (a user id), password and gameid are required")
        game = GAMES.get(int(gameid))
        if game is None:
            return Response.error(404, f"no game {gameid}")
        with self._lock:
            account = self._accounts.get(int(username))
        if account is None or not secrets.compare_digest(account.password.encode(), password.encode()):
            return Response.error(403, "wrong user or password")
        return self._redirect(game_url(request, game), self._new_session(account, GAME_COOKIE))

    # Portal web server.

    def goto_web_game(self, request: Request) -> Response:
        if "gourl" not in request.query:
            return self._login(request)
        gourl = (request.query.get("gourl") or [""])[-1]
        parts = urlsplit(gourl)
        if None in (_int(request, "gameid"), _int(request, "pageid"), _int(request, "relogin"),
                    _int(request, "clientver", "ClientVer")):
            return Response.error(400, "gameid, pageid, relogin and clientver must be numbers")
        if parts.scheme not in ("http", "https") or not parts.netloc:
            return Response.error(400, "gourl must be an http or https address")
        found = self.account_of(request.headers, (PORTAL_COOKIE,))
        cookie = self._new_session(found[0], GAME_COOKIE) if found else None
        return self._redirect(gourl, cookie)

    def _login(self, request: Request) -> Response:
        """The login page (GET) and its form (POST user, pass): the account's portal
        session and its lasting cookie, and a page that reports the login with 101."""
        if request.method != "POST":
            return _page("登录", '<form method="post" action="gotoWebGameCheckLogin.aspx">'
                               '<input id="user" name="user" autofocus><input id="pass" name="pass" type="password">'
                               '<button type="submit">登录</button></form>' + report_script("login"))
        form = parse_qs(request.body.decode("utf-8", "replace"), keep_blank_values=True)
        user, password = (form.get("user") or [""])[-1], (form.get("pass") or [""])[-1]
        with self._lock:
            account = next((a for a in self._accounts.values() if a.uname == user), None)
        if account is None or not secrets.compare_digest(account.password.encode(), password.encode()):
            return _page("登录失败", "<p>wrong user or password</p>")
        session = self._new_session(account, PORTAL_COOKIE)
        token = session.split(";", 1)[0].split("=", 1)[1]
        keep = self._new_session(account, KEEP_COOKIE) + f"; Max-Age={KEEP_SECONDS}"
        result = {"token": token, "temp": account.temp, "uid": account.uid, "uname": account.uname}
        response = _page("已登录", "<p>ok</p>" + _script(f"call(101,{json.dumps(json.dumps(result))},'\"\"');"))
        response.headers["Set-Cookie"] = [session, keep]
        return response

    # Game site.

    def logout(self, request: Request) -> Response:
        found = self.account_of(request.headers, (PORTAL_COOKIE,))
        if found is not None:
            with self._lock:
                self._sessions.pop(found[2], None)
        response = _page("logout", "<p>logged out</p>")
        response.headers["Set-Cookie"] = f"{PORTAL_COOKIE}=; Path=/; Max-Age=0"
        return response

    @staticmethod
    def _redirect(location: str, cookie: str | None) -> Response:
        response = Response(302, b"", "text/plain; charset=utf-8", {"Location": location})
        if cookie:
            response.headers["Set-Cookie"] = cookie
        return response

    # The games' site.

    def site(self, request: Request) -> Response:
        path = request.path
        if path.startswith("/games/swf/") and path.endswith(".swf"):
            name = path[len("/games/swf/"):-len(".swf")]
            game = GAMES.get(int(name)) if name.isdigit() else None
            if game is None or game.type != 1:
                return Response.error(404)
            return Response(200, game.movie(), "application/x-shockwave-flash")
        if path == GAME_STYLE_PATH:
            response = Response(200, GAME_STYLE, "text/css; charset=utf-8")
            response.headers["Cache-Control"] = CACHEABLE
            return response
        if path.startswith("/games/web/"):
            name = path[len("/games/web/"):]
            game = GAMES.get(int(name)) if name.isdigit() else None
            if game is None or game.type != 5:
                return Response.error(404)
            return self._web_game(request, game)
        return Response.error(404)

    def _web_game(self, request: Request, game: Game) -> Response:
        found = self.account_of(request.headers)
        origin = _origin(request)
        flash = GAMES[2001]
        actions = {
            "page": f"call(102,{json.dumps(json.dumps({'id': game.id, 'name': game.name, 'url': game_info(request, game)['HomeURL']}))},'\"\"');",
            "game": "call(103,{},'\"\"');".format(json.dumps(json.dumps({
                "info1": {"type": 1, "id": flash.id, "name": flash.name, "downtype": 0},
                "info2": {"hash": game_info(request, flash)["Hash"], "url": game_url(request, flash)}}))),
            "popup": f"window.open({json.dumps(origin + '/servers/portal/')});",
            "blocked": "window.open('http://blocked.example/ads/');",
        }
        code = ""
        if found is not None:
            account = found[0]
            result = {"token": found[2], "temp": account.temp, "uid": account.uid, "uname": account.uname}
            code += f"call(101,{json.dumps(json.dumps(result))},'\"\"');"
        for i, (name, action) in enumerate(actions.items()):
            code += (f"var b{i}=document.createElement('div');b{i}.className='act';b{i}.style.left='{i * 100}px';"
                     f"b{i}.onclick=function(){{{action}}};document.body.appendChild(b{i});")
        wanted = [name for name in (request.query.get("act") or [""])[-1].split(",") if name in actions]
        code += "".join(actions[name] for name in wanted)
        who = f"uid {found[0].uid}" if found else "guest"
        # A resource the web engine may cache: the cleanup's tests see it fetched again
        # after the game's cache was cleared and the game reloaded.
        style = f'<link rel="stylesheet" href="{GAME_STYLE_PATH}">'
        return _page(game.name, style + f"<p>{html.escape(game.name)} ({who})</p>" + _script(code),
                     GREEN if found else ORANGE)

    # Control.

    def control_account(self, request: Request) -> Response:
        try:
            posted = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            return Response.json({"ok": False, "error": f"body is not JSON: {error}"}, 400)
        if not isinstance(posted, dict) or "uid" not in posted:
            return Response.json({"ok": False, "error": "'uid' is required"}, 400)
        if posted["uid"] is None:
            with self._lock:
                self._remembered = None
            return Response.json({"ok": True})
        uid, uname = posted["uid"], posted.get("uname", "")
        temp, password = posted.get("temp", 0), posted.get("password", "")
        if (not isinstance(uid, int) or isinstance(uid, bool) or uid <= 9 or not isinstance(uname, str)
                or temp not in (0, 1) or not isinstance(password, str)):
            return Response.json({"ok": False, "error": "uid > 9, uname text, temp 0 or 1, password text"}, 400)
        account = Account(uid, uname, temp, password)
        with self._lock:
            self._accounts[uid] = account
            if posted.get("remember", True):
                self._remembered = account
        return Response.json({"ok": True})

    def control_sessions(self, request: Request) -> Response:
        with self._lock:
            return Response.json([{"uid": account.uid, "cookie": cookie} for account, cookie in self._sessions.values()])
