"""Writes PNG pictures of the main window into a folder: Zenlabox against the local portal,
in a throw-away home, on the display of the caller (scripts/screenshots runs it under Xvfb
with a window manager)."""
from __future__ import annotations

import subprocess
import sys
import time
from pathlib import Path

from harness import Sandbox, wait_for
from pngshot import window_png
from xshot import window_origin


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


def flash_bar(sandbox: Sandbox, window: int, png: Path) -> None:
    """A Flash game's tab with its bar: a web game asks for the Flash game from its page (the
    second block along its top)."""
    assert sandbox.start("Zenlabox", "id:1001|type:5|name:星际前线|").wait(15) == 0
    wait_for(lambda: any(g["gameId"] == 1001 and g["state"] == "ready" for g in sandbox.state().get("games", [])),
             60, "the web game")
    left, top = window_origin(wait_for(lambda: sandbox.state().get("gameArea"), 10, "the game area"))
    time.sleep(5)  # the game's page loads
    subprocess.run(["xdotool", "mousemove", str(left + 150), str(top + 50)], check=True, timeout=10)
    time.sleep(0.2)
    subprocess.run(["xdotool", "click", "1"], check=True, timeout=10)
    wait_for(lambda: (sandbox.state().get("gameBar") or {}).get("name") == "fmFlashBottom", 60, "the Flash bar")
    wait_for(lambda: "scale mode" in sandbox.log_text(), 30, "the movie placed")
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True, timeout=10)
    time.sleep(2)
    window_png(window, png)


def main() -> int:
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    sandbox = Sandbox()
    try:
        process = sandbox.start("Zenlabox")
        wait_for(lambda: sandbox.state().get("mainWindowVisible"), 60, "the main window")
        window = wait_for(lambda: main_window(process.pid), 30, "the main window on the screen")
        wait_for(lambda: sandbox.state().get("pageLoaded") is not None, 60, "the game centre")
        time.sleep(1.5)
        window_png(window, out / "main-window-game-centre.png")
        print(f"screenshots: {out / 'main-window-game-centre.png'}")
        flash_bar(sandbox, window, out / "main-window-flash-bar.png")
        print(f"screenshots: {out / 'main-window-flash-bar.png'}")
    finally:
        sandbox.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
