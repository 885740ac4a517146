"""The skin toolkit as a person sees it: the gallery's skinned dialog under a window manager,
driven with xdotool and read back pixel by pixel (tests/support/qt/SkinGallery.cpp)."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from typing import Any, Callable, Optional

from harness import BIN_DIR, wait_for
from pngshot import png_rows

BACKDROP = "#ff8000"
BORDER = "#3b4252"
CLOSE_HOT = "#e5484d"
CLOSE_PRESSED = "#c13b40"
FRAME_PICTURE = (40, 48)  # FormFrame.svg


def xdotool(*args: str) -> None:
    subprocess.run(["xdotool", *args], check=True)


def drag(start: tuple[int, int], end: tuple[int, int]) -> None:
    """A left-button drag in small steps, as a hand makes it."""
    xdotool("mousemove", str(start[0]), str(start[1]))
    time.sleep(0.2)
    xdotool("mousedown", "1")
    time.sleep(0.2)
    steps = 8
    for step in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * step // steps
        y = start[1] + (end[1] - start[1]) * step // steps
        xdotool("mousemove", str(x), str(y))
        time.sleep(0.05)
    time.sleep(0.2)
    xdotool("mouseup", "1")
    time.sleep(0.5)


class Gallery:
    def __init__(self, folder: Path, *args: str) -> None:
        self.log_file = folder / f"gallery-{time.monotonic_ns()}.jsonl"
        env = dict(os.environ, QT_SCALE_FACTOR="1")
        self.process = subprocess.Popen([str(BIN_DIR / "skin_gallery"), "--log", str(self.log_file), *args],
                                        env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.ready = self.wait_event(lambda e: e["event"] == "ready", 30, "the gallery")

    def events(self) -> list[dict[str, Any]]:
        if not self.log_file.exists():
            return []
        return [json.loads(line) for line in self.log_file.read_text(encoding="utf-8").splitlines() if line.strip()]

    def wait_event(self, predicate: Callable[[dict[str, Any]], bool], timeout: float = 15,
                   what: str = "an event") -> dict[str, Any]:
        return wait_for(lambda: next((e for e in self.events() if predicate(e)), None), timeout, what)

    def ask(self, command: str, event: str) -> dict[str, Any]:
        count = len([e for e in self.events() if e["event"] == event])
        assert self.process.stdin is not None
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()
        return wait_for(lambda: ([e for e in self.events() if e["event"] == event][count:] or [None])[0], 15,
                        f"'{event}' after '{command}'")

    def send(self, command: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()

    def dialog(self) -> dict[str, int]:
        return self.ask("geometry", "geometry")["dialog"]

    def pixel(self, x: int, y: int) -> str:
        return self.ask(f"pixel {x} {y}", "pixel")["rgb"]

    def closed(self) -> bool:
        return any(e["event"] == "closed" for e in self.events())

    def stop(self) -> None:
        if self.process.poll() is None:
            self.send("quit")
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class SkinGalleryTest(unittest.TestCase):
    def setUp(self) -> None:
        self._temp = tempfile.TemporaryDirectory(prefix="zenla-skin-")
        self.folder = Path(self._temp.name)
        self.gallery: Optional[Gallery] = None

    def tearDown(self) -> None:
        if self.gallery:
            self.gallery.stop()
        self._temp.cleanup()

    def start(self, *args: str, whole: bool = False) -> Gallery:
        self.gallery = Gallery(self.folder, *args) if whole else Gallery(self.folder, "--no-gallery", *args)
        wait_for(lambda: self.gallery.pixel(280, 115) != BACKDROP, 10, "the dialog on screen")
        return self.gallery

    def assert_frame_on_screen(self, gallery: Gallery) -> None:
        d = gallery.dialog()
        right, bottom = d["x"] + d["width"] - 1, d["y"] + d["height"] - 1
        for corner in [(d["x"], d["y"]), (right, d["y"]), (d["x"], bottom), (right, bottom)]:
            self.assertEqual(gallery.pixel(*corner), BACKDROP, f"corner {corner} of {d}")
        middle = d["x"] + d["width"] // 2
        self.assertEqual(gallery.pixel(middle, d["y"]), BORDER)
        self.assertEqual(gallery.pixel(middle, bottom), BORDER)
        self.assertEqual(gallery.pixel(d["x"], d["y"] + d["height"] // 2), BORDER)
        self.assertEqual(gallery.pixel(d["x"] - 1, d["y"] + d["height"] // 2), BACKDROP)

    def test_corners_show_the_backdrop_before_and_after_a_resize(self) -> None:
        gallery = self.start()
        self.assertEqual(gallery.dialog(), {"x": 100, "y": 100, "width": 360, "height": 220})
        self.assert_frame_on_screen(gallery)
        # 4 pixels in from the corner: inside the 5-pixel border, inside the rounded corner.
        drag((100 + 355, 100 + 215), (100 + 355 + 60, 100 + 215 + 40))
        self.assertEqual(gallery.dialog(), {"x": 100, "y": 100, "width": 420, "height": 260})
        self.assert_frame_on_screen(gallery)

    def test_drag_on_client_area_or_caption_moves_by_the_drag_distance(self) -> None:
        gallery = self.start()
        drag((100 + 150, 100 + 205), (100 + 150 + 70, 100 + 205 + 50))
        self.assertEqual(gallery.dialog(), {"x": 170, "y": 150, "width": 360, "height": 220})
        drag((170 + 150, 150 + 15), (170 + 150 - 40, 150 + 15 + 30))
        self.assertEqual(gallery.dialog(), {"x": 130, "y": 180, "width": 360, "height": 220})

    def test_resize_never_goes_below_the_frame_picture(self) -> None:
        gallery = self.start()
        drag((100 + 355, 100 + 215), (100 + 10, 100 + 10))
        d = gallery.dialog()
        self.assertEqual((d["x"], d["y"]), (100, 100))
        self.assertGreaterEqual(d["width"], FRAME_PICTURE[0])
        self.assertGreaterEqual(d["height"], FRAME_PICTURE[1])
        self.assertLess(d["width"], 360)

    def test_maximised_it_neither_moves_nor_sizes(self) -> None:
        gallery = self.start()
        gallery.send("maximize")
        wait_for(lambda: gallery.ask("geometry", "geometry")["maximized"], 10, "maximised")
        time.sleep(0.5)
        before = gallery.dialog()
        drag((before["x"] + 300, before["y"] + 300), (before["x"] + 200, before["y"] + 250))
        drag((before["x"] + before["width"] - 4, before["y"] + before["height"] - 4),
             (before["x"] + before["width"] - 100, before["y"] + before["height"] - 100))
        self.assertEqual(gallery.dialog(), before)

    def test_close_button_shows_hot_and_pressed_and_its_release_closes(self) -> None:
        gallery = self.start()
        # The close button: 28 x 24, at the top right inside the 8-pixel padding, centred in
        # the 31-pixel caption band; its left edge is the glyph-free part of the column.
        x, y = 100 + 360 - 8 - 28 + 3, 100 + 3 + 12
        xdotool("mousemove", str(x), str(y))
        wait_for(lambda: gallery.pixel(x, y) == CLOSE_HOT, 5, "the hot column")
        xdotool("mousedown", "1")
        wait_for(lambda: gallery.pixel(x, y) == CLOSE_PRESSED, 5, "the pressed column")
        self.assertFalse(gallery.closed())
        xdotool("mouseup", "1")
        gallery.wait_event(lambda e: e["event"] == "closed", 5, "the dialog to close")

    def activate(self) -> None:
        xdotool("search", "--sync", "--name", "Zenla游戏盒", "windowactivate", "--sync")
        time.sleep(0.3)

    def test_escape_closes_the_dialog_but_not_without_close_button(self) -> None:
        gallery = self.start()
        gallery.send("show-close 0")
        self.activate()
        xdotool("key", "Escape")
        time.sleep(1)
        self.assertFalse(gallery.closed())
        gallery.send("show-close 1")
        self.activate()
        xdotool("key", "Escape")
        gallery.wait_event(lambda e: e["event"] == "closed", 5, "the dialog to close")

    def test_hide_puts_a_control_out_of_sight_and_positions_are_exact(self) -> None:
        package = self.folder / "SkinRes"
        shutil.copytree(BIN_DIR / "SkinRes", package)
        definition = package / "SkinResDef.xml"
        sample = ('<dlgSample><chkRemember Hide="1"/>'
                  '<btnOk Position="30,150,100,30"/><lblLink Position="200,80,120,22"/></dlgSample>')
        text = definition.read_text(encoding="utf-8")
        # The package's own windows may already have entries under <Zenla>.
        changed = text.replace("<Zenla/>", f"<Zenla>{sample}</Zenla>") if "<Zenla/>" in text \
            else text.replace("<Zenla>", f"<Zenla>{sample}", 1)
        self.assertNotEqual(changed, text)
        definition.write_text(changed, encoding="utf-8")
        gallery = self.start("--skin", str(package))
        controls = gallery.ask("controls", "controls")["controls"]
        self.assertEqual(controls["chkRemember"], {"x": -1, "y": -1, "width": 0, "height": 0})
        self.assertEqual(controls["btnOk"], {"x": 30, "y": 150, "width": 100, "height": 30})
        self.assertEqual(controls["lblLink"], {"x": 200, "y": 80, "width": 120, "height": 22})

    def test_caption_renders_in_the_cjk_font_and_no_entry_is_missing(self) -> None:
        gallery = self.start(whole=True)
        font = gallery.ask("font", "font")
        self.assertEqual(font["family"], "Noto Sans CJK SC")
        self.assertEqual(font["pixelSize"], 12)
        self.assertTrue(font["allInFont"])
        self.assertEqual(gallery.ask("missing", "missing")["entries"], [])


def png_colours(path: Path, limit: int = 2) -> int:
    """How many distinct pixels (up to limit) a PNG holds, decoded here independently of Qt."""
    _, _, channels, rows = png_rows(path)
    seen: set[bytes] = set()
    for line in rows:
        for x in range(0, len(line), channels):
            seen.add(bytes(line[x:x + channels]))
            if len(seen) >= limit:
                return len(seen)
    return len(seen)


class ScreenshotsTest(unittest.TestCase):
    def test_writes_a_non_blank_png_for_each_control_and_state(self) -> None:
        with tempfile.TemporaryDirectory(prefix="zenla-shots-") as folder:
            log = Path(folder) / "events.jsonl"
            subprocess.run([str(BIN_DIR / "skin_gallery"), "--screenshots", folder, "--log", str(log)],
                           env=dict(os.environ, QT_SCALE_FACTOR="1"), check=True, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            events = [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]
            names = next(e for e in events if e["event"] == "screenshots")["names"]
            for expected in ["button-normal", "button-hot", "button-pressed", "button-disabled", "label-link-hot",
                             "checkbox-checked", "radio-checked", "edit-focused", "panel", "image", "popupmenu",
                             "hintwindow", "dialog", "dialog-close-hot", "dialog-close-pressed", "gallery"]:
                self.assertIn(expected, names)
            index = (Path(folder) / "index.html").read_text(encoding="utf-8")
            for name in names:
                self.assertIn(f'src="{name}.png"', index)
                self.assertGreaterEqual(png_colours(Path(folder) / f"{name}.png"), 2, name)


if __name__ == "__main__":
    unittest.main()
