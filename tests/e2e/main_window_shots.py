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
