#!/usr/bin/python3
"""Checks that scripts/build configures a tree again when the environment asks for the other kind.

Usage: build_kind.py SOURCE_DIR

scripts/build runs in a scratch copy of scripts/ whose PATH holds a `cmake` and a `ninja` that
only record how they were called, on a tree that was configured once: a developer's tree built
with CI=true is configured again as CI's (and says so), a second build of the same kind
configures nothing, and a CI tree built without CI=true becomes a developer's again. A tree
configured before the kind was recorded is told apart by its cache.
"""

import os
import shutil
import subprocess
import sys
import tempfile

RECORDER = """#!/bin/sh
echo "$(basename "$0") $*" >> "$CALLS"
"""


def run(folder, env, *args):
    done = subprocess.run(["bash", *args], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=60)
    return done.returncode, done.stdout.decode()


def main(argv):
    source = argv[1]
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        shutil.copytree(os.path.join(source, "scripts"), os.path.join(folder, "scripts"))
        tools = os.path.join(folder, "tools")
        os.makedirs(tools)
        for name in ("cmake", "ninja"):
            with open(os.path.join(tools, name), "w") as out:
                out.write(RECORDER)
            os.chmod(os.path.join(tools, name), 0o755)
        calls = os.path.join(folder, "calls")
        base = {k: v for k, v in os.environ.items() if k != "CI"}
        base.update(PATH=f"{tools}:{os.environ['PATH']}", CALLS=calls)

        def build(ci):
            if os.path.exists(calls):
                os.remove(calls)
            env = dict(base, **({"CI": "true"} if ci else {}))
            status, out = run(folder, env, "scripts/build", "all")
            made = open(calls).read().splitlines() if os.path.exists(calls) else []
            return status, out, [c for c in made if c.startswith("cmake ")]

        # A tree configured before the kind was recorded: its cache says it is a developer's.
        os.makedirs(os.path.join(folder, "build"))
        open(os.path.join(folder, "build/build.ninja"), "w").close()
        with open(os.path.join(folder, "build/CMakeCache.txt"), "w") as cache:
            cache.write("TALLYHAND_WERROR:BOOL=OFF\nTALLYHAND_UNITY:BOOL=OFF\n")
        cases = [
            (True, ["-DTALLYHAND_WERROR=ON", "-DTALLYHAND_LINE_TABLES_ONLY=ON", "-DTALLYHAND_UNITY=ON"],
             "configuring it again as a ci tree"),
            (True, None, None),
            (False, ["-DTALLYHAND_WERROR=OFF", "-DTALLYHAND_LINE_TABLES_ONLY=OFF", "-DTALLYHAND_UNITY=OFF"],
             "configuring it again as a developer tree"),
            (False, None, None),
        ]
        for number, (ci, options, said) in enumerate(cases, start=1):
            status, out, configured = build(ci)
            where = f"build {number} (CI={'true' if ci else 'unset'})"
            if status != 0:
                faults.append(f"{where} failed: {out}")
            elif options is None and configured:
                faults.append(f"{where} configured again though the kind did not change: {configured}")
            elif options is not None and (len(configured) != 1 or not all(o in configured[0].split() for o in options)):
                faults.append(f"{where} should configure with {options}, ran {configured}")
            elif said is not None and said not in out:
                faults.append(f"{where} did not say {said!r}: {out!r}")
        # The cache of an older CI tree, with nothing recorded.
        if os.path.exists(os.path.join(folder, "build/.tallyhand-kind")):
            os.remove(os.path.join(folder, "build/.tallyhand-kind"))
        with open(os.path.join(folder, "build/CMakeCache.txt"), "w") as cache:
            cache.write("TALLYHAND_WERROR:BOOL=ON\nTALLYHAND_UNITY:BOOL=ON\n")
        status, out, configured = build(True)
        if status != 0 or configured:
            faults.append(f"an older CI tree built with CI=true was configured again: {configured} {out}")
    for fault in faults:
        print(f"FAIL {fault}")
    if not faults:
        print("ok   a tree is configured again exactly when the kind of build changes, and says so")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
