"""The tab strip as a person uses it: the gallery's "tabMain" under a window manager, driven
with xdotool and read back pixel by pixel (tests/support/qt/TabGalleryPage.cpp)."""
from __future__ import annotations

import tempfile
import unittest
from pathlib import Path
from typing import Any, Optional

import test_skin_gallery as skin
from harness import wait_for

# The middle of the tab picture's columns (skin/TabItem.svg): normal, hot, selected and hot.
TAB_NORMAL = "#232833"
TAB_HOT = "#2e3440"
TAB_SELECTED_HOT = "#3a4252"
CLOSE_HOT = "#e5484d"


class TabStripTest(unittest.TestCase):
    def setUp(self) -> None:
        self._temp = tempfile.TemporaryDirectory(prefix="zenla-tabs-")
        self.gallery: Optional[skin.Gallery] = skin.Gallery(Path(self._temp.name))

    def tearDown(self) -> None:
        if self.gallery:
            self.gallery.stop()
        self._temp.cleanup()

    def tabs(self) -> dict[str, Any]:
        assert self.gallery
        return self.gallery.ask("tabs", "tabs")

    def probe(self, index: int) -> tuple[int, int]:
        """A point on a tab's body left of its caption."""
        rect = self.tabs()["tabs"][index]["rect"]
        return rect["x"] + 6, rect["y"] + rect["height"] // 2

    def wait_pixel(self, point: tuple[int, int], colour: str, what: str) -> None:
        assert self.gallery
        wait_for(lambda: self.gallery.pixel(*point) == colour, 10, what)

    def test_hover_shows_the_hot_column_and_the_hint_a_click_selects_and_the_close_button_removes(self) -> None:
        gallery = self.gallery
        assert gallery
        start = self.tabs()
        self.assertEqual(start["index"], 1)
        caption = start["tabs"][2]["caption"]
        point = self.probe(2)
        self.wait_pixel(point, TAB_NORMAL, "tab 2 in its normal column")

        skin.xdotool("mousemove", str(point[0]), str(point[1]))
        self.wait_pixel(point, TAB_HOT, "tab 2 in its hot column")
        # The hint waits 300 ms and then shows the caption of the tab under the mouse.
        hint = wait_for(lambda: (lambda h: h if h["visible"] else None)(gallery.ask("hint", "hint")), 10,
                        "the hint window")
        self.assertEqual(hint["text"], caption)

        skin.xdotool("click", "1")
        wait_for(lambda: self.tabs()["index"] == 2, 10, "tab 2 selected")
        self.wait_pixel(point, TAB_SELECTED_HOT, "tab 2 selected under the mouse")
        self.assertFalse(gallery.ask("hint", "hint")["visible"], "a press cancels the hint")

        close = self.tabs()["tabs"][2]["close"]
        centre = close["x"] + close["width"] // 2, close["y"] + close["height"] // 2
        skin.xdotool("mousemove", str(centre[0]), str(centre[1]))
        # Left of the cross in the button's middle: the hot column's red.
        self.wait_pixel((close["x"] + 2, centre[1]), CLOSE_HOT, "the close button's hot column")
        skin.xdotool("click", "1")
        closed = gallery.wait_event(lambda e: e["event"] == "tab-closed", 10, "the tab to close")
        self.assertEqual((closed["index"], closed["caption"]), (2, caption))
        after = self.tabs()
        self.assertEqual([t["caption"] for t in after["tabs"]],
                         [t["caption"] for t in start["tabs"] if t["caption"] != caption])
        self.assertEqual(after["index"], 2)  # the next tab took the closed one's place


if __name__ == "__main__":
    unittest.main()
