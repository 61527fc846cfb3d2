#!/usr/bin/env python3
"""scripts/check-layers against includes planted in a copy of src/ (never in the tree itself)."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
CHECK = ROOT / "scripts" / "check-layers"


class PlantedIncludes(unittest.TestCase):
    def setUp(self):
        self.copy = pathlib.Path(tempfile.mkdtemp(prefix="check-layers-"))
        self.addCleanup(shutil.rmtree, self.copy)
        shutil.copytree(ROOT / "src", self.copy / "src")

    def check(self):
        run = subprocess.run([sys.executable, str(CHECK), str(self.copy)], capture_output=True, text=True,
                             timeout=60)
        return run.returncode, run.stdout

    def test_the_untouched_copy_passes(self):
        code, out = self.check()
        self.assertEqual(code, 0, out)

    def test_each_planted_upward_include_fails(self):
        cases = [
            # (file planted or appended to, its text)
            ("core/Msg.h", "#include <ui/MainWindow.h>\n"),
            ("core/Msg.h", "#  include<ui/MainWindow.h>\n"),
            ("core/extra/Helper.h", '#include "ui/MainWindow.h"\n'),
            ("core/extra/deeper/Helper.cpp", "#include <scheduler/Scheduler.h>\n"),
            ("mail/extra/Helper.h", '#include "web/WebInterface.h"\n'),
        ]
        for relative, text in cases:
            with self.subTest(relative=relative, text=text):
                path = self.copy / "src" / relative
                path.parent.mkdir(parents=True, exist_ok=True)
                original = path.read_text() if path.exists() else None
                path.write_text((original or "") + text)
                code, out = self.check()
                self.assertEqual(code, 1, out)
                self.assertIn(f"src/{relative}:", out)
                self.assertIn("which is above or beside it", out)
                if original is None:
                    path.unlink()
                else:
                    path.write_text(original)

    def test_system_headers_in_angle_brackets_are_not_layers(self):
        path = self.copy / "src" / "core" / "extra" / "Helper.h"
        path.parent.mkdir(parents=True)
        path.write_text("#include <QString>\n#include <sys/stat.h>\n#include <core/Msg.h>\n")
        code, out = self.check()
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
