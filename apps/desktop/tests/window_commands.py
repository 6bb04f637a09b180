#!/usr/bin/python3
"""Drives the window program through WebKitWebDriver and calls the page's commands in its view,
through the same bridge as the page (window.__TALLYHAND_INTERNALS__.invoke, the web view's
message handler, the shell's command handler).

Usage: window_commands.py PROGRAM

Run on a display, in a fresh home folder with a private keyring (window_commands.sh arranges
both). Checks, with no workspace founded yet:
- `workspace_state` answers "none";
- the diagnostics' system line names the version of the WebKitGTK library the window runs
  (`webview=MAJOR.MINOR.MICRO`, the version pkg-config gives for webkit2gtk-4.1), never
  "unknown".
Prints one line per check; exit status 1 on the first failure.
"""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# The commands, called as the page calls them; the answer (or the failure code) comes back as
# JSON text.
CALL = """
const [command, args, done] = arguments;
const internals = window.__TALLYHAND_INTERNALS__;
if (!internals) { done(JSON.stringify({ "no_bridge": String(location.href) })); return; }
internals.invoke(command, args).then(
  (value) => done(JSON.stringify({ "value": value })),
  (failure) => done(JSON.stringify({ "failure": failure })));
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Driver:
    """One WebDriver session on the program: the driver starts it and ends it."""

    def __init__(self, program, log):
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], stdout=log, stderr=log)
        self.session = None
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("GET", "/status")
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.2)
        options = {"binary": program, "args": ["--automation"]}
        answer = self.request("POST", "/session",
                              {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}, 90)
        self.session = answer["value"]["sessionId"]

    def request(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}") from None

    def invoke(self, command, args=None):
        """The command's answer as {"value": ...} or {"failure": code}, once the page has its bridge."""
        deadline = time.monotonic() + 30
        while True:
            answer = self.request("POST", f"/session/{self.session}/execute/async",
                                  {"script": CALL, "args": [command, args or {}]}, 60)
            result = json.loads(answer["value"])
            if "no_bridge" not in result:
                return result
            if time.monotonic() > deadline:
                raise RuntimeError(f"the page never had its bridge (at {result['no_bridge']})")
            time.sleep(0.5)

    def close(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            except (OSError, RuntimeError):
                pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def webkit_version():
    done = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], stdout=subprocess.PIPE, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[1]
    faults = []
    with tempfile.TemporaryFile("w+") as log:
        driver = None
        try:
            driver = Driver(program, log)
            state = driver.invoke("workspace_state")
            if state != {"value": "none"}:
                faults.append(f"workspace_state answered {state}, not \"none\"")
            else:
                print("ok   workspace_state: \"none\"")
            diagnostics = driver.invoke("diagnostics")
            lines = diagnostics.get("value", "").split("\n") if isinstance(diagnostics.get("value"), str) else []
            system = lines[1] if len(lines) > 1 else ""
            found = re.search(r" webview=(\S+)$", system)
            expected = webkit_version()
            if not found or found.group(1) != expected:
                faults.append(f"the diagnostics' system line is {system!r}, not one ending in webview={expected}"
                              f" (diagnostics answered {diagnostics})")
            else:
                print(f"ok   diagnostics: {system}")
        except (RuntimeError, OSError, ValueError, KeyError) as error:
            faults.append(str(error))
        finally:
            if driver:
                driver.close()
        if faults:
            log.seek(0)
            print("--- WebKitWebDriver and program output:\n" + log.read()[-6000:], file=sys.stderr)
    for fault in faults:
        print(f"FAIL {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
