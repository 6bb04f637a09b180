#!/usr/bin/python3
"""A label's first half-year, end to end, through the development command only.

Founds a workspace as the page does, builds a catalogue and three contracts, imports four
distributor reports (one in the built-in example format, two taught through the mapping editor,
one in US dollars), issues the period, corrects it by reissue, exports, backs up and restores the
workspace, and checks that refused imports change nothing. Every figure the statements must show
is worked out by hand below.

Usage: label_half_year.py TALLYHAND_DEV SCRATCH_FOLDER
Runs inside scripts/with-keyring (the private keyring holds the workspace's root key); without it
the test skips (exit status 77), or fails under CI=true. Each run keeps its home folders in a
folder of its own under SCRATCH_FOLDER (a unique name per run, removed at the end), so that runs
at once on one build tree never meet.
"""

import fcntl
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from decimal import Decimal

SKIP = 77


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def equal(got, want, what):
    if got != want:
        raise Failure(f"{what}: got {got!r}, want {want!r}")


class Dev:
    """tallyhand-dev in one home folder, with the XDG folders under it."""

    def __init__(self, program, home):
        self.program = program
        self.home = home
        self.folder = os.path.join(home, ".local/share/app.pemdry.veldmark/workspace")
        self.env = dict(os.environ)
        self.env.update(HOME=home, XDG_DATA_HOME="", XDG_STATE_HOME="", XDG_CONFIG_HOME="", XDG_CACHE_HOME="")

    def run(self, args, stdin=None):
        done = subprocess.run([self.program, *args], input=stdin, capture_output=True, env=self.env, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def tool(self, name, value, user="ana", fails=False):
        """One operation's answer; `user` approves a write (None for a read)."""
        args = ["tool", self.folder]
        if user is not None:
            args += ["--user", user]
        status, out, err = self.run(args + [name, "-"], json.dumps(value).encode())
        if fails:
            check(status == 1, f"{name} should fail: {out!r}")
        else:
            check(status == 0, f"{name} {json.dumps(value)[:300]}: status {status}: {out!r} {err!r}")
        return json.loads(out)

    def read(self, name, value):
        return self.tool(name, value, user=None)

    def invoke(self, *pairs):
        """The answers of the page's commands, each a JSON value or an error code."""
        args = ["invoke"]
        for command, value in pairs:
            args += [command, json.dumps(value)]
        status, out, err = self.run(args)
        lines = out.decode().splitlines()
        check(status in (0, 1) and len(lines) == len(pairs), f"invoke {args}: status {status}: {out!r} {err!r}")
        answers = []
        for line in lines:
            try:
                answers.append(json.loads(line))
            except json.JSONDecodeError:
                answers.append({"code": line})
        return answers

    def blob(self, blob_id):
        status, out, err = self.run(["ws-blob-get", self.folder, blob_id])
        check(status == 0, f"ws-blob-get {blob_id}: {err!r}")
        return out


STARTED = time.monotonic()


class Step:
    def __init__(self, title):
        self.title = title

    def __enter__(self):
        self.start = time.monotonic()
        print(f"-- {self.title}", flush=True)

    def __exit__(self, kind, value, traceback):
        took = time.monotonic() - self.start
        print(f"   {'done' if kind is None else 'FAILED'} in {took:.1f} s (total {time.monotonic() - STARTED:.1f} s)",
              flush=True)
        return False


def write(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def isrc(n):
    return f"FRZ0326{n:05d}"


def track(dev, n):
    """The id of the catalogue's track of ISRC number n."""
    return dev.tracks[isrc(n)]


# ---------------------------------------------------------------- the reports

# The example distributor's January: every track of both albums streamed in France, one download
# abroad, one code the catalogue does not know, one download and one album download.
EXAMPLE_HEADER = "Mois de vente;ISRC;UPC;Titre;Artiste;Plateforme;Pays;Type de vente;Quantité;Revenu net;Devise\n"


def example_january():
    rows = []
    for n in range(1, 13):
        rows.append(f"2026-01;FR-Z03-26-{n:05d};;Nuit {n};Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR")
    for n in range(13, 17):
        rows.append(f"2026-01;FR-Z03-26-{n:05d};;Marée {n};Zoé;Spotify;FR;Stream abonnement;600;2,40;EUR")
    for n in range(17, 21):
        rows.append(f"2026-01;FR-Z03-26-{n:05d};;Marée {n};Bo Karr;Spotify;FR;Stream abonnement;500;2,00;EUR")
    rows.append("2026-01;FR-Z03-26-00002;;Nuit 2;Zoé;iTunes;DE;Téléchargement;2;1,00;EUR")
    rows.append("2026-01;FR-Z03-26-00099;;Nuit 5 (live);Zoé;Spotify;FR;Stream abonnement;400;0,80;EUR")
    rows.append("2026-01;FR-Z03-26-00006;;Nuit 6;Zoé;iTunes;FR;Téléchargement;10;7,00;EUR")
    rows.append("2026-01;;3760000000024;;Zoé & Bo Karr;iTunes;FR;Téléchargement;1;8,00;EUR")
    # 16 × 2.40 + 4 × 2.00 + 1.00 + 0.80 + 7.00 + 8.00 = 38.40 + 8.00 + 16.80 = 63.20
    rows.append("Total;;;;;;;;;63,20;")
    return EXAMPLE_HEADER + "\n".join(rows) + "\n"


# The example distributor's American streams and downloads of March, in dollars.
EXAMPLE_USD = (
    EXAMPLE_HEADER +
    "2026-03;FR-Z03-26-00002;;Nuit 2;Zoé;Spotify;US;Stream abonnement;1 000;10,00;USD\n"
    "2026-03;FR-Z03-26-00019;;Marée 19;Bo Karr;iTunes;US;Téléchargement;2;2,00;USD\n"
    "Total;;;;;;;;;12,00;\n")

# Disques Azur, a distributor no known format reads: decimal comma, a refund, a stated total.
AZUR_REPORT = (
    "Sales Month;ISRC;Net Revenue (EUR);Currency;Sales Type;Units\n"
    "2026-02;FRZ032600001;8,00;EUR;Stream;2000\n"
    "2026-03;FRZ032600017;4,00;EUR;Stream;1000\n"
    "2026-03;FRZ032600006;5,00;EUR;Download;5\n"
    "2026-04;FRZ032600006;-1,00;EUR;Refund;-1\n"
    # 8.00 + 4.00 + 5.00 - 1.00 = 16.00
    "Total;;16,00;;;\n")

# Sonar Digital's workbook of May and June, amounts as numbers.
SONAR_HEADER = ["Period", "ISRC", "Store", "Country", "Units", "Revenue", "Currency", "Type"]
SONAR_ROWS = [
    SONAR_HEADER,
    ["2026-05", "FRZ032600003", "Spotify", "FR", 1000, 5.50, "EUR", "Streaming"],
    ["2026-05", "FRZ032600018", "Apple Music", "FR", 500, 3.00, "EUR", "Streaming"],
    ["2026-06", "FRZ032600010", "Deezer", "DE", 500, 2.00, "EUR", "Streaming"],
]

# The same workbook as Sonar sent it again: May's amounts were one euro short.
SONAR_CORRECTED_ROWS = [
    SONAR_HEADER,
    ["2026-05", "FRZ032600003", "Spotify", "FR", 1000, 6.50, "EUR", "Streaming"],
    ["2026-05", "FRZ032600018", "Apple Music", "FR", 500, 4.00, "EUR", "Streaming"],
    ["2026-06", "FRZ032600010", "Deezer", "DE", 500, 2.00, "EUR", "Streaming"],
]


def write_xlsx(path, rows):
    import openpyxl  # Debian's python3-openpyxl, installed by scripts/setup
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Sales"
    for row in rows:
        sheet.append(row)
    book.save(path)


# The first run, worked out line by line (rates: Zoé 15 %, downloads 20 %, downloads abroad 10 %,
# streams 18 % once 10,000 are counted; Bo Karr 20 %; the producer 3 % of tracks 1-4, paid out
# of Zoé's royalties; dollars at 0.90).
#
# Zoé's streams in January: 16 tracks × 600 + 400 (the live code, attributed to track 5) =
# 10,000, so every January stream earns 15 % and every later one 18 %.
#   example, January: 16 streams × 2.40 × 15 % = 16 × 0.36 = 5.76
#                     the live take 0.80 × 15 % = 0.12
#                     download of track 6, 7.00 × 20 % = 1.40
#                     download of track 2 in Germany, 1.00 × 10 % = 0.10
#                     album 2 downloaded, 8.00 split over 8 tracks = 1.00 each; her 4 × 20 % = 0.80
#                     = 5.76 + 0.12 + 1.40 + 0.10 + 0.80 = 8.18
#   Azur:             stream of track 1 in February, 8.00 × 18 % = 1.44
#                     download of track 6, 5.00 × 20 % = 1.00
#                     refund of track 6 (no channel named: the main rate), -1.00 × 15 % = -0.15
#                     = 1.44 + 1.00 - 0.15 = 2.29
#   Sonar:            5.50 × 18 % = 0.99, and track 10 in Germany 2.00 × 18 % = 0.36; = 1.35
#   dollars:          10.00 USD × 0.90 = 9.00 EUR × 18 % = 1.62
#   gross: 8.18 + 2.29 + 1.35 + 1.62 = 13.44
# The producer's 3 % of tracks 1-4, charged to Zoé:
#   example: 4 × 2.40 × 3 % = 0.288, and the German download 1.00 × 3 % = 0.03
#   Azur 8.00 × 3 % = 0.24; Sonar 5.50 × 3 % = 0.165; dollars 9.00 × 3 % = 0.27
#   = 0.288 + 0.03 + 0.24 + 0.165 + 0.27 = 0.993
# earned 13.44 - 0.993 = 12.447; the balance to recoup is the advance 1,000.00 and half of the
# 300.00 mastering, 1,150.00: all 12.447 is recouped, 1,150.00 - 12.447 = 1,137.553 stays, and
# nothing is due.
ZOE_FIRST = {"gross_earned": "13.44", "paid_to_others": "0.993", "earned": "12.447", "booked": "1150",
             "unrecouped_open": "1150", "recouped": "12.447", "unrecouped_close": "1137.553",
             "payable": "0", "due": "0"}
# Bo Karr, 20 % of everything on tracks 17-20:
#   example: 4 streams × 2.00 = 8.00, and his half of the album download 4 × 1.00 = 4.00
#   Azur 4.00; Sonar 3.00; dollars 2.00 USD × 0.90 = 1.80
#   (8.00 + 4.00 + 4.00 + 3.00 + 1.80) × 20 % = 20.80 × 20 % = 4.16, all of it due.
BO_FIRST = {"gross_earned": "4.16", "paid_to_others": "0", "earned": "4.16", "booked": "0", "recouped": "0",
            "unrecouped_close": "0", "payable": "4.16", "due": "4.16"}

# The corrected workbook adds 1.00 to track 3 and 1.00 to track 18 in May:
#   Zoé +1.00 × 18 % = +0.18, gross 13.44 + 0.18 = 13.62; the producer +1.00 × 3 % = +0.03,
#   0.993 + 0.03 = 1.023; earned 13.62 - 1.023 = 12.597, all recouped: 1,150.00 - 12.597 = 1,137.403.
ZOE_SECOND = {"gross_earned": "13.62", "paid_to_others": "1.023", "earned": "12.597", "recouped": "12.597",
              "unrecouped_close": "1137.403", "payable": "0", "due": "0"}
# Bo Karr +1.00 × 20 % = +0.20: 4.36 payable, of which the first version stated 4.16, so 0.20 is due now.
BO_SECOND = {"gross_earned": "4.36", "earned": "4.36", "payable": "4.36"}


def check_figures(snapshot, want, what):
    figures = json.loads(snapshot)["statement"]
    for key, value in want.items():
        equal(Decimal(figures[key]), Decimal(value), f"{what}: {key}")


def tool_output(*args):
    done = subprocess.run(list(args), capture_output=True, timeout=60)
    check(done.returncode == 0, f"{args[0]} failed: {done.stdout!r} {done.stderr!r}")
    return done.stdout.decode()


def check_pdf(pdf, snapshot, folder):
    """qpdf finds nothing wrong, Inter is the only font, and the attached snapshot is the stored one."""
    path = os.path.join(folder, "statement.pdf")
    with open(path, "wb") as out:
        out.write(pdf)
    tool_output("qpdf", "--check", path)
    fonts = tool_output("pdffonts", path).splitlines()[2:]
    check(fonts, "the PDF names no font")
    for line in fonts:
        name = line.split()[0]
        check(name.split("+")[-1].startswith("Inter"), f"a font that is not Inter: {line}")
    attached = os.path.join(folder, "attached.json")
    tool_output("pdfdetach", "-savefile", "snapshot.json", "-o", attached, path)
    with open(attached, "rb") as got:
        equal(got.read(), snapshot, "the attached snapshot")


def statements_by_account(dev, ids, folder):
    """The statements of `ids` by account, each PDF checked against its stored snapshot."""
    found = {}
    for statement_id in ids:
        row = dev.read("rows.get", {"table": "statement", "row": statement_id})
        check(row["frozen"], f"statement {statement_id} is frozen")
        group = row["groups"]["statement"]
        pdf = dev.blob(group["pdf_blob"])
        snapshot = dev.blob(group["snapshot_blob"])
        check_pdf(pdf, snapshot, folder)
        found[group["account"]] = {"id": statement_id, "row": group, "snapshot": snapshot}
    return found


def run(dev):
    work = os.path.join(dev.home, "files")
    os.makedirs(work)

    with Step("1. found the workspace: name, country FR, currency EUR, six-month periods"):
        answers = dev.invoke(("workspace_state", {}), ("create_workspace", {}), ("recovery_words_seen", {}),
                             ("workspace_state", {}))
        equal(answers[0], "none", "state before")
        check(isinstance(answers[1], list) and len(answers[1]) == 24, f"recovery words: {answers[1]}")
        equal(answers[3], "open", "state after")
        dev.words = " ".join(answers[1])
        equal(dev.tool("label.currency", {"currency": "EUR"}), {"currency": "EUR"}, "currency")
        dev.tool("statements.period_length", {"months": 6})
        dev.tool("rows.put", {"act": "setting.set", "changes": [
            {"table": "setting", "row": "label.name", "groups": {"value": {"v": "Disques Pemdry"}}},
            {"table": "setting", "row": "label.country", "groups": {"value": {"v": "FR"}}}]})
        label = dev.read("settings.label", None)
        equal((label["name"], label["country"], label["currency"], label["periodMonths"]),
              ("Disques Pemdry", "FR", "EUR", 6), "label settings")

    with Step("2. the catalogue: 20 tracks of two albums, from the ISRCs of the first report"):
        path = write(os.path.join(work, "exemple-2026-01.csv"), example_january())
        imported = dev.tool("reports.import", {"id": "rep-exemple-01", "name": "exemple-2026-01.csv", "path": path})
        # 21 codes the catalogue does not hold yet: the 20 tracks and the live take's own code.
        equal((imported["distributor"], imported["lines"], imported["template"], imported["new_tracks"]),
              ("Exemple Distribution", 24, "exemple-distribution@v1", 21), "first import")
        wanted = [isrc(n) for n in range(1, 21)]
        found = sorted(entry["isrc"] for entry in dev.read("catalogue.view", {})["found"])
        equal(found, wanted + [isrc(99)], "codes found")
        equal(dev.tool("catalogue.add_tracks", {"isrcs": wanted}), {"added": 20}, "tracks added")
        dev.tracks = {entry["isrc"]: entry["id"] for entry in dev.read("catalogue.view", {})["tracks"]}
        equal(sorted(dev.tracks), wanted, "catalogue")

    with Step("3. three contracts and a recoupable cost"):
        # Zoé: album 1 (tracks 1-12) and her half of album 2 (13-16); 15 %, downloads 20 %, downloads
        # abroad 10 %; streams earn 18 % once 10,000 have been counted; an advance of 1,000.00.
        zoe = dev.tool("contracts.add", {
            "artist": "Zoé", "reference": "ZO-2026", "signed": "2025-12-01", "rate": 1500,
            "advance_cents": 100000, "advance_month": "2026-01",
            "tracks": [track(dev, n) for n in range(1, 17)], "payees": [["Zoé", 10000]],
            "rates": [{"channel": "download", "territory": None, "usage": None, "rate": 2000},
                      {"channel": "download", "territory": "export", "usage": None, "rate": 1000}],
            "step": {"counter": "units", "threshold": 10000, "channel": "streaming", "rate": 1800}})
        check(zoe.get("added") is True, f"Zoé's contract: {zoe}")
        dev.zoe = zoe["account"]
        # Bo Karr: the other half of album 2 (tracks 17-20) at 20 %.
        bo = dev.tool("contracts.add", {"artist": "Bo Karr", "rate": 2000,
                                        "tracks": [track(dev, n) for n in range(17, 21)],
                                        "payees": [["Bo Karr", 10000]]})
        check(bo.get("added") is True, f"Bo Karr's contract: {bo}")
        dev.bo = bo["account"]
        # The producer: 3 points on tracks 1-4, paid out of Zoé's royalties.
        producer = dev.tool("contracts.add", {"artist": "Max Prod", "kind": "points", "points": True, "rate": 300,
                                              "tracks": [track(dev, n) for n in range(1, 5)],
                                              "payees": [["Max Prod", 10000]], "paid_from": dev.zoe})
        check(producer.get("added") is True, f"the producer's contract: {producer}")
        dev.producer = producer["account"]
        # Mastering, 300.00 of which half is recoupable from Zoé's royalties.
        cost = dev.tool("costs.add", {"account": dev.zoe, "what": "Mastering", "amount_cents": 30000,
                                      "month": "2026-02", "recoupable": 5000})
        check(cost.get("added") is True, f"cost: {cost}")
        view = {entry["account"]: entry for entry in dev.read("contracts.view", {})}
        equal(view[dev.zoe]["unrecouped"], 100000 + 15000, "Zoé's unrecouped balance")
        equal(len(view), 3, "contracts")

    with Step("4. the first report's open lines decided; two reports in formats taught here"):
        groups = {group["key"]: group for group in dev.read("lines.view", {})["groups"]}
        equal(sorted(groups), ["isrc:FRZ032600099", "upc:3760000000024"], "open line groups")
        # The live take of track 5 under a code of its own: attributed to track 5, remembered.
        decided = dev.tool("lines.decide", {
            "groups": [{"distributor": "Exemple Distribution", "key": "isrc:FRZ032600099"}],
            "tracks": [track(dev, 5)], "remember": True})
        equal((decided["groups"], decided["lines"], len(decided["rules"])), (1, 1, 1), "code decided")
        # The download of album 2 as a whole: split evenly over its eight tracks, remembered.
        decided = dev.tool("lines.decide", {
            "groups": [{"distributor": "Exemple Distribution", "key": "upc:3760000000024"}],
            "tracks": [track(dev, n) for n in range(13, 21)], "remember": True})
        equal((decided["groups"], decided["lines"]), (1, 1), "album decided")

        azur = write(os.path.join(work, "azur-2026-h1.csv"), AZUR_REPORT)
        editor = dev.read("reports.mapping", {"path": azur})
        equal(editor["known"], None, "Azur's format is unknown")
        choices = dict(editor["guess"], distributor="Disques Azur")
        equal((choices["decimal"], choices["refunds"], choices["columns"]["net"]), ("comma", ["Refund"], 2),
              "the editor's guess for Azur")
        preview = dev.read("reports.mapping_preview", {"path": azur, "choices": choices})
        equal((preview["ok"], preview["lines"], preview["total_check"], preview["file_total"]),
              (True, 4, "matches", 1600), "Azur's preview")
        equal([(line["net"], line["refund"]) for line in preview["first"]],
              [(800, False), (400, False), (500, False), (-100, True)], "Azur's lines")
        taught = dev.tool("reports.import_mapped", {"id": "rep-azur-h1", "name": "azur-2026-h1.csv", "path": azur,
                                                     "choices": choices})
        equal((taught["distributor"], taught["lines"], taught["unmatched"]), ("Disques Azur", 4, 0), "Azur imported")

        sonar = os.path.join(work, "sonar-2026-h1.xlsx")
        write_xlsx(sonar, SONAR_ROWS)
        editor = dev.read("reports.mapping", {"path": sonar})
        choices = dict(editor["guess"], distributor="Sonar Digital", decimal="point")
        preview = dev.read("reports.mapping_preview", {"path": sonar, "choices": choices})
        equal((preview["ok"], preview["lines"], preview["totals"]), (True, 3, [{"currency": "EUR", "net": 1050}]),
              "Sonar's preview")
        taught = dev.tool("reports.import_mapped", {"id": "rep-sonar-h1", "name": "sonar-2026-h1.xlsx", "path": sonar,
                                                     "choices": choices})
        equal((taught["distributor"], taught["lines"], taught["unmatched"]), ("Sonar Digital", 3, 0), "Sonar imported")
        lines = dev.read("lines.view", {})
        equal((lines["groups"], lines["blocking"], len(lines["decisions"])), ([], 0, 2), "every line placed")

    with Step("5. a dollar rate for the period, and a report in dollars"):
        equal(dev.tool("rates.set", {"currency": "USD", "rate": "0.90", "from": "2026-01", "to": "2026-06"}),
              {"row": "fx-2026-01-USD"}, "the dollar rate")
        path = write(os.path.join(work, "exemple-2026-03-usd.csv"), EXAMPLE_USD)
        imported = dev.tool("reports.import", {"id": "rep-exemple-03-usd", "name": "exemple-2026-03-usd.csv",
                                               "path": path})
        equal((imported["lines"], imported["unmatched"]), (2, 0), "the dollar report")

    with Step("6. the run of January-June: preview, issue, the statements' PDFs and figures"):
        preview = dev.read("statements.preview", {"from": "2026-01", "to": "2026-06"})
        equal(preview["ready"], True, "the run is ready")
        gate = dev.read("statements.overview", {})["gate"]
        # The album download split between two artists' accounts is worth a look, not a blocker.
        equal([(entry["code"], entry["level"]) for entry in gate],
              [("reports", "ok"), ("contracts", "ok"), ("album_split", "warning")], "the checklist")
        issued = dev.tool("statements.issue", {"from": "2026-01", "to": "2026-06", "language": "fr",
                                               "issued_on": [2026, 7, 3]})
        equal((issued["issued"], len(issued["statements"])), (True, 3), "issued")
        dev.first = statements_by_account(dev, issued["statements"], work)
        equal(sorted(dev.first), sorted([dev.zoe, dev.bo, dev.producer]), "one statement per account")
        check_figures(dev.first[dev.zoe]["snapshot"], ZOE_FIRST, "Zoé's statement")
        # Streams counted: 10,000 in January, then Azur 2,000, Sonar 1,000 + 500, dollars 1,000.
        escalation = json.loads(dev.first[dev.zoe]["snapshot"])["statement"]["escalations"][0]
        equal((Decimal(escalation["value"]), escalation["reached"]), (Decimal(14500), True), "Zoé's streams counted")
        check_figures(dev.first[dev.bo]["snapshot"], BO_FIRST, "Bo Karr's statement")

    with Step("7. Sonar's corrected workbook: a correction, previewed and issued by reissue"):
        corrected = os.path.join(work, "sonar-2026-h1-corrected.xlsx")
        write_xlsx(corrected, SONAR_CORRECTED_ROWS)
        imported = dev.tool("reports.import", {"id": "rep-sonar-h1-v2", "name": "sonar-2026-h1-corrected.xlsx",
                                               "path": corrected, "replaces": "rep-sonar-h1",
                                               "correction": "Sonar Digital corrected May", "opened_on": [2026, 8, 1]})
        equal(imported["corrections"], ["corr-run-2026-01-2026-06-1"], "the correction opened by the import")
        preview = dev.read("corrections.preview", {"run": "run-2026-01-2026-06"})
        equal((preview["route"], preview["changes"][0]["kind"]), ("reissue", "report_replaced"), "the correction")
        before_after = {entry["account"]: (entry["before"]["earned"], entry["after"]["earned"], entry["dueNow"])
                        for entry in preview["accounts"]}
        # In cents: Zoé 12.447 -> 12.597 (both recouped), Bo Karr 4.16 -> 4.36 of which 0.20 is due now.
        equal((before_after[dev.zoe], before_after[dev.bo]), ((1245, 1260, 0), (416, 436, 20)), "what changes")
        issued = dev.tool("corrections.issue", {"id": "corr-run-2026-01-2026-06-1", "expected": preview["expected"],
                                                "issued_on": [2026, 8, 3], "language": "fr"})
        equal((issued["route"], len(issued["statements"])), ("reissue", 3), "reissued")
        dev.second = statements_by_account(dev, issued["statements"], work)
        check_figures(dev.second[dev.zoe]["snapshot"], ZOE_SECOND, "Zoé's second version")
        check_figures(dev.second[dev.bo]["snapshot"], BO_SECOND, "Bo Karr's second version")
        settlement = json.loads(dev.second[dev.bo]["snapshot"])["statement"]["settlement"]
        equal((Decimal(settlement["stated"]), Decimal(settlement["due_now"])), (Decimal("4.16"), Decimal("0.20")),
              "Bo Karr's settlement against the first version")
        archive = dev.read("statements.archive", {})
        bo = [(entry["version"], entry["id"], entry["replaces"], entry["replacedBy"], entry["due"])
              for entry in archive if entry["account"] == dev.bo]
        first, second = dev.first[dev.bo]["id"], dev.second[dev.bo]["id"]
        equal(bo, [(2, second, first, None, 20), (1, first, None, second, 416)], "Bo Karr's statements in the archive")
        equal(len(archive), 6, "statements in the archive")

    with Step("8. an audit pack, the whole workspace exported, a backup restored into a second home"):
        out = os.path.join(dev.home, "exports")
        bo_second = dev.second[dev.bo]
        pack = dev.tool("export.audit_pack", {"statement": bo_second["id"], "folder": out})
        with zipfile.ZipFile(pack["path"]) as pack_file:
            names = pack_file.namelist()
            equal(pack_file.read("1 statement/snapshot.json"), bo_second["snapshot"], "the pack's snapshot")
            equal(pack_file.read("1 statement/replaced/snapshot v1.json"), dev.first[dev.bo]["snapshot"],
                  "the pack's replaced snapshot")
        for name in ["1 statement/correction.json", "2 report rows/sonar-2026-h1-corrected (original).xlsx",
                     "2 report rows/sonar-2026-h1-corrected.xlsx.csv",
                     "3 contract/terms.json", "4 costs/costs.json", "5 history/statement.csv"]:
            check(name in names, f"{name} in the audit pack: {names}")
        exported = dev.tool("export.all", {"on": [2026, 8, 4], "folder": out})
        # Six statements (three accounts, two versions each); five reports, the replaced one too.
        equal((exported["statements"], exported["reports"], exported["tables"]), (6, 5, 31), "the export")
        check(os.path.isdir(exported["folder"]), "the export's folder")

        backed_up, newest = dev.invoke(("back_up_now", {}), ("last_backup", {}))
        check("created" in backed_up, f"back_up_now: {backed_up}")
        equal(newest, backed_up, "the newest backup")
        backup = os.path.join(backed_up["folder"], f"veldmark-{backed_up['created']}.vmk")
        check(os.path.isfile(backup) and os.path.isfile(os.path.join(backed_up["folder"], "recovery.wrap")),
              "the backup and its recovery wrap")
        archive = dev.read("statements.archive", {})

        second = Dev(dev.program, os.path.join(dev.home, "second-home"))
        os.makedirs(second.home)
        equal(second.invoke(("workspace_state", {}), ("restore_workspace", {"path": backup, "words": dev.words}),
                            ("workspace_state", {})), ["none", None, "open"], "the restore")
        equal(second.read("statements.archive", {}), archive, "the restored archive")
        for entry in archive:
            mine = dev.read("rows.get", {"table": "statement", "row": entry["id"]})["groups"]["statement"]
            theirs = second.read("rows.get", {"table": "statement", "row": entry["id"]})["groups"]["statement"]
            equal((theirs["snapshot_hash"], theirs["pdf_blob"]), (mine["snapshot_hash"], mine["pdf_blob"]),
                  f"statement {entry['id']} restored")
        dev.restored = second

    with Step("9. refused imports on the restored workspace: each its code, nothing written"):
        restored = dev.restored
        before = restored.read("history.list", {})
        azur = os.path.join(work, "azur-2026-h1.csv")
        fifo = os.path.join(work, "a-fifo.csv")
        os.mkfifo(fifo)
        empty = write(os.path.join(work, "empty.csv"), "")
        noise = os.path.join(work, "noise.csv")
        with open(noise, "wb") as out:
            out.write(random.Random(37).randbytes(4096))
        for path, code in [(azur, "report_same_file"), (fifo, "file"), (empty, "report_empty"),
                           (noise, "report_unreadable")]:
            answer = restored.tool("reports.import", {"id": "rep-again", "name": os.path.basename(path), "path": path},
                                   fails=True)
            equal(answer, {"code": code}, f"importing {os.path.basename(path)}")
        equal(restored.read("history.list", {}), before, "the history after the refused imports")


def keyring_turn(scratch):
    """Takes this run's turn at the private keyring of scripts/with-keyring: (None, the lock held
    while it is kept). Every workspace's root key lives under one keychain item, so the tests that
    use the keyring take turns. Without the keyring: (the exit status, None), skipped or, under
    CI=true, failed."""
    if os.environ.get("TALLYHAND_PRIVATE_KEYRING") != "1":
        if os.environ.get("CI") == "true":
            print("FAILED: needs the private keyring of scripts/with-keyring "
                  "(under CI=true a missing tool fails the test)", file=sys.stderr)
            return 1, None
        print("skipped: needs the private keyring of scripts/with-keyring")
        return SKIP, None
    os.makedirs(scratch, exist_ok=True)
    lock = open(os.path.join(os.environ.get("XDG_RUNTIME_DIR", scratch), "tallyhand-keychain-tests.lock"), "a+")
    fcntl.flock(lock, fcntl.LOCK_EX)
    return None, lock


def in_private_keyring(scratch, prefix, body):
    """Runs body(folder) with a new folder of its own under `scratch` (removed afterwards), one
    test of the private keyring at a time: 0 when it passes, 1 with the failure on stderr when it
    fails; without the private keyring of scripts/with-keyring SKIP, or 1 under CI=true."""
    refused, lock = keyring_turn(scratch)  # the lock is held until this returns
    if refused is not None:
        return refused
    this_run = tempfile.mkdtemp(prefix=f"{prefix}-{os.getpid()}-", dir=scratch)
    try:
        body(this_run)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(this_run, ignore_errors=True)
    return 0


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, scratch = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

    def scenario(this_run):
        home = os.path.join(this_run, "home")
        os.mkdir(home, 0o700)
        run(Dev(program, home))

    status = in_private_keyring(scratch, "run", scenario)
    if status == 0:
        print(f"the whole scenario took {time.monotonic() - STARTED:.1f} s")
    return status

if __name__ == "__main__":
    sys.exit(main())
