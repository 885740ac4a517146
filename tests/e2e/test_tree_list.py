"""The tree list as a person uses it: the gallery's list page under a window manager, driven
with xdotool and read back from the screen (tests/support/qt/TreeGalleryPage.cpp)."""
from __future__ import annotations

import tempfile
import time
import unittest
from pathlib import Path
from typing import Any, Optional

from harness import wait_for
from test_skin_gallery import BACKDROP, Gallery, drag, xdotool

THUMB = "#4c566a"  # ScrollThumb.svg, normal column
WHEEL_NOTCH = 3 * 16  # three lines of 16 pixels


class TreeListTest(unittest.TestCase):
    def setUp(self) -> None:
        self._temp = tempfile.TemporaryDirectory(prefix="zenla-tree-")
        self.gallery: Optional[Gallery] = None
        self.gallery = Gallery(Path(self._temp.name), "--no-gallery", "--tree-page")
        tree = self.tree()
        middle = (tree["list"]["x"] + 150, tree["list"]["y"] + 5)
        wait_for(lambda: self.gallery.pixel(*middle) != BACKDROP, 10, "the list page on screen")
        # Out of the way, so that no row is hot before a test moves there.
        xdotool("mousemove", "5", "790")
        time.sleep(0.3)

    def tearDown(self) -> None:
        if self.gallery:
            self.gallery.stop()
        self._temp.cleanup()

    def tree(self) -> dict[str, Any]:
        assert self.gallery
        return self.gallery.ask("tree", "tree")

    def hint(self) -> dict[str, Any]:
        assert self.gallery
        return self.gallery.ask("tree-hint", "tree-hint")

    @staticmethod
    def centre(rect: dict[str, int]) -> tuple[int, int]:
        return rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2

    def test_every_common_entry_the_lists_ask_for_is_in_the_package(self) -> None:
        assert self.gallery
        self.assertEqual(self.gallery.ask("missing", "missing")["entries"], [])

    def test_hovering_a_row_shows_its_text_as_hint_after_the_pause(self) -> None:
        row = self.tree()["rows"][1]
        x, y = self.centre(row["rect"])
        xdotool("mousemove", str(x), str(y))
        xdotool("mousemove", str(x + 2), str(y))
        wait_for(lambda: self.tree()["hot"] == row["text"], 5, "the row to turn hot")
        shown = wait_for(lambda: (lambda h: h if h["visible"] else None)(self.hint()), 5, "the hint window")
        self.assertEqual(shown["text"], row["text"])
        # Another row: the hint follows it.
        other = self.tree()["rows"][3]
        ox, oy = self.centre(other["rect"])
        xdotool("mousemove", str(ox), str(oy))
        xdotool("mousemove", str(ox + 2), str(oy))
        wait_for(lambda: (lambda h: h["visible"] and h["text"] == other["text"])(self.hint()), 5,
                 "the hint of the other row")

    def test_the_wheel_over_the_list_moves_the_external_bars_thumb(self) -> None:
        assert self.gallery
        before = self.tree()
        self.assertEqual(before["scrollY"], 0)
        x, y = self.centre(before["list"])
        xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)
        xdotool("click", "5")  # one notch down
        after = wait_for(lambda: (lambda t: t if t["scrollY"] else None)(self.tree()), 5, "the list to scroll")
        self.assertEqual(after["scrollY"], WHEEL_NOTCH)
        self.assertEqual(after["barPosition"], WHEEL_NOTCH)
        self.assertGreater(after["thumb"]["y"], before["thumb"]["y"])
        tx, ty = self.centre(after["thumb"])
        wait_for(lambda: self.gallery.pixel(tx, ty) == THUMB, 5, "the thumb drawn where it moved")
        bx, by = self.centre(before["thumb"])
        if by < after["thumb"]["y"]:
            self.assertNotEqual(self.gallery.pixel(bx, by), THUMB)
        xdotool("click", "4")  # and back up
        wait_for(lambda: self.tree()["scrollY"] == 0, 5, "the list back at the top")

    def test_dragging_the_thumb_scrolls_the_rows(self) -> None:
        before = self.tree()
        start = self.centre(before["thumb"])
        drag(start, (start[0], start[1] + 60))
        after = self.tree()
        self.assertGreater(after["scrollY"], 0)
        self.assertEqual(after["barPosition"], after["scrollY"])
        self.assertNotEqual(after["rows"][0]["text"], before["rows"][0]["text"])
        # The first row shown is the one that lies at the scroll position.
        top = after["list"]["y"]
        first = after["rows"][0]["rect"]
        self.assertLessEqual(first["y"], top)
        self.assertGreater(first["y"] + first["height"], top)


if __name__ == "__main__":
    unittest.main()
