"""The message rules of scripts/commit-messages, on messages given on standard input."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "commit-messages")

WHY = "\n\nThe reason for the change.\n"
# Each case: the message, whether it passes.
CASES = [
    ("Tray: the notice page on the tray's own form" + WHY, True),
    ("SHA1, BigIntRsa tests: vector schedule on 64-bit builds only" + WHY, True),
    ("End-to-end tests: attacks on the tray link" + WHY, True),
    ("Demo POS: the status line follows the transaction" + WHY, True),
    ("CRC-32: one table for every length" + WHY, True),
    ("README: the trees, one a line\n\nWhy, over\ntwo lines.", True),
    ("A: " + "x" * 69 + WHY, True),                       # 72 characters
    ("A: " + "x" * 70 + WHY, False),                      # 73
    ("Tray the notice page without an area" + WHY, False),
    ("Tray:the notice page" + WHY, False),
    ("Tray:  the notice page" + WHY, False),
    (": the notice page" + WHY, False),
    (" Tray: the notice page" + WHY, False),
    ("Tray: " + WHY, False),
    ("Tray (forms): the notice page" + WHY, False),
    ("Tray: the notice page\n", False),                   # no body
    ("Tray: the notice page\n\n\n", False),
    ("Tray: the notice page\nThe reason, with no blank line.\n", False),
    ("", False),
]


class CommitMessages(unittest.TestCase):
    def test_cases(self):
        for message, passes in CASES:
            with self.subTest(message):
                run = subprocess.run([SCRIPT, "--stdin"], input=message, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0 if passes else 1, run.stderr)
                self.assertEqual(run.stderr == "", passes)

    def test_a_checkout_without_the_base(self):
        with tempfile.TemporaryDirectory() as folder:
            env = dict(os.environ, GIT_CEILING_DIRECTORIES=os.path.dirname(folder))
            env.pop("CI", None)
            run = lambda **more: subprocess.run([SCRIPT], cwd=folder, env=dict(env, **more),
                                                capture_output=True, text=True)
            self.assertEqual(run().returncode, 0)                     # no git history
            self.assertIn("not a git checkout", run().stdout)
            subprocess.run(["git", "init", "-q"], cwd=folder, env=env, check=True)

            def commit(message, date):
                subprocess.run(["git", "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q",
                                "--allow-empty", "-m", message], cwd=folder, check=True,
                               env=dict(env, GIT_COMMITTER_DATE=date, GIT_AUTHOR_DATE=date))

            # A shallow clone, say: the commits made before the base are not checked, those after it are.
            commit("wrong, and older than the base", "1700000000 +0000")
            self.assertEqual(run().returncode, 0, run().stderr)
            self.assertIn("is missing", run().stdout)
            commit("Tray: a right one after the base" + WHY, "1900000000 +0000")
            self.assertEqual(run(CI="true").returncode, 0, run().stderr)
            commit("wrong, and after the base", "1900000001 +0000")
            self.assertEqual(run(CI="true").returncode, 1)
            self.assertIn("wrong, and after the base", run().stderr)

if __name__ == "__main__":
    unittest.main()
