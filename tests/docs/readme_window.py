#!/usr/bin/python3
"""Runs the README's command that starts the window on a virtual display and takes a screenshot.

Usage: readme_window.py SOURCE_DIR BUILD_DIR

The README's ```sh block that calls xvfb-run runs as it stands, behind scripts/with-keyring (as
the README advises, so that the program starts in a throwaway home), from a folder that looks like
the checkout (every entry of SOURCE_DIR, `build` standing for BUILD_DIR), with TMPDIR a folder of
its own. The screenshot must be a PNG of the window's size in TMPDIR, and nothing may be left in
the checkout. Without xvfb-run or ImageMagick's import the test skips (status 77), or fails under
CI=true.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def main(argv):
    source, build = (os.path.abspath(a) for a in argv[1:3])
    missing = [tool for tool in ("xvfb-run", "import") if shutil.which(tool) is None]
    if missing:
        print(f"missing: {' '.join(missing)}", file=sys.stderr)
        return 1 if os.environ.get("CI") == "true" else SKIP
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    blocks = [b for b in re.findall(r"```sh\n(.*?)```", readme, re.S) if "xvfb-run" in b]
    if len(blocks) != 1:
        print(f"FAIL the README has {len(blocks)} blocks that call xvfb-run, not one")
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        view = os.path.join(scratch, "checkout")
        os.makedirs(view)
        for name in os.listdir(source):
            if name not in ("build", ".git"):
                os.symlink(os.path.join(source, name), os.path.join(view, name))
        os.symlink(build, os.path.join(view, "build"))
        temporary = os.path.join(scratch, "tmp")
        os.makedirs(temporary)
        before = set(os.listdir(source))
        env = dict(os.environ, TMPDIR=temporary)
        done = subprocess.run([os.path.join(view, "scripts/with-keyring"), "bash", "-c", blocks[0]], cwd=view,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        shot = os.path.join(temporary, "tallyhand.png")
        left = (set(os.listdir(view)) - before - {"build"}) | (set(os.listdir(source)) - before)
        if not os.path.isfile(shot):
            print(f"FAIL no screenshot in the temporary folder; the command printed:\n{done.stdout.decode(errors='replace')}")
            return 1
        size = subprocess.run(["identify", "-format", "%m %w %h", shot], stdout=subprocess.PIPE, timeout=30)
        if size.stdout.decode().split() != ["PNG", "1400", "900"]:
            print(f"FAIL the screenshot is {size.stdout.decode()!r}, not a PNG of 1400 by 900")
            return 1
        if left:
            print(f"FAIL the command left {sorted(left)} in the checkout")
            return 1
    print("ok   the README's window command: a 1400×900 screenshot in the temporary folder, nothing in the checkout")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
