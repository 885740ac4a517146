"""Writes PNG pictures of the main window into a folder: Zenlabox against the local portal,
in a throw-away home, on the display of the caller (scripts/screenshots runs it under Xvfb
with a window manager)."""
from __future__ import annotations

import json
import subprocess
import urllib.request
import sys
import time
from pathlib import Path
from typing import Any

from harness import Sandbox, wait_for
from pngshot import screen_rgb, window_png, write_png
from test_vantor_host import window_size
from xshot import close, window_origin, window_pixels


def main_window(pid: int) -> int:
    """The visible top-level window of the process (by _NET_WM_PID) with the largest area."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True).stdout.split()
    best, area = 0, 0
    for window in found:
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
        size = next((line.split(":")[1].strip() for line in geometry.splitlines() if "Geometry" in line), "0x0")
        width, height = (int(v) for v in size.split("x"))
        if width * height > area:
            best, area = int(window), width * height
    return best


def game(sandbox: Sandbox, game_id: int) -> dict[str, Any]:
    return next((g for g in sandbox.state().get("games", []) if g["gameId"] == game_id), {})


def click_tab(sandbox: Sandbox, page_id: int) -> None:
    tab = next(t for t in sandbox.state()["tabs"] if t["pageId"] == page_id)
    x, y, width, height = tab["rect"]
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"], check=True,
                   timeout=10)


def log_in(sandbox: Sandbox) -> None:
    """The portal knows this browser's user: the login check at start gives the program a
    session, and the web game's page then offers the Flash game."""
    request = urllib.request.Request(sandbox.portal.base + "_control/account", method="POST",
                                     data=json.dumps({"uid": 42, "uname": "tester", "temp": 0, "password": "pw",
                                                      "remember": True}).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10):
        pass


def game_tabs(sandbox: Sandbox, window: int, out: Path) -> None:
    """A web game in its tab, then a Flash game paused in its tab (its darkened picture)."""
    forward = sandbox.start("Zenlabox", "id:1001|type:5|name:星际前线|")
    forward.wait(15)
    wait_for(lambda: game(sandbox, 1001).get("state") == "ready", 60, "the web game")
    time.sleep(2)
    window_png(window, out / "main-window-web-game-tab.png")
    # The web game's page starts a Flash game (its second block along the top).
    left, top = window_origin(sandbox.state()["gameArea"])
    subprocess.run(["xdotool", "mousemove", str(left + 150), str(top + 50), "click", "1"], check=True, timeout=10)
    wait_for(lambda: game(sandbox, 2001).get("state") == "ready", 60, "the Flash game")
    # The player paints its movie a while after the host is ready.
    area = sandbox.state()["gameArea"]
    width, height = window_size(area)
    wait_for(lambda: close(window_pixels(area, [(width // 4, height // 2 + 40)])[0], (0x29, 0x62, 0xFF)), 60,
             "the movie painted")
    # The running Flash game's tab with the Flash bar, the pointer away from its hints.
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
    time.sleep(1)
    window_png(window, out / "main-window-flash-bar.png")
    click_tab(sandbox, 1001)
    wait_for(lambda: game(sandbox, 2001).get("paused"), 10, "the Flash game paused")
    click_tab(sandbox, 2001)
    time.sleep(1)
    window_png(window, out / "main-window-flash-paused.png")
    print(f"screenshots: {out / 'main-window-web-game-tab.png'}, {out / 'main-window-flash-bar.png'}, "
          f"{out / 'main-window-flash-paused.png'}")


def main() -> int:
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    sandbox = Sandbox()
    try:
        log_in(sandbox)
        process = sandbox.start("Zenlabox")
        wait_for(lambda: sandbox.state().get("mainWindowVisible"), 60, "the main window")
        window = wait_for(lambda: main_window(process.pid), 30, "the main window on the screen")
        wait_for(lambda: sandbox.state().get("pageLoaded") is not None, 60, "the game centre")
        time.sleep(1.5)
        window_png(window, out / "main-window-game-centre.png")
        print(f"screenshots: {out / 'main-window-game-centre.png'}")
        # The game bar's screenshot button and the balloon that tells where the picture went.
        x, y, width, height = wait_for(lambda: sandbox.state().get("controls", {}).get("fmWebBottom.btnPrint"), 30,
                                       "the screenshot button")
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"], check=True)
        wait_for(lambda: list((sandbox.home / "pictures").glob("*.png")), 10, "the screenshot")
        time.sleep(0.5)
        # The balloon reaches out of the window to the left: the screen around the window.
        left, top = window_origin(window)
        screen_width, screen_height, rgb = screen_rgb()
        box = (max(left - 240, 0), max(top - 20, 0), min(left + 720, screen_width), min(top + 480, screen_height))
        rows = [rgb[(y * screen_width + box[0]) * 3:(y * screen_width + box[2]) * 3] for y in range(box[1], box[3])]
        write_png(out / "main-window-screenshot-balloon.png", box[2] - box[0], box[3] - box[1], b"".join(rows))
        print(f"screenshots: {out / 'main-window-screenshot-balloon.png'}")
        game_tabs(sandbox, window, out)
        # The close box's question, as the program shows it over its window.
        x, y, width, height = sandbox.state()["controls"]["btnClose"]
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"], check=True,
                       timeout=10)
        wait_for(lambda: sandbox.state().get("dialog"), 15, "the close question")
        question = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^关闭确认$"],
                                                   capture_output=True, text=True, timeout=10).stdout.split(), 15,
                            "the close question on the screen")
        subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
        time.sleep(1)
        window_png(int(question[0]), out / "close-question.png")
        print(f"screenshots: {out / 'close-question.png'}")
    finally:
        sandbox.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
