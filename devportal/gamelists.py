"""The server's game lists: "WebGames.xml" (function GetGameList) and "RecommendList.xml"
(function getRecommendList).

Each list is first a model, the data as a client must read it, and then the XML the
portal serves for it. The XML also holds what a client must leave out or clean up (games
with ids of 0 or below, names with blanks around them, games nested below other
elements), so a test that compares a client's reading with the model checks those rules.
The parse functions here read a list as the client's rules say, written apart from the
client's code.
"""

from __future__ import annotations

import xml.etree.ElementTree as ElementTree
from typing import Any
from xml.sax.saxutils import quoteattr


def web_games_version(version: int) -> str:
    """The web game list's version is text; this one holds a blank, '&', '+', '#' and CJK,
    which only reach the server whole when the client encodes them."""
    return f"{version} a&b+c#版本"


def web_games_model(version: int) -> dict[str, Any]:
    games = []
    for g in range(1, 4):
        servers = [{"gameid": 100000 + g * 100 + s, "caption": f"双线{s}服 <新区> & {version}"} for s in range(1, g + 1)]
        if g == 3:
            servers.append({"gameid": 0, "caption": "server ids are not checked"})
        games.append({"id": 1000 + g, "caption": f"网页游戏{g} \"{version}\"", "servers": servers})
    return {"version": web_games_version(version), "games": games}


def web_games_xml(version: int) -> str:
    model = web_games_model(version)
    lines = ['<?xml version="1.0" encoding="utf-8"?>', f"<WebGames version={quoteattr(model['version'])}>"]
    # Skipped by a client: no id, id 0, a negative id.
    lines.append('  <Game caption="no id"><Server gameid="1" caption="x"/></Game>')
    for game in model["games"]:
        lines.append(f'  <Game id="{game["id"]}" caption={quoteattr(game["caption"])}>')
        lines += [f'    <Server gameid="{s["gameid"]}" caption={quoteattr(s["caption"])}/>' for s in game["servers"]]
        lines.append("  </Game>")
        if game["id"] == 1001:
            lines.append('  <Game id="0" caption="zero"/>\n  <Game id="-5" caption="negative"/>')
    lines.append("</WebGames>")
    return "\n".join(lines) + "\n"


def _int(text: str | None) -> int:
    try:
        return int((text or "").strip())
    except ValueError:
        return 0


def parse_web_games(data: bytes) -> dict[str, Any]:
    """A cached "WebGames.xml" as the client reads it, with its "updatetime" stamp."""
    root = ElementTree.fromstring(data)
    games = [{"id": _int(child.get("id")), "caption": child.get("caption", ""),
              "servers": [{"gameid": _int(s.get("gameid")), "caption": s.get("caption", "")} for s in child]}
             for child in root if _int(child.get("id")) > 0]
    return {"version": root.get("version", "0"), "games": games, "updatetime": root.get("updatetime")}


def recommend_model(version: int, limits: bool = True) -> dict[str, Any]:
    def server(gameid: int, caption: str, recommend: int, new: int) -> dict[str, Any]:
        return {"gameid": gameid, "caption": caption, "recommend": recommend, "FlagNewServer": new}

    games = [
        {"GameID": 201, "GameName": "Alpha", "FlagNewGame": 1, "FlagHot": 0, "LowerLimit": 100, "UpperLimit": 150,
         "servers": [server(20101, "双线1服 新区", 1, 1), server(20102, "电信2服", 0, 0)]},
        # Equal limits: always the lower one.
        {"GameID": 202, "GameName": f"Beta {version}", "FlagNewGame": 0, "FlagHot": 1, "LowerLimit": 100,
         "UpperLimit": 100, "servers": [server(20201, "网通一区", 1, 0)]},
        # The upper limit below the lower one.
        {"GameID": 203, "GameName": "Gamma & 伽马", "FlagNewGame": 0, "FlagHot": 0, "LowerLimit": 150,
         "UpperLimit": 100, "servers": []},
    ]
    model: dict[str, Any] = {"version": version, "ServerLowerLimit": 0, "ServerUpperLimit": 0, "games": games}
    if limits:
        model.update(ServerLowerLimit=1000, ServerUpperLimit=1050)
    return model


def recommend_xml(version: int, limits: bool = True) -> str:
    model = recommend_model(version, limits)
    root = f'<RecommendList version="{version}"'
    if limits:
        root += f' ServerUpperLimit="{model["ServerUpperLimit"]}" ServerLowerLimit="{model["ServerLowerLimit"]}"'
    lines = ['<?xml version="1.0" encoding="utf-8"?>', root + ">"]

    def game_xml(game: dict[str, Any], indent: str) -> list[str]:
        # Names and captions with blanks around them, which a client trims.
        out = [f'{indent}<Game GameID="{game["GameID"]}" GameName={quoteattr("  " + game["GameName"] + " ")} '
               f'FlagNewGame="{game["FlagNewGame"]}" FlagHot="{game["FlagHot"]}" '
               f'LowerLimit="{game["LowerLimit"]}" UpperLimit="{game["UpperLimit"]}">']
        for s in game["servers"]:
            out.append(f'{indent}  <Server gameid="{s["gameid"]}" caption={quoteattr(" " + s["caption"] + chr(9))} '
                       f'recommend="{s["recommend"]}" FlagNewServer="{s["FlagNewServer"]}"/>')
            if s["gameid"] == 20101:
                out.append(f'{indent}  <Server gameid="0" caption="dropped" recommend="1"/>')
        out.append(f"{indent}</Game>")
        return out

    alpha, beta, gamma = model["games"]
    lines += game_xml(alpha, "  ")
    lines.append('  <Game GameID="0" GameName="zero"/>')
    # Found at any depth below the root.
    lines += ['  <Group name="more">', "    <Sub>"] + game_xml(beta, "      ") + ["    </Sub>", "  </Group>"]
    lines.append('  <Game GameID="-7" GameName="negative"><Server gameid="7" caption="x" recommend="1"/></Game>')
    lines += game_xml(gamma, "  ")
    lines.append("</RecommendList>")
    return "\n".join(lines) + "\n"


def parse_recommend(data: bytes) -> dict[str, Any]:
    """A "RecommendList.xml" as the client reads it (without the drawn numbers)."""
    root = ElementTree.fromstring(data)
    games = []
    for node in root.iter("Game"):
        if node is root or _int(node.get("GameID")) <= 0:
            continue
        servers = [{"gameid": _int(s.get("gameid")), "caption": (s.get("caption") or "").strip(" \t\r\n"),
                    "recommend": 1 if _int(s.get("recommend")) else 0,
                    "FlagNewServer": 1 if _int(s.get("FlagNewServer")) else 0}
                   for s in node if _int(s.get("gameid")) > 0]
        games.append({"GameID": _int(node.get("GameID")), "GameName": (node.get("GameName") or "").strip(" \t\r\n"),
                      "FlagNewGame": 1 if _int(node.get("FlagNewGame")) else 0,
                      "FlagHot": 1 if _int(node.get("FlagHot")) else 0,
                      "LowerLimit": _int(node.get("LowerLimit")), "UpperLimit": _int(node.get("UpperLimit")),
                      "servers": servers})
    return {"version": _int(root.get("version")), "ServerLowerLimit": _int(root.get("ServerLowerLimit")),
            "ServerUpperLimit": _int(root.get("ServerUpperLimit")), "games": games}
