#!/usr/bin/python3
"""Checks that docs/ARCHITECTURE.md is true of the checkout it describes.

Usage: architecture.py SOURCE_DIR BUILD_DIR CTEST

- its table of libraries names every library under libs/ once and nothing else, bottom up: each
  library comes after every library it links;
- each row's "what it may use" is exactly the libraries of the project that the library's
  CMakeLists.txt links (its DEPS, not its TEST_DEPS);
- every path it writes in backticks (libs/…, apps/…, tests/…, tools/…, fuzz/…, scripts/…,
  docs/…, bench/…, cmake/…) exists, a path with a <placeholder> aside;
- every `ctest --test-dir build … -R PATTERN` it gives selects at least one test of BUILD_DIR;
- the README links it.
Its ```sh examples are run by guide_examples.py --guide docs/ARCHITECTURE.md (ctest
docs_architecture_examples).
"""

import os
import re
import shlex
import subprocess
import sys

ROW = re.compile(r"^\| `libs/(\w+)` \| [^|]+ \| ([^|]+) \|$", re.M)
LIBRARY = re.compile(r"tallyhand_library\((\w+)(.*?)\)\s*$", re.S | re.M)
PATH = re.compile(r"`((?:libs|apps|tests|tools|fuzz|scripts|docs|bench|cmake)/[^`\s]*)`")
CTEST = re.compile(r"ctest --test-dir build (?:(?:-L \S+|-N) )*-R ([^\s`]+)")


def linked(source):
    """Each library's name and the project's libraries its CMakeLists.txt links."""
    found = {}
    for name in sorted(os.listdir(os.path.join(source, "libs"))):
        path = os.path.join(source, "libs", name, "CMakeLists.txt")
        if not os.path.isfile(path):
            continue
        text = open(path, encoding="utf-8").read()
        call = LIBRARY.search(text)
        if not call:
            continue
        deps = call.group(2).split("TEST_DEPS")[0]
        found[call.group(1)] = sorted(set(re.findall(r"tallyhand::(\w+)", deps)) - {call.group(1)})
    return found


def check_table(page, libraries):
    faults = []
    rows = ROW.findall(page)
    names = [name for name, _ in rows]
    if sorted(names) != sorted(libraries) or len(set(names)) != len(names):
        faults.append(f"the table names {sorted(names)}, libs/ holds {sorted(libraries)}")
    seen = set()
    for name, uses in rows:
        written = [] if uses.strip() == "nothing of ours" else [u.strip() for u in uses.split(",")]
        if name in libraries and sorted(written) != libraries[name]:
            faults.append(f"libs/{name} may use {written} says the page, its CMakeLists.txt links {libraries[name]}")
        later = [u for u in written if u not in seen]
        if later:
            faults.append(f"libs/{name} comes before {later}, which it uses: the table is not bottom up")
        seen.add(name)
    if not faults:
        print(f"ok   the table of libraries: {len(rows)} libraries, bottom up, with what each links")
    return faults


def check_paths(page, source):
    faults, count = [], 0
    for path in sorted(set(PATH.findall(page))):
        if "<" in path:
            continue
        count += 1
        if not os.path.exists(os.path.join(source, path.rstrip("/"))):
            faults.append(f"{path} does not exist")
    if not faults:
        print(f"ok   every path the page names exists ({count})")
    return faults


def check_commands(page, build, ctest):
    faults = []
    for pattern in (shlex.split(p)[0] for p in CTEST.findall(page)):
        done = subprocess.run([ctest, "--test-dir", build, "-N", "-R", pattern], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        found = re.search(r"Total Tests: (\d+)", done.stdout.decode("utf-8", errors="replace"))
        if done.returncode != 0 or not found or int(found.group(1)) == 0:
            faults.append(f"ctest -R {pattern!r} selects no test")
        else:
            print(f"ok   ctest -R {pattern!r}: {found.group(1)} tests")
    return faults


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, build, ctest = argv[1:4]
    page = open(os.path.join(source, "docs/ARCHITECTURE.md"), encoding="utf-8").read()
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    faults = check_table(page, linked(source)) + check_paths(page, source) + check_commands(page, build, ctest)
    if "docs/ARCHITECTURE.md" not in readme:
        faults.append("README.md does not link docs/ARCHITECTURE.md")
    for fault in faults:
        print(f"FAIL {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
