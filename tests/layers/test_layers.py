"""The layer order is kept: scripts/check-layers refuses an include that points up the
order, and configuring refuses a link that does."""

import pathlib
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-layers"


def run_check(root):
    return subprocess.run(["python3", str(CHECK), str(root)], capture_output=True, text=True)


class TempTree(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="zenla-layers-"))
        self.addCleanup(shutil.rmtree, self.root)
        (self.root / "cmake").mkdir()
        shutil.copy(ROOT / "cmake" / "ZenlaTarget.cmake", self.root / "cmake")

    def write(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


class IncludeCheck(TempTree):
    # (file, included header, refused)
    CASES = [
        ("src/data/Planted.cpp", "ui/frmMain.h", True),
        ("src/download/Planted.h", "services/ServerApi.h", True),
        ("src/hosting/Planted.cpp", "qtsys/QtEnvironment.h", False),
        ("src/services/Planted.cpp", "download/HttpTransfer.h", False),
        ("src/ui/sub/Planted.cpp", "app/GlobalManager.h", True),
        ("src/app/Planted.cpp", "vantor/HostConfig.h", True),
        ("src/vantor/Planted.cpp", "tessik/Cleanup.h", True),
        ("src/vantor/Planted.cpp", "hosting/HostRecords.h", False),
        ("src/data/Planted.cpp", "data/QbDatabase.h", False),
        ("tests/data/PlantedTest.cpp", "ui/frmMain.h", True),
        ("tests/data/PlantedTest.cpp", "support/TempFolder.h", False),
    ]

    def test_planted_includes(self):
        for path, header, refused in self.CASES:
            with self.subTest(path=path, header=header):
                self.setUp()
                self.write(path, f'#include <vector>\n\n#include "{header}"\n')
                result = run_check(self.root)
                self.assertEqual(result.returncode, 1 if refused else 0, result.stdout + result.stderr)
                if refused:
                    self.assertIn(f"{path}:3:", result.stdout)

    def test_folder_outside_the_order_is_refused(self):
        self.write("src/gadgets/Gadget.cpp", '#include "common/QbLog.h"\n')
        result = run_check(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/gadgets", result.stdout)

    def test_this_tree_keeps_the_order(self):
        result = run_check(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


@unittest.skipUnless(shutil.which("cmake"), "needs cmake")
class LinkCheck(TempTree):
    def configure(self, data_links):
        self.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\n"
                   "project(Planted LANGUAGES CXX)\n"
                   "include(cmake/ZenlaTarget.cmake)\n"
                   "add_subdirectory(src/data)\nadd_subdirectory(src/ui)\n"
                   "zenla_check_layer_links()\n")
        self.write("src/data/CMakeLists.txt", "add_library(zenla_data STATIC Data.cpp)\n"
                   "zenla_target_options(zenla_data)\n"
                   f"target_link_libraries(zenla_data PUBLIC {data_links})\n")
        self.write("src/data/Data.cpp", "int Data() { return 1; }\n")
        self.write("src/ui/CMakeLists.txt", "add_library(zenla_ui STATIC Ui.cpp)\n"
                   "zenla_target_options(zenla_ui)\n"
                   "target_link_libraries(zenla_ui PRIVATE zenla_data)\n")
        self.write("src/ui/Ui.cpp", "int Ui() { return 2; }\n")
        return subprocess.run(["cmake", "-S", str(self.root), "-B", str(self.root / "build")],
                              capture_output=True, text=True)

    def test_link_up_the_order_is_refused(self):
        result = self.configure("zenla_ui")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("zenla_data (data) links zenla_ui (ui)", result.stderr)

    def test_link_down_the_order_configures(self):
        result = self.configure("")
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
