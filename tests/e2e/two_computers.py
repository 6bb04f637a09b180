#!/usr/bin/python3
"""Two computers of one label, through the page's commands and one loopback relay.

Computer A founds the workspace and invites computer B, which joins with the twelve words (each
side its own process, as two people at two computers would). A imports two reports of the first
half-year, makes the contract and issues the period. After B synchronises, B's lines view,
statements overview and preview answer exactly what A's answer, and the issued PDF B opens is
byte for byte A's: the reports' lines and the statement's files came from the relay. B then
imports the second half-year's report and issues that period, which A sees, its PDF included.
Last, a file the relay damaged is refused on B (the page's reads say a file is missing) and
taken once the relay gives it right.

Prints the time and the bytes B's rounds took to catch up on A's issued half-year (reports
included), the first time and once more with nothing new.

Usage: two_computers.py TALLYHAND_DEV TALLYHAND_FAKE_RELAY SCRATCH_FOLDER
Runs inside scripts/with-keyring, like label_half_year.py (skips without it, fails under CI=true).
"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kill_trials import Home, answer_of, start_join  # noqa: E402
from label_half_year import Failure, Step, check, equal, keyring_turn, write  # noqa: E402

HEADER = "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
TRACKS = 12
LINES_PER_REPORT = 25000


def report(months, seed):
    """A report in the example format: LINES_PER_REPORT lines over the months and the tracks."""
    rows, total = [], Decimal("0")
    for i in range(LINES_PER_REPORT):
        n = 1 + (i * 7 + seed) % TRACKS
        cents = 1 + (i * 13 + seed) % 500
        net = Decimal(cents) / 100
        total += net
        country = ("FR", "BE", "CH", "CA")[i % 4]
        rows.append(f"{months[i % len(months)]};FR-Z03-26-{n:05d};;Nuit {n};Zoé;Spotify;{country};"
                    f"Stream abonnement;{100 + i % 900};{str(net).replace('.', ',')};EUR")
    return HEADER + "\n".join(rows) + f"\nTotal;;;;;;;;;{str(total).replace('.', ',')};\n"


class Computer(Home):
    """One computer: a home of its own, the page's commands aimed at the loopback relay, and a
    file opener that keeps what it is asked to open."""

    def __init__(self, program, home, relay, authority):
        super().__init__(program, home, (relay, authority))
        self.opened = os.path.join(home, "opened")
        tools = os.path.join(home, "bin")
        os.makedirs(self.opened)
        os.makedirs(tools)
        opener = os.path.join(tools, "xdg-open")
        write(opener, '#!/bin/sh\nexec cp -- "$1" "$TALLYHAND_TEST_OPENED/$(basename "$1")"\n')
        os.chmod(opener, stat.S_IRWXU)
        self.env.update(PATH=tools + os.pathsep + self.env.get("PATH", ""), TALLYHAND_TEST_OPENED=self.opened)

    def read(self, name, arguments=None):
        return self.invoke(("read", {"name": name, "arguments": arguments or {}}))[0]

    def act(self, name, arguments):
        got = self.invoke(("act", {"name": name, "arguments": arguments, "user": "ana"}))[0]
        check(not (isinstance(got, dict) and set(got) == {"code"}), f"{name}: {got}")
        return got

    def sync(self, what):
        got = self.invoke(("sync_now", {}))[0]
        check("sent" in got, f"{what}: sync_now answered {got}")
        return got

    def open_pdf(self, statement):
        """The bytes of the issued statement's PDF as the program hands it to the opener."""
        for name in os.listdir(self.opened):
            os.remove(os.path.join(self.opened, name))
        got = self.invoke(("open_statement", {"id": statement}))[0]
        if got is not None:
            return got
        names = os.listdir(self.opened)
        check(len(names) == 1, f"one file opened: {names}")
        with open(os.path.join(self.opened, names[0]), "rb") as pdf:
            return pdf.read()

    def import_report(self, report_id, text):
        path = write(os.path.join(self.home, f"{report_id}.csv"), text)
        imported = self.act("reports.import", {"id": report_id, "name": f"{report_id}.csv", "path": path})
        equal(imported["lines"], LINES_PER_REPORT, f"{report_id}: lines imported")


class Relay:
    """tallyhand-fake-relay as a process: its address, and the lines it answers on its input."""

    def __init__(self, program, authority):
        self.process = subprocess.Popen([program, authority], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.address = self.process.stdout.readline().decode().strip()
        check(self.address.startswith("https://127.0.0.1:"), f"the relay's address: {self.address!r}")

    def ask(self, line):
        self.process.stdin.write(f"{line}\n".encode())
        self.process.stdin.flush()
        return self.process.stdout.readline().decode().strip()

    def traffic(self):
        """What the relay received and sent since the last call, in all: requests and bytes."""
        counts = json.loads(self.ask("traffic"))
        return (sum(c["requests"] for c in counts.values()),
                sum(c["bytes_in"] + c["bytes_out"] for c in counts.values()), counts)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def join(a, b):
    """B joins with the words A's invitation shows; A lets it in. B's device id."""
    joining, code = start_join(a, b, "admin", "Bea")
    joining.stdin.write(b"{}\n")
    joining.stdin.close()
    finished = [answer_of(line) for line in joining.stdout.read().decode().splitlines()]
    joining.wait()
    equal(finished, [True], "join_finish")
    return code


def run(program, relay_program, home_root):
    relay = Relay(relay_program, os.path.join(home_root, "relay-authority.pem"))
    try:
        authority = os.path.join(home_root, "relay-authority.pem")
        a = Computer(program, os.path.join(home_root, "a"), relay.address, authority)
        b = Computer(program, os.path.join(home_root, "b"), relay.address, authority)
        h1 = {"from": "2026-01", "to": "2026-06"}
        h2 = {"from": "2026-07", "to": "2026-12"}

        with Step("1. A founds the workspace and B joins it"):
            words = a.invoke(("create_workspace", {}), ("recovery_words_seen", {}))[0]
            check(isinstance(words, list) and len(words) == 24, f"the phrase: {words}")
            a.act("label.currency", {"currency": "EUR"})
            a.act("statements.period_length", {"months": 6})
            join(a, b)
            equal(b.invoke(("workspace_state", {}), ("my_role", {})), ["open", "admin"], "B's workspace and role")
            workspace = next(line.split(": ")[1] for line in a.invoke(("diagnostics", {}))[0].splitlines()
                             if line.startswith("workspace id: "))

        with Step("2. A imports two reports, makes the contract and issues the half-year"):
            a.import_report("rep-q1", report(["2026-01", "2026-02", "2026-03"], 1))
            a.import_report("rep-q2", report(["2026-04", "2026-05", "2026-06"], 2))
            isrcs = [f"FRZ0326{n:05d}" for n in range(1, TRACKS + 1)]
            equal(a.act("catalogue.add_tracks", {"isrcs": isrcs}), {"added": TRACKS}, "tracks added")
            tracks = [entry["id"] for entry in a.read("catalogue.view")["tracks"]]
            contract = a.act("contracts.add", {"artist": "Zoé", "rate": 1500, "tracks": tracks,
                                               "payees": [["Zoé", 10000]]})
            check(contract.get("added") is True, f"the contract: {contract}")
            preview_before = a.read("statements.preview", h1)
            check(preview_before.get("ready") is True, f"A's preview: {str(preview_before)[:300]}")
            issued = a.act("statements.issue", {**h1, "language": "fr", "issued_on": [2026, 7, 3]})
            equal((issued["issued"], len(issued["statements"])), (True, 1), "issued")
            statement = issued["statements"][0]
            sent = a.sync("A after issuing")
            check(sent["sent"] > 0 and sent["files_sent"] >= 4, f"A sent the period and its files: {sent}")

        with Step("3. B catches up on the half-year, then once more with nothing new"):
            relay.traffic()
            figures = []
            for what in ("first", "repeated"):
                began = time.monotonic()
                got = b.sync(f"B's {what} round")
                took = time.monotonic() - began
                requests, size, counts = relay.traffic()
                figures.append((what, took, requests, size, got))
                fetched = counts.get("/blobs/get/", {})
                print(f"   B's {what} round: {took:.2f} s, {requests} requests, {size} bytes through the relay "
                      f"({got['received']} changes; {fetched.get('requests', 0)} files asked for, "
                      f"{fetched.get('bytes_out', 0)} bytes of files)", flush=True)
            check(figures[0][4]["received"] > 0, f"B took the half-year in: {figures[0]}")
            equal(figures[1][4]["received"], 0, "nothing new the second time")
            check(figures[1][3] < figures[0][3] / 10, "the repeated round moves next to nothing")

        with Step("4. B answers as A does, and opens the same PDF"):
            for name, arguments in (("lines.view", {}), ("statements.overview", {}), ("statements.preview", h1),
                                    ("statements.preview", h2), ("statements.archive", {}), ("catalogue.view", {})):
                equal(b.read(name, arguments), a.read(name, arguments), f"{name} {arguments}")
            pdf = a.open_pdf(statement)
            check(isinstance(pdf, bytes) and pdf.startswith(b"%PDF"), f"A's PDF: {pdf!r}"[:200])
            equal(b.open_pdf(statement), pdf, "B's PDF, byte for byte")

        with Step("5. B imports the next half-year and issues it; A sees it"):
            b.import_report("rep-q3", report(["2026-07", "2026-08", "2026-09"], 3))
            issued = b.act("statements.issue", {**h2, "language": "fr", "issued_on": [2027, 1, 4]})
            equal((issued["issued"], len(issued["statements"])), (True, 1), "B issued")
            second = issued["statements"][0]
            check(b.sync("B after issuing")["files_sent"] >= 4, "B sent its files")
            a.sync("A takes B's period")
            for name, arguments in (("statements.overview", {}), ("statements.archive", {}), ("lines.view", {})):
                equal(a.read(name, arguments), b.read(name, arguments), f"A's {name}")
            equal(a.open_pdf(second), b.open_pdf(second), "the second period's PDF on A")

        with Step("6. A file the relay damaged is refused on B, and taken once it is right"):
            a.import_report("rep-q4", report(["2026-10", "2026-11", "2026-12"], 4))
            check(a.sync("A sends the new report")["files_sent"] >= 2, "A sent the report's files")
            check(int(relay.ask(f"flip-blobs {workspace}")) > 0, "the relay damaged its files")
            b.sync("B's round with damaged files")
            seen, diagnostics = b.invoke(("read", {"name": "lines.view", "arguments": {}}), ("diagnostics", {}))
            equal(seen, {"code": "missing_file"}, "B's lines view while the file is wrong")
            recent = diagnostics.split("recent errors:", 1)[1]
            check(" missing_file\n" in recent and " storage\n" not in recent and " period\n" not in recent,
                  f"the recent codes: {recent}")
            relay.ask(f"flip-blobs {workspace}")
            b.sync("B's round once the relay is right")
            equal(b.read("lines.view"), a.read("lines.view"), "B's lines view once the file came")
    finally:
        relay.close()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    program, relay_program, scratch = (os.path.abspath(p) for p in sys.argv[1:])
    refused, lock = keyring_turn(scratch)  # the lock is held until main returns
    if refused is not None:
        return refused
    this_run = tempfile.mkdtemp(prefix=f"two-{os.getpid()}-", dir=scratch)
    started = time.monotonic()
    try:
        run(program, relay_program, this_run)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(this_run, ignore_errors=True)
    print(f"the two computers took {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
