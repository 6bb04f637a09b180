#!/usr/bin/python3
"""Checks that the commands the project README gives for one test and one benchmark name what
exists, that bench/README.md lists every registered benchmark, and that the README's
configuration of the hosted services is the program's.

Usage: readme_commands.py SOURCE_DIR BUILD_DIR CTEST TALLYHAND_BENCH TALLYHAND_DEV

- every `ctest --test-dir build -R PATTERN` of README.md selects at least one test of BUILD_DIR;
- every `build/tests/PROGRAM --gtest_filter=FILTER` names a test program of BUILD_DIR/tests in
  which FILTER selects at least one test;
- every `build/bin/tallyhand-bench --benchmark_filter=FILTER` of README.md and bench/README.md
  selects at least one benchmark;
- the table of bench/README.md names each registered benchmark (its name before the first "/")
  once, and nothing else;
- the example file of the README's section "Hosted services and their configuration" is read by
  `tallyhand-dev services` as the program reads it, and the section's table names its keys, their
  variables and their built-in values exactly, in their order;
- the README's table of end-to-end tests names every test of label e2e, and nothing else;
- the README's install command, `cmake --install build --prefix DIR`, is the one the test of the
  installed program (ctest `desktop_installed_program`, apps/desktop/tests/installed_program.sh)
  runs, and that test is registered.
"""

import json
import os
import re
import shutil
import shlex
import subprocess
import sys
import tempfile

CTEST = re.compile(r"ctest --test-dir build (?:(?:-L \S+|-N) )*-R ([^\s`]+)")
GTEST = re.compile(r"build/tests/(\S+) --gtest_filter=(\S+)")
BENCH = re.compile(r"build/bin/tallyhand-bench --benchmark_filter=(\S+)")
TABLE_ROW = re.compile(r"^\| `(BM_\w+)` \|")


def word(text):
    """The argument as the shell reads it (the README quotes patterns in single quotes)."""
    return shlex.split(text)[0]


def listed(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", errors="replace")


SERVICES_SECTION = "## Hosted services and their configuration"
SERVICES_ROW = re.compile(r"^\| `([a-z_.]+)` \| `(TALLYHAND_[A-Z_]+)` \| ([^|]*) \|")


def services_read(dev, config_home, variables=None):
    """What `tallyhand-dev services` reads with XDG_CONFIG_HOME at `config_home`, or its refusal."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("TALLYHAND_")}
    env.update(XDG_CONFIG_HOME=config_home, **(variables or {}))
    done = subprocess.run([dev, "services"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
    if done.returncode != 0:
        return None, done.stderr.decode("utf-8", errors="replace").strip()
    return json.loads(done.stdout), None


def check_services(readme, dev):
    """The faults of the README's configuration section against the program's reader."""
    start = readme.find(SERVICES_SECTION)
    if start < 0:
        return [f"README.md has no section {SERVICES_SECTION!r}"]
    section = readme[start:readme.find("\n## ", start + 1)]
    example = re.search(r"```json\n(.*?)```", section, re.S)
    rows = [m.groups() for m in map(SERVICES_ROW.match, section.splitlines()) if m]
    faults = []
    with tempfile.TemporaryDirectory() as home:
        built_in, refusal = services_read(dev, home)
        if refusal:
            return [f"tallyhand-dev services without a file: {refusal}"]
        keys = [(entry["key"], entry["variable"]) for entry in built_in["keys"]]
        if [(key, variable) for key, variable, _ in rows] != keys:
            faults.append(f"the section's table names {[r[:2] for r in rows]}, the program reads {keys}")
        for (key, _, shown), entry in zip(rows, built_in["keys"]):
            value = re.match(r"`([^`]*)`", shown.strip())
            if (value.group(1) if value else "") != entry["value"]:
                faults.append(f"the table gives {key} built in as {shown.strip()!r}, the program {entry['value']!r}")
        if not example:
            faults.append("the section has no ```json example")
        else:
            folder = os.path.join(home, "app.pemdry.veldmark")
            os.makedirs(folder)
            # The example's trust anchors name files of this machine's own: the program opens them at
            # start, so each is read from a copy of the system's authorities in the test's home.
            anchor = os.path.join(home, "authorities.pem")
            shutil.copyfile("/etc/ssl/certs/ca-certificates.crt", anchor)
            text = re.sub(r'("trust_anchor":\s*")[^"]+"', lambda m: m.group(1) + anchor + '"', example.group(1))
            with open(os.path.join(folder, "services.json"), "w", encoding="utf-8") as out:
                out.write(text)
            read, refusal = services_read(dev, home)
            if refusal:
                faults.append(f"the section's example is refused: {refusal}")
            else:
                given = {f"{section}.{member}" for section, members in json.loads(example.group(1)).items()
                         for member in members}
                taken = {entry["key"] for entry in read["keys"] if entry["source"] == "file"}
                if given != taken:
                    faults.append(f"the section's example gives {sorted(given)}, the program took {sorted(taken)}")
            read, refusal = services_read(dev, home, {"TALLYHAND_RELAY_ADDRESS": "https://relay.other.example"})
            relay = next(entry for entry in read["keys"] if entry["key"] == "relay.address") if read else None
            if not relay or (relay["value"], relay["source"]) != ("https://relay.other.example", "environment"):
                faults.append(f"a variable does not override the file: {refusal or relay}")
    if not faults:
        print(f"ok   the README's configuration: {len(rows)} keys, the example read")
    return faults


E2E_ROW = re.compile(r"^\| `(\w+)` \| `[^`]+` \| ", re.M)


def check_e2e(build, ctest, readme):
    """The faults of the README's table of end-to-end tests against the tests of label e2e."""
    status, out = listed([ctest, "--test-dir", build, "-N", "-L", "^e2e$"])
    registered = sorted(re.findall(r"Test +#\d+: (\S+)", out))
    tabled = sorted(E2E_ROW.findall(readme))
    if status != 0 or registered != tabled:
        return [f"the README's end-to-end table names {tabled}, label e2e holds {registered}"]
    print(f"ok   the README's end-to-end table: {len(tabled)} tests, label e2e")
    return []


INSTALL = re.compile(r"^cmake --install build --prefix (\S+)$", re.M)


def check_install(source, build, ctest, readme):
    """The faults of the README's install command against the test that installs the program."""
    commands = INSTALL.findall(readme)
    if len(commands) != 1:
        return [f"README.md gives {len(commands)} commands `cmake --install build --prefix DIR`, not one"]
    script = open(os.path.join(source, "apps/desktop/tests/installed_program.sh"), encoding="utf-8").read()
    if not re.search(r'^cmake --install "\$build" --prefix "\$prefix"', script, re.M):
        return ["installed_program.sh no longer installs with `cmake --install BUILD --prefix DIR`"]
    status, out = listed([ctest, "--test-dir", build, "-N", "-R", "^desktop_installed_program$"])
    if status != 0 or "Total Tests: 1" not in out:
        return ["the test of the installed program, desktop_installed_program, is not registered"]
    print(f"ok   the README's install command (--prefix {commands[0]}) is the tested one")
    return []


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    source, build, ctest, bench, dev = argv[1:6]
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
    faults += check_services(readme, dev)
    faults += check_install(source, build, ctest, readme)
    faults += check_e2e(build, ctest, readme)
    if not faults:
        print(f"ok   bench/README.md lists the {len(registered)} registered benchmarks")
    for fault in faults:
        print(f"FAIL {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
