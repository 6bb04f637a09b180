#!/usr/bin/python3
"""The peer of BM_ImportMegabytes: what a label would write instead of the program's import.

Reads a report in the built-in example format (semicolons, French decimals, a header row, an
optional "Total" row) with the csv module, reads the quantity and the net amount as exact
Decimals, and stores every row in a table of an SQLite database, committed once: the plain
Python csv + Decimal + sqlite3 import. Streams: one row in memory at a time, inserted in batches.

usage: import_csv_sqlite.py REPORT.csv DATABASE
Prints one line of JSON: {"rows": N, "stored_bytes": size of the database file}.
"""
import csv
import json
import os
import sqlite3
import sys
from decimal import Decimal


def french_decimal(text):
    return Decimal(text.replace("\u00a0", "").replace(" ", "").replace(".", "").replace(",", "."))


def main(report, database):
    if os.path.exists(database):
        os.remove(database)
    db = sqlite3.connect(database)
    db.execute(
        "CREATE TABLE line (row_no INTEGER, sale_month TEXT, isrc TEXT, store TEXT, country TEXT,"
        " sales_type TEXT, quantity TEXT, net TEXT, currency TEXT)"
    )
    rows = 0
    batch = []
    total = Decimal(0)
    with open(report, newline="", encoding="utf-8") as f:
        reader = csv.reader(f, delimiter=";")
        next(reader)
        for row_no, cells in enumerate(reader, start=2):
            if not cells or cells[0] == "Total":
                continue
            month, isrc, store, country, kind, quantity, net, currency = cells[:8]
            amount = french_decimal(net)
            total += amount
            batch.append((row_no, month, isrc, store, country, kind, str(french_decimal(quantity)), str(amount), currency))
            if len(batch) == 10_000:
                db.executemany("INSERT INTO line VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", batch)
                rows += len(batch)
                batch.clear()
    db.executemany("INSERT INTO line VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", batch)
    rows += len(batch)
    db.commit()
    db.close()
    print(json.dumps({"rows": rows, "stored_bytes": os.path.getsize(database), "net_total": str(total)}))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
