"""scripts/include-circles over tiny trees in a temporary folder."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "include-circles")

# Each case: files (path: the units it includes), the folders given, the exit code, the circles printed.
CASES = [
    ("no circle",
     {"a/One.h": [], "a/One.cpp": ["a/One.h", "a/Two.h"], "a/Two.h": [], "a/Three.h": ["a/One.h", "a/Two.h"]},
     ["a"], 0, []),
    ("a pair",
     {"a/One.h": ["a/Two.h"], "a/One.cpp": [], "a/Two.h": [], "a/Two.cpp": ["a/One.h"]},
     ["a"], 1, ["circle of 2 units: a/One a/Two"]),
    ("a longer circle across folders, found beside the including file",
     {"a/One.h": ["a/Two.h"], "a/Two.h": [], "a/Two.cpp": ["b/Three.h"], "b/Three.h": [], "b/Three.def": ["Four.h"],
      "b/Four.h": ["a/One.h"], "a/Alone.h": ["a/One.h"]},
     ["a", "b"], 1, ["circle of 4 units: a/One a/Two b/Four b/Three"]),
    ("two circles",
     {"a/One.h": ["a/Two.h"], "a/Two.h": ["a/One.h"], "a/Three.h": ["a/Four.h"], "a/Four.h": [],
      "a/Four.cpp": ["a/Three.h"]},
     ["a"], 1, ["circle of 2 units: a/Four a/Three", "circle of 2 units: a/One a/Two"]),
    ("a unit's own files include each other, a file includes itself",
     {"a/One.h": ["a/One.def"], "a/One.def": ["a/One.h"], "a/One.cpp": ["a/One.h"], "a/Self.h": ["a/Self.h"]},
     ["a"], 0, []),
    ("an include of a file outside the folder is not followed",
     {"a/One.h": ["b/Two.h"], "b/Two.h": ["a/One.h"]},
     ["a"], 0, []),
]


class IncludeCircles(unittest.TestCase):
    def run_on(self, files, folders):
        with tempfile.TemporaryDirectory() as root:
            for path, includes in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write("#pragma once\n" + "".join(f'#include "{i}"\n' for i in includes))
            return subprocess.run([SCRIPT, *folders], cwd=root, capture_output=True, text=True)

    def test_cases(self):
        for name, files, folders, code, printed in CASES:
            with self.subTest(name):
                run = self.run_on(files, folders)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertEqual([l for l in run.stdout.splitlines() if not l.startswith(" ")], printed)

    def test_the_includes_of_a_circle_are_named(self):
        run = self.run_on({"a/One.h": ["a/Two.h"], "a/Two.cpp": ["x.h", "a/One.h"], "a/Two.h": []}, ["a"])
        self.assertEqual(run.stdout.splitlines()[1:], ["  a/One.h:2 -> a/Two", "  a/Two.cpp:3 -> a/One"])

    def test_wrong_calls(self):
        for args in ([], ["no-such-folder"], ["--bad"]):
            with self.subTest(args):
                self.assertEqual(self.run_on({}, args).returncode, 2)
        self.assertIn("usage:", self.run_on({}, ["--help"]).stdout)


if __name__ == "__main__":
    unittest.main()
