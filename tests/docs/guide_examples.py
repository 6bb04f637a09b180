#!/usr/bin/python3
"""Runs every worked example of the development guide and compares its output with the guide's.

Usage: guide_examples.py [--show] [--guide FILE] SOURCE_DIR BUILD_DIR SCRATCH_DIR [LINE ...]

Each ```sh block of tools/dev/README.md (or of FILE, a path under SOURCE_DIR) is one example, run on its own, in the order of the
guide: either a script that starts with the line  scripts/with-keyring bash <<'EOF'  and ends
with the line  EOF  (its lines between run in a fresh home folder with a private keyring), or
plain commands run as they stand. They run from a folder that looks like the checkout (every
entry of SOURCE_DIR, with `build` standing for BUILD_DIR), so the guide's relative paths hold.
Given LINE numbers, only the blocks that start on those lines of the guide run; --show prints
each block's whole output, also when it matches.

What the guide shows of the output is written in the block's comments:
  cmd  # TEXT          TEXT is one line of output
  #   TEXT             (hash and three spaces) one line of output
  #    TEXT            (four spaces or more) the line above goes on: TEXT is joined to it
  # TEXT               (hash and one space) a remark, not output
The whole standard output of the block must be these lines, in order, where "…" stands for any
text within a line (a line that is "…" alone: any number of lines), "<N hex>" for N lower-case
hex digits (an id that differs from run to run), "<seconds>" for a Unix time, "<ms>" for one in
milliseconds, and "<number>" for an integer.

The keyring, jq and the tools the examples call are needed: missing, the test skips (status
77), or fails under CI=true. The checkout's view lies in SCRATCH_DIR; each example's home folder
lies in a new folder of the system's temporary folder, as when a developer pastes it (the
keyring's socket path must stay short).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
KEYRING_OPEN = "scripts/with-keyring bash <<'EOF'"
KEYRING_CLOSE = "EOF"
TOOLS = ["bash", "dbus-run-session", "gnome-keyring-daemon", "jq", "pdfdetach", "qpdf", "pdffonts",
         "zipinfo", "b3sum", "sed", "cmp", "openssl"]
TIMEOUT_SECONDS = 240
KEYRING_TRIES = 3

OUTPUT_LINE = re.compile(r"^\s*#   (\S.*)$")
OUTPUT_MORE = re.compile(r"^\s*#    +(\S.*)$")
REMARK = re.compile(r"^\s*#( \S.*)?$")
TRAILING = re.compile(r"\s\s# (\S.*)$")
PLACEHOLDER = re.compile(r"…|<(\d+) hex>|<seconds>|<ms>|<number>")


class Block:
    def __init__(self, line, lines):
        self.line = line  # the guide's line number of the block's first line
        self.lines = lines

    def keyring(self):
        return self.lines and self.lines[0] == KEYRING_OPEN

    def script(self):
        if not self.keyring():
            return "\n".join(self.lines) + "\n"
        if len(self.lines) < 2 or self.lines[-1] != KEYRING_CLOSE:
            raise ValueError(f"line {self.line}: a block opened with {KEYRING_OPEN!r} ends with a line {KEYRING_CLOSE!r}")
        return "\n".join(self.lines[1:-1]) + "\n"

    def expected(self):
        shown = []
        body = self.lines[1:-1] if self.keyring() else self.lines
        for text in body:
            more = OUTPUT_MORE.match(text)
            if more:
                if not shown:
                    raise ValueError(f"line {self.line}: a continued output line follows no output line")
                shown[-1] += more.group(1)
                continue
            line = OUTPUT_LINE.match(text)
            if line:
                shown.append(line.group(1))
                continue
            if REMARK.match(text):
                continue
            trailing = TRAILING.search(text)
            if trailing:
                shown.append(trailing.group(1))
        return shown


def blocks_of(guide):
    """The ```sh blocks of a guide; a block indented under a list item loses the fence's indent."""
    blocks, current, start, indent = [], None, 0, 0
    for number, text in enumerate(guide.splitlines(), start=1):
        if current is None:
            if text.strip() == "```sh":
                current, start, indent = [], number + 1, len(text) - len(text.lstrip())
        elif text.strip() == "```":
            blocks.append(Block(start, current))
            current = None
        else:
            current.append(text[indent:] if text[:indent].strip() == "" else text)
    if current is not None:
        raise ValueError(f"line {start}: a ```sh block is never closed")
    return blocks


def pattern_of(shown):
    parts, at = [], 0
    for found in PLACEHOLDER.finditer(shown):
        parts.append(re.escape(shown[at:found.start()]))
        token = found.group(0)
        if token == "…":
            parts.append(".*?")
        elif found.group(1):
            parts.append(f"[0-9a-f]{{{int(found.group(1))}}}")
        elif token == "<seconds>":
            parts.append("[0-9]{9,11}")
        elif token == "<ms>":
            parts.append("[0-9]{12,14}")
        else:
            parts.append("-?[0-9]+")
        at = found.end()
    parts.append(re.escape(shown[at:]))
    return re.compile("".join(parts), re.DOTALL)


def first_mismatch(shown, got):
    """None when the output lines `got` are what `shown` shows, else (shown index, got index) of
    the furthest point a match reached."""
    patterns = [None if s == "…" else pattern_of(s) for s in shown]
    memo, furthest = {}, [(0, 0)]

    def match(i, j):
        if (i, j) in memo:
            return memo[(i, j)]
        if (i, j) > furthest[0]:
            furthest[0] = (i, j)
        if i == len(shown):
            result = j == len(got)
        elif patterns[i] is None:
            result = any(match(i + 1, k) for k in range(j, len(got) + 1))
        else:
            result = j < len(got) and patterns[i].fullmatch(got[j]) is not None and match(i + 1, j + 1)
        memo[(i, j)] = result
        return result

    sys.setrecursionlimit(10000)
    return None if match(0, 0) else furthest[0]


def checkout_view(source, build, scratch):
    """A folder holding every entry of the checkout, with `build` the build tree."""
    view = tempfile.mkdtemp(prefix="checkout-", dir=scratch)
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source, name), os.path.join(view, name))
    os.symlink(build, os.path.join(view, "build"))
    return view


def run_block(block, view):
    script = block.script()
    env = dict(os.environ)
    home_base = tempfile.mkdtemp(prefix="tallyhand-guide-")
    env["TMPDIR"] = home_base
    env.pop("TALLYHAND_PRIVATE_KEYRING", None)
    if block.keyring():
        # The keyring's check comes first: without the private keyring nothing else runs.
        script = '[ "${TALLYHAND_PRIVATE_KEYRING:-}" = 1 ] || { echo "no private keyring" >&2; exit 77; }\n' + script
        command = [os.path.join(view, "scripts/with-keyring"), "bash"]
    else:
        command = ["bash"]
    started = time.monotonic()
    try:
        done = subprocess.run(command, input=script.encode(), cwd=view, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT_SECONDS)
    finally:
        shutil.rmtree(home_base, ignore_errors=True)
    return done, time.monotonic() - started


def main(argv):
    show = "--show" in argv
    argv = [a for a in argv if a != "--show"]
    guide_name = "tools/dev/README.md"
    if "--guide" in argv:
        at = argv.index("--guide")
        guide_name = argv[at + 1]
        del argv[at:at + 2]
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, build, scratch = (os.path.abspath(a) for a in argv[1:4])
    only = {int(a) for a in argv[4:]}
    ci = os.environ.get("CI") == "true"
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print(f"missing: {' '.join(missing)}", file=sys.stderr)
        return 1 if ci else SKIP
    with open(os.path.join(source, guide_name), encoding="utf-8") as f:
        blocks = blocks_of(f.read())
    if only:
        blocks = [b for b in blocks if b.line in only]
        if not blocks:
            print(f"no block starts on line {' '.join(map(str, sorted(only)))}", file=sys.stderr)
            return 1
    os.makedirs(scratch, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix=f"run-{os.getpid()}-", dir=scratch)
    view = checkout_view(source, build, scratch)
    failed = 0
    for block in blocks:
        where = f"{guide_name}:{block.line}"
        try:
            shown = block.expected()
            # A keyring that does not start in time on a loaded machine gets two more tries.
            for _ in range(KEYRING_TRIES):
                done, seconds = run_block(block, view)
                if not (block.keyring() and done.returncode == SKIP):
                    break
        except (ValueError, subprocess.TimeoutExpired) as error:
            print(f"FAIL {where}: {error}")
            failed += 1
            continue
        if done.returncode == SKIP and block.keyring():
            print(f"{where}: the private keyring did not start", file=sys.stderr)
            print(done.stderr.decode("utf-8", errors="replace"), file=sys.stderr)
            if ci:
                return 1
            return SKIP
        got = done.stdout.decode("utf-8", errors="replace").splitlines()
        mismatch = first_mismatch(shown, got)
        if mismatch is None:
            print(f"ok   {where} ({len(got)} lines, {seconds:.1f} s)")
            if show:
                for text in got:
                    print(f"    {text}")
            continue
        failed += 1
        i, j = mismatch
        print(f"FAIL {where}: the output differs from the guide's")
        print(f"  the guide shows (line {i + 1} of what it shows): {shown[i] if i < len(shown) else '(nothing more)'}")
        print(f"  the block printed (line {j + 1}):               {got[j] if j < len(got) else '(nothing more)'}")
        print("  the whole output:")
        for text in got:
            print(f"    {text}")
        errors = done.stderr.decode("utf-8", errors="replace").splitlines()
        print("  standard error (last lines):")
        for text in errors[-15:]:
            print(f"    {text}")
    if failed:
        print(f"{failed} of {len(blocks)} examples differ from the guide")
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"all {len(blocks)} examples print what the guide shows")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
