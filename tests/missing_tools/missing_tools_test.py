#!/usr/bin/python3
"""Tests that need a tool skip without it when run by hand and fail under CI=true.

Each case runs one test (a GoogleTest program's tests, a shell, Python or Node script) on a
machine made to lack the tool (PATH pointing at a folder that holds only what the script itself
needs, or no private keyring), once without CI and once with CI=true, and checks how it ends.

Usage: missing_tools_test.py SOURCE_DIR TESTS_DIR TALLYHAND_DEV [NODE]
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    source, tests, dev = (os.path.abspath(a) for a in sys.argv[1:4])
    node = sys.argv[4] if len(sys.argv) == 5 else None
    failures = []
    scratch = tempfile.mkdtemp(prefix="tallyhand-missing-tools-")
    try:
        # A PATH with only the programs the scripts run before they look for their tools.
        bare = os.path.join(scratch, "bin")
        os.mkdir(bare)
        for program in ("bash", "dirname", "env"):
            found = shutil.which(program)
            if found:
                os.symlink(found, os.path.join(bare, program))
        base = {k: v for k, v in os.environ.items() if k not in ("CI", "TALLYHAND_PRIVATE_KEYRING")}
        bare_env = dict(base, PATH=bare)

        # (what, command, environment, working folder, how a skip shows, how a CI failure shows)
        cases = [
            ("a GoogleTest test without b3sum",
             [os.path.join(tests, "third_party_tests"), "--gtest_filter=Blake3AgainstB3sum.*"], bare_env, None,
             "[  SKIPPED ]", "under CI=true a missing tool fails the test"),
            ("a GoogleTest test of the real keychain without the private keyring",
             [os.path.join(tests, "platform_tests"), "--gtest_filter=*KeychainContract*"], base, None,
             "[  SKIPPED ]", "under CI=true a missing tool fails the test"),
            ("the window's end-to-end run without xvfb-run",
             ["bash", os.path.join(source, "apps/desktop/tests/window_end_to_end.sh"), dev], bare_env, None,
             "skipped: xvfb-run is not installed", "under CI=true a missing tool fails the test"),
            ("the label's half-year without the private keyring",
             ["/usr/bin/python3", os.path.join(source, "tests/e2e/label_half_year.py"), dev,
              os.path.join(scratch, "e2e")], base, None,
             "skipped: needs the private keyring", "under CI=true a missing tool fails the test"),
        ]
        if node:
            ui = os.path.join(source, "apps/desktop/ui")
            cases.append(("the page's end-to-end tests without Chromium",
                          [node, "e2e/preview.test.mjs", os.path.join(scratch, "no-page")],
                          dict(bare_env, TALLYHAND_CHROMIUM=""), ui,
                          "skipped: chromium is not installed", "under CI=true a missing tool fails the test"))

        for what, command, env, cwd, skip_text, failure_text in cases:
            by_hand = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True, timeout=120)
            on_ci = subprocess.run(command, env=dict(env, CI="true"), cwd=cwd, capture_output=True, text=True,
                                   timeout=120)
            hand_output = by_hand.stdout + by_hand.stderr
            ci_output = on_ci.stdout + on_ci.stderr
            gtest = command[0].startswith(tests)
            hand_ok = (by_hand.returncode == 0 if gtest else by_hand.returncode == SKIP) and skip_text in hand_output
            ci_ok = on_ci.returncode not in (0, SKIP) and failure_text in ci_output
            if not hand_ok:
                failures.append(f"{what}, by hand: status {by_hand.returncode}\n{hand_output[-1500:]}")
            if not ci_ok:
                failures.append(f"{what}, under CI=true: status {on_ci.returncode}\n{ci_output[-1500:]}")
            print(f"{'ok  ' if hand_ok and ci_ok else 'FAIL'} {what}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
