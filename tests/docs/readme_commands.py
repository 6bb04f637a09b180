#!/usr/bin/python3
"""Checks that the commands the project README gives for one test and one benchmark name what
exists, and that bench/README.md lists every registered benchmark.

Usage: readme_commands.py SOURCE_DIR BUILD_DIR CTEST TALLYHAND_BENCH

- every `ctest --test-dir build -R PATTERN` of README.md selects at least one test of BUILD_DIR;
- every `build/tests/PROGRAM --gtest_filter=FILTER` names a test program of BUILD_DIR/tests in
  which FILTER selects at least one test;
- every `build/bin/tallyhand-bench --benchmark_filter=FILTER` of README.md and bench/README.md
  selects at least one benchmark;
- the table of bench/README.md names each registered benchmark (its name before the first "/")
  once, and nothing else.
"""

import os
import re
import shlex
import subprocess
import sys

CTEST = re.compile(r"ctest --test-dir build (?:-L \S+ )?-R (\S+)")
GTEST = re.compile(r"build/tests/(\S+) --gtest_filter=(\S+)")
BENCH = re.compile(r"build/bin/tallyhand-bench --benchmark_filter=(\S+)")
TABLE_ROW = re.compile(r"^\| `(BM_\w+)` \|")


def word(text):
    """The argument as the shell reads it (the README quotes patterns in single quotes)."""
    return shlex.split(text)[0]


def listed(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", errors="replace")


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    source, build, ctest, bench = argv[1:5]
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    bench_readme = open(os.path.join(source, "bench/README.md"), encoding="utf-8").read()
    faults = []
    ctests = [word(m) for m in CTEST.findall(readme)]
    gtests = [(program, word(f)) for program, f in GTEST.findall(readme)]
    benches = [word(m) for m in BENCH.findall(readme)]
    if not ctests or not gtests or not benches:
        faults.append("README.md gives no command for one test through ctest, one test program or one benchmark")
    for pattern in ctests:
        status, out = listed([ctest, "--test-dir", build, "-N", "-R", pattern])
        found = re.search(r"Total Tests: (\d+)", out)
        if status != 0 or not found or int(found.group(1)) == 0:
            faults.append(f"ctest -R {pattern!r} selects no test")
        else:
            print(f"ok   ctest -R {pattern!r}: {found.group(1)} tests")
    for program, test_filter in gtests:
        path = os.path.join(build, "tests", program)
        if not os.access(path, os.X_OK):
            faults.append(f"build/tests/{program} is no test program")
            continue
        status, out = listed([path, "--gtest_list_tests", f"--gtest_filter={test_filter}"])
        count = sum(1 for line in out.splitlines() if line.startswith("  "))
        if status != 0 or count == 0:
            faults.append(f"build/tests/{program} --gtest_filter={test_filter} selects no test")
        else:
            print(f"ok   build/tests/{program} --gtest_filter={test_filter}: {count} tests")
    status, out = listed([bench, "--benchmark_list_tests"])
    if status != 0:
        faults.append(f"tallyhand-bench --benchmark_list_tests failed:\n{out}")
    registered = {line.split("/")[0] for line in out.splitlines() if line.startswith("BM_")}
    for test_filter in benches + [word(m) for m in BENCH.findall(bench_readme)]:
        status, out = listed([bench, "--benchmark_list_tests", f"--benchmark_filter={test_filter}"])
        if status != 0 or not any(line.startswith("BM_") for line in out.splitlines()):
            faults.append(f"tallyhand-bench --benchmark_filter={test_filter} selects no benchmark")
        else:
            print(f"ok   tallyhand-bench --benchmark_filter={test_filter}")
    rows = [m.group(1) for m in map(TABLE_ROW.match, bench_readme.splitlines()) if m]
    twice = sorted({r for r in rows if rows.count(r) > 1})
    if twice:
        faults.append(f"bench/README.md lists twice: {' '.join(twice)}")
    if not registered:
        faults.append("tallyhand-bench registers no benchmark")
    for name in sorted(registered - set(rows)):
        faults.append(f"bench/README.md does not list {name}")
    for name in sorted(set(rows) - registered):
        faults.append(f"bench/README.md lists {name}, which is not registered")
    if not faults:
        print(f"ok   bench/README.md lists the {len(registered)} registered benchmarks")
    for fault in faults:
        print(f"FAIL {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
