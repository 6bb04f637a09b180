#!/usr/bin/python3
"""Two computers of one label, through the development command and one loopback relay.

Computer A founds the workspace and backs it up; computer B is made from that backup in a home of
its own and added to the workspace's membership chain (the chain step of confirming an invited
computer); both synchronise through `sync_now`. Then A imports a report and issues the period,
synchronises, and B, synchronising in turn, holds the same statements: the same ids, the same
statement rows with their fingerprints, and the same `statements.archive`. B's own change comes
back to A the same way.

Usage: two_computers.py TALLYHAND_DEV TALLYHAND_FAKE_RELAY SCRATCH_FOLDER
Runs inside scripts/with-keyring, like label_half_year.py (skips without it, fails under CI=true).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from label_half_year import Dev, Failure, Step, check, equal, keyring_turn, write  # noqa: E402

REPORT = (
    "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"
    "2026-01;FR-Z03-26-00001;;Nuit 1;Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR\n"
    "2026-02;FR-Z03-26-00002;;Nuit 2;Zoé;Spotify;FR;Stream abonnement;500;2,00;EUR\n"
    "2026-03;FR-Z03-26-00003;;Nuit 3;Zoé;iTunes;FR;Téléchargement;10;7,00;EUR\n"
    "Total;;;;;;;;;11,40;\n")


class Computer(Dev):
    """Dev whose page commands reach the loopback relay."""

    def __init__(self, program, home, relay, authority):
        super().__init__(program, home)
        self.relay, self.authority = relay, authority

    def invoke(self, *pairs):
        args = ["invoke", "--relay", self.relay, "--relay-trust-anchor", self.authority]
        for command, value in pairs:
            args += [command, json.dumps(value)]
        status, out, err = self.run(args)
        lines = out.decode().splitlines()
        check(status in (0, 1) and len(lines) == len(pairs), f"invoke {args}: status {status}: {out!r} {err!r}")
        return [json.loads(line) if line[:1] in "{[\"" or line in ("true", "false", "null") or line[:1].isdigit()
                else {"code": line} for line in lines]

    def sync(self, what):
        answer = self.invoke(("sync_now", {}))[0]
        check("sent" in answer, f"{what}: sync_now answered {answer}")
        return answer


def statement_rows(dev, ids):
    return {i: dev.read("rows.get", {"table": "statement", "row": i})["groups"]["statement"] for i in ids}


def run(program, relay_program, home_root):
    authority = os.path.join(home_root, "relay-authority.pem")
    relay = subprocess.Popen([relay_program, authority], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        address = relay.stdout.readline().decode().strip()
        check(address.startswith("https://127.0.0.1:"), f"the relay's address: {address!r}")
        a = Computer(program, os.path.join(home_root, "a"), address, authority)
        b = Computer(program, os.path.join(home_root, "b"), address, authority)
        for dev in (a, b):
            os.makedirs(dev.home, 0o700)

        with Step("1. A founds the workspace and backs it up; B is made from the backup"):
            answers = a.invoke(("create_workspace", {}), ("recovery_words_seen", {}), ("back_up_now", {}))
            words = " ".join(answers[0])
            backup = os.path.join(answers[2]["folder"], f"veldmark-{answers[2]['created']}.vmk")
            equal(a.tool("label.currency", {"currency": "EUR"}), {"currency": "EUR"}, "currency")
            a.tool("statements.period_length", {"months": 6})
            equal(b.invoke(("restore_workspace", {"path": backup, "words": words}), ("workspace_state", {})),
                  [None, "open"], "B restored")

        with Step("2. B joins A's chain; both synchronise"):
            status, out, err = a.run(["relay-add-device", "--relay", address, "--relay-trust-anchor", authority,
                                      "--role", "admin", a.folder, b.folder])
            check(status == 0, f"relay-add-device: {out!r} {err!r}")
            equal(out.decode().strip(), "2", "the chain's length")
            first = a.sync("A's first round")
            check(first["sent"] > 0, f"A sent its settings: {first}")
            second = b.sync("B's first round")
            equal(second["sent"], 0, "B has nothing of its own to send")

        with Step("3. A imports a report, makes the contract and issues the period; both synchronise"):
            work = os.path.join(a.home, "files")
            os.makedirs(work)
            path = write(os.path.join(work, "exemple-2026-h1.csv"), REPORT)
            imported = a.tool("reports.import", {"id": "rep-h1", "name": "exemple-2026-h1.csv", "path": path})
            equal(imported["lines"], 3, "lines imported")
            isrcs = [f"FRZ0326{n:05d}" for n in (1, 2, 3)]
            equal(a.tool("catalogue.add_tracks", {"isrcs": isrcs}), {"added": 3}, "tracks added")
            tracks = [entry["id"] for entry in a.read("catalogue.view", {})["tracks"]]
            zoe = a.tool("contracts.add", {"artist": "Zoé", "rate": 1500, "tracks": tracks, "payees": [["Zoé", 10000]]})
            check(zoe.get("added") is True, f"the contract: {zoe}")
            issued = a.tool("statements.issue", {"from": "2026-01", "to": "2026-06", "language": "fr",
                                                 "issued_on": [2026, 7, 3]})
            equal((issued["issued"], len(issued["statements"])), (True, 1), "issued")
            sent = a.sync("A after issuing")
            check(sent["sent"] > 0 and sent["files_sent"] > 0, f"A sent the period and its files: {sent}")
            caught_up = time.monotonic()
            received = b.sync("B after A issued")
            print(f"   B caught up on the issued period in {time.monotonic() - caught_up:.2f} s "
                  f"({received['received']} changes)", flush=True)
            check(received["received"] >= sent["sent"], f"B took in what A sent: {received}")

        with Step("4. B holds the same statements, fingerprints and archive"):
            equal(statement_rows(b, issued["statements"]), statement_rows(a, issued["statements"]),
                  "the statement rows")
            equal(b.read("statements.archive", {}), a.read("statements.archive", {}), "statements.archive")
            # The report's lines and the statement's files stay on A: the relay holds them, but no
            # computer fetches blobs from it, so B's catalogue view (which reads the lines) is not
            # compared.

        with Step("5. B's change reaches A"):
            b.tool("rows.put", {"act": "setting.set", "changes": [
                {"table": "setting", "row": "label.name", "groups": {"value": {"v": "Disques Pemdry"}}}]})
            equal(b.sync("B's change")["sent"], 1, "B sent one change")
            equal(a.sync("A takes B's change")["received"], 1, "A took it in")
            equal(a.read("settings.label", None)["name"], "Disques Pemdry", "the label's name on A")
    finally:
        relay.stdin.close()
        relay.wait(timeout=30)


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
