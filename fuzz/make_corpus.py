#!/usr/bin/python3
"""Writes the committed seed corpora (fuzz/corpus/TARGET/) and the regression inputs
(fuzz/regressions/TARGET/) of the fuzz targets.

Run from the repository's top folder: /usr/bin/python3 fuzz/make_corpus.py. The output is the
same on every run (fixed archive dates), so the committed files change only with this script.
The report-file seeds also take the small test fixtures of libs/reports/tests/fixtures.
"""
import base64
import io
import json
import re
import os
import shutil
import struct
import subprocess
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "libs", "reports", "tests", "fixtures")
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def write(kind, target, name, data):
    folder = os.path.join(ROOT, "fuzz", kind, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def seed(target, name, data):
    write("corpus", target, name, data)


def regression(target, name, data):
    write("regressions", target, name, data)


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def make_zip(members, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compresslevel=9) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    return out.getvalue()


def xlsx_members(rows, sheet="S", shared=None):
    members = [
        ("xl/workbook.xml",
         f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets><sheet name="{sheet}" sheetId="1" '
         'r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels",
         '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
         '</Relationships>'),
        ("xl/worksheets/sheet1.xml",
         f'<worksheet xmlns="{MAIN}"><sheetData>{rows}</sheetData></worksheet>'),
    ]
    if shared is not None:
        items = "".join(f"<si><t>{s}</t></si>" for s in shared)
        members.append(("xl/sharedStrings.xml", f'<sst xmlns="{MAIN}">{items}</sst>'))
    return members


SMALL_ROWS = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>Net</t></is></c></row>'
              '<row r="2"><c r="A2" t="b"><v>1</v></c><c r="B2"><v>12.5</v></c><c r="C2" t="e"><v>#N/A</v></c>'
              '<c r="D2" t="str"><f>A1</f><v>x</v></c></row>')


# The compound file of the workbook tests: a version 3 file of 512-byte sectors, the header
# fields set by offset, then the sectors.
def compound_file(header, sectors):
    data = bytearray(512 * (1 + len(sectors)))

    def put(at, value):
        data[at:at + 4] = struct.pack("<I", value)

    data[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
    data[0x1A] = 3
    data[0x1E] = 9
    put(0x38, 4096)
    put(0x3C, 0xFFFFFFFE)
    for i in range(109):
        put(0x4C + 4 * i, 0xFFFFFFFF)
    for at, value in header:
        put(at, value)
    for s, words in enumerate(sectors):
        for i, word in enumerate(words):
            put(512 * (s + 1) + 4 * i, word)
    return bytes(data)


def difat_loop():
    """A DIFAT sector that names itself next, under a count of 2^32 - 1: once a 30 s hang."""
    self_difat = [0xFFFFFFFF] * 128
    self_difat[127] = 0
    return compound_file([(0x2C, 1), (0x44, 0), (0x48, 0xFFFFFFFF)], [self_difat])


def directory_loop():
    fat = [0xFFFFFFFF] * 128
    fat[0] = 0xFFFFFFFD
    fat[1] = 1
    directory = [0] * 128
    directory[0] = 0x0052
    directory[64 // 4] = 0x00050004
    directory[68 // 4] = directory[72 // 4] = directory[76 // 4] = 0xFFFFFFFF
    directory[116 // 4] = 0xFFFFFFFE
    return compound_file([(0x2C, 1), (0x30, 1), (0x4C, 0)], [fat, directory])


def descending_rows(count):
    """Rows written last row first: building the sheet was once quadratic in them."""
    rows = "".join(f'<row r="{r}"><c r="B{r}"><v>{r}</v></c><c r="A{r}" t="inlineStr"><is><t>a{r}</t></is></c></row>'
                   for r in range(count, 0, -1))
    return make_zip(xlsx_members(rows))


def report_files():
    small = [n for n in sorted(os.listdir(FIXTURES))
             if not n.endswith(".py") and os.path.getsize(os.path.join(FIXTURES, n)) <= 16384]
    return {n: fixture(n) for n in small}


def reports_corpora():
    files = report_files()
    csv = {n: d for n, d in files.items() if n.endswith(".csv")}
    tsv = "Titre\tArtiste\tNet\n\"Un, deux\"\tA\t1,50\n\n\"quoted \"\"twice\"\"\"\tB\t2\n"
    texts = dict(csv)
    texts["tabs.tsv"] = tsv
    texts["semicolons.csv"] = "a;b;c\r\n1;2,5;3\r\n;;\r\n"
    texts["utf16le.csv"] = "\ufeffTitre,Net\nÉté,1\n".encode("utf-16-le")
    texts["utf16be.csv"] = "\ufeffTitre,Net\nÉté,1\n".encode("utf-16-be")
    texts["shift_jis.csv"] = "曲名,金額\n夏,1\n".encode("shift_jis")
    xlsx = make_zip(xlsx_members(SMALL_ROWS, shared=["Titre"]))
    archive = make_zip([("a.csv", "1,2,3\n4,5,6\n"), ("dir/", ""), ("b.xlsx", xlsx),
                        ("__MACOSX/a.csv", "x"), ("c.tsv", tsv)])

    for name, data in files.items():
        seed("open_table", name, data)
    for name, data in texts.items():
        seed("open_table", name, data)
        seed("delimited", name, data)
    seed("open_table", "small.xlsx", xlsx)
    seed("open_table", "mixed.zip", archive)
    # One record of 17,000 cells and no line end: refused at its first record, streamed or whole.
    seed("open_table", "one_line.csv", "12," * 17000)

    for i, (name, data) in enumerate(sorted(texts.items())):
        if isinstance(data, str):
            data = data.encode()
        seed("charset", name, bytes([i * 7 % 256]) + data)
    seed("charset", "koi8r.txt", bytes([15]) + "Привет, мир".encode("koi8_r"))
    seed("charset", "gbk.txt", bytes([29]) + "你好".encode("gbk"))
    seed("charset", "big5.txt", bytes([31]) + "你好".encode("big5"))
    seed("charset", "euc_jp.txt", bytes([32]) + "こんにちは".encode("euc_jp"))
    seed("charset", "iso2022jp.txt", bytes([33]) + "こんにちは".encode("iso2022_jp"))
    seed("charset", "euc_kr.txt", bytes([35]) + "안녕".encode("euc_kr"))

    for name, data in files.items():
        if name.endswith((".zip", ".xlsx")):
            seed("zip", name, data)
        if name.endswith(".xlsx"):
            seed("xlsx", name, data)
        if name.endswith(".xls"):
            seed("xls", name, data)
    seed("zip", "mixed.zip", archive)
    seed("zip", "stored.zip", make_zip([("a.csv", "1,2\n"), ("b.txt", "x")], zipfile.ZIP_STORED))
    seed("xlsx", "small.xlsx", xlsx)

    # The members of an archive as zip_built cuts them: name, line feed, bytes, "\n--\n".
    def members(pairs):
        return "\n--\n".join(f"{n}\n{d}" for n, d in pairs)
    seed("zip_built", "xlsx_parts", members(xlsx_members(SMALL_ROWS, shared=["Titre"])))
    seed("zip_built", "archive_walk", members([("a.csv", "1,2,3\n4,5,6"), ("=b.tsv", "x\ty"),
                                               ("__MACOSX/c.csv", "1"), ("d/", ""), ("e.txt", "Net;2,5")]))
    seed("zip_built", "xlsx_in_archive", members([("book.xlsx", "PK\x03\x04"), ("a.csv", "1")]))

    # The report-lines path: the example template's JSON, a NUL, then a report.
    template = extract_example_template()
    report = fixture("exemple_distribution.csv")
    seed("report_lines", "example_template", template + b"\0" + report)
    seed("report_lines", "builtin_only", report)
    for name, data in csv.items():
        seed("report_lines", "builtin_" + name, data)

    # The mapping editor's guess: the header row, then a report file.
    for name, data in texts.items():
        if isinstance(data, str):
            data = data.encode()
        seed("mapping_suggestion", name, b"\0" + data)
    seed("mapping_suggestion", "store_points.csv",
         b"\0TRACK_ISRC_CODE,TRACK_ARTIST,TRANSACTION_DATE,NET_TOTAL,SALE_TYPE\n"
         b"USMKV0904403,\"DJ Dan,Ido\",2017-07-28,0.46,Sale\n,Jarred Gallo,2017-07-31,-0.92,Void\n")

    # Regression inputs of the faults found by fuzzing.
    regression("xls", "difat_loop.xls", difat_loop())
    regression("xls", "directory_loop.xls", directory_loop())
    regression("xls", "a1_and_iv65536.xls", fixture("giant.xls"))
    regression("open_table", "difat_loop.xls", difat_loop())
    regression("open_table", "a1_and_iv65536.xls", fixture("giant.xls"))
    regression("open_table", "descending_rows.xlsx", descending_rows(30_000))
    regression("xlsx", "descending_rows.xlsx", descending_rows(30_000))
    regression("open_table", "commas.zip", make_zip([("bomb.csv", "," * (64 << 20))]))
    # A text in a legacy encoding whose first byte outside ASCII comes after the first pieces of a
    # reading that streams: the detector once saw it from the piece holding that byte on, and
    # named another encoding than over the whole file.
    regression("open_table", "late_latin_bytes.csv", b'Mois de vente;ISRC;PlateforMois %de vente;ISRC;Plateforme;Pays;Type de vente;Quantit\xc3\xa9;Reven eunt;Devise\n2026-03;FR-Z03-26-00001;Spotify;FR\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8\xf8;Stream abonnement;T*0 03-26-00001;iTunes;FR;Remboursement;-1;-0,69;EUR\nTotal;;;;;;467,81;\n')


def extract_example_template():
    """The built-in example template's JSON text, as the program carries it."""
    with open(os.path.join(ROOT, "libs", "reports", "builtin_template.cpp"), encoding="utf-8") as f:
        text = f.read()
    start = text.index('R"json(') + len('R"json(')
    return text[start:text.index(')json"', start)].encode()


def cbor_corpus():
    items = {
        "uint": "00", "uint64": "1bffffffffffffffff", "negative": "3bffffffffffffffff",
        "bytes": "4401020304", "text": "6449455446", "array": "83010203",
        "map": "a2616101616202", "nested": "a1616183a10102f4f5", "tag": "c074323031332d30332d32315432303a30343a30305a",
        "floats": "83f93c00fa47c35000fb3ff199999999999a", "nan": "f97e00", "simple": "84f4f5f6f7",
        "indefinite": "9f5f42010243030405ff7f6161ff9fffbf6161ffff", "unsorted_map": "a3616302616101616203",
        "long_head": "1900ff", "undefined": "f7",
    }
    for name, hexed in items.items():
        seed("cbor", name, bytes.fromhex(hexed))
    regression("cbor", "deep_arrays", b"\x81" * 100_000)


def json_corpus():
    texts = {
        "object": '{"b":1,"a":[true,false,null],"c":{"d":"e"}}',
        "numbers": "[0,-0,1.5,1e21,1.25e-6,-9223372036854775808,18446744073709551615,0.1]",
        "strings": '["\\u0000\\u001f\\"\\\\/","\\ud83d\\ude00","é","\\n\\t"]',
        "blanks": ' \n { "a" : [ 1 , 2 ] } \t',
        "template": extract_example_template().decode(),
    }
    for name, text in texts.items():
        seed("json", name, text)
    # An operation input nested 300,000 deep: once a stack overflow in the record readers.
    regression("json", "nested_300000", "[" * 300_000 + "]" * 300_000)
    regression("json", "nested_objects_128", '{"a":' * 128 + "1" + "}" * 128)


# ---- CBOR, as the skeleton and the operation inputs need it ----

def cbor_head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    for extra, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if n < 1 << (8 * size):
            return bytes([major << 5 | extra]) + n.to_bytes(size, "big")
    raise ValueError(n)


def cbor(value):
    if value is None:
        return b"\xf6"
    if isinstance(value, int):
        return cbor_head(0, value) if value >= 0 else cbor_head(1, -1 - value)
    if isinstance(value, bytes):
        return cbor_head(2, len(value)) + value
    if isinstance(value, str):
        data = value.encode()
        return cbor_head(3, len(data)) + data
    if isinstance(value, list):
        return cbor_head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, dict):
        return cbor_head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(value)


def skeleton(changes, n=1, head=bytes(32), stream="authored"):
    return cbor([1, 10, bytes([0x5A]) * 16, stream, bytes([1]) * 16, bytes([0x81]) * 16, n, head,
                 ["user", "ana"], "track.add", bytes(32), 1_700_000_000_000, changes])


def skeleton_corpus():
    put = ["track", "t1", "put", None, [["identity", bytes(range(32))]]]
    seed("skeleton", "put", skeleton([put]))
    seed("skeleton", "empty", skeleton([]))
    seed("skeleton", "kinds", skeleton([["track", "t1", k, bytes(32), []]
                                         for k in ("delete", "undelete", "freeze", "event")], n=7, head=bytes([9]) * 32))
    seed("skeleton", "derived", skeleton([put, put], stream="derived"))


# ---- Batches of ops for apply_ops, in the order its reader takes the choices ----

SIGN, COMMIT, CHAIN, SEQUENCE = 2, 4, 8, 16
REPEAT_PAYLOAD, DEVICE_B = 4, 1


def text(value):
    data = value.encode() if isinstance(value, str) else value
    return bytes([len(data)]) + data


def change(table, row, kind, seen, payloads):
    out = bytes([table, row, kind, seen, len(payloads)])
    for group, value, salt in payloads:
        out += bytes([group, value, salt])
    return out


def op(flags, changes, n=0, author=0, name="ana", action="track.add", time=1):
    return bytes([flags, n, author]) + text(name) + text(action) + bytes([time, len(changes)]) + b"".join(changes)


def batch(flags, ops):
    return bytes([flags, len(ops) - 1]) + b"".join(ops)


def apply_corpus():
    fixed = SIGN | COMMIT | CHAIN | SEQUENCE
    title = change(0, 0, 0, 0, [(0, 0, 1)])  # track t1 put, identity {"title":"T1"}
    other = change(0, 0, 0, 1, [(0, 1, 2)])  # track t1 put after the last op, {"title":"Other"}
    seed("apply_ops", "one_put", batch(fixed, [op(0, [title])]))
    seed("apply_ops", "two_devices_edit", batch(fixed, [op(0, [title]), op(DEVICE_B, [other])]))
    seed("apply_ops", "chain_of_three", batch(fixed, [op(0, [title]), op(0, [other]), op(0, [change(0, 0, 1, 1, [])])]))
    seed("apply_ops", "freeze_event", batch(fixed, [op(0, [title]), op(0, [change(0, 0, 3, 1, [(3, 4, 3)]),
                                                                       change(0, 1, 4, 0, [(4, 2, 4)])])]))
    seed("apply_ops", "unsigned", batch(COMMIT | CHAIN | SEQUENCE, [op(0, [title])]))
    seed("apply_ops", "derived", batch(fixed | 1, [op(0, [change(3, 2, 0, 0, [(2, 2, 5), (1, 2, 6)])])]))
    # One payload row given twice in a batch: once it stalled sync for good on the payload
    # table's unique key.
    regression("apply_ops", "payload_twice", batch(fixed, [op(REPEAT_PAYLOAD, [title]), op(0, [other])]))


# ---- Backups, vaults, recovery words, operation inputs ----

def backup_corpus():
    def entry(name, content):
        return len(name).to_bytes(2, "big") + name.encode() + len(content).to_bytes(8, "big") + content
    seed("backup", "database_only", b"\x03")
    seed("backup", "database_and_blob", b"\x03" + entry("blob/" + "ab" * 32, b"VMB1" + bytes(60)))
    seed("backup", "unknown_entry", b"\x03" + entry("notes.txt", b"x"))
    seed("backup", "no_database", b"\x01" + entry("blob/00", b""))
    seed("backup", "cut_entry", b"\x03" + b"\x00\x05blob/")
    seed("backup", "raw_header", b"\x00VMK1\x01" + bytes(64) + bytes(40))


def vault_corpus():
    seed("vault", "text", b"\x00" + b'{"workspace/id":"00112233445566778899aabbccddeeff","workspace-key/1":"' +
         b"ab" * 32 + b'"}')
    seed("vault", "text_escapes", b"\x00" + b' { "a\\n\\u0001" : "", "A" : "FF" , "a":"00"} ')
    seed("vault", "entries", b"\x01" + bytes([4, 0, 1]) + text(bytes(16)) + bytes([1, 1]) + text(bytes(32)) +
         bytes([5, 1]) + text(bytes(32)) + bytes([2, 0]))
    seed("vault", "raw", b"\x02" + bytes(range(80)))


def recovery_corpus():
    from mnemonic import Mnemonic
    words = Mnemonic("english")
    seed("recovery", "phrase", b"\x00" + words.to_mnemonic(bytes(range(32))).encode())
    seed("recovery", "phrase_spaced", b"\x00  " + words.to_mnemonic(bytes([7] * 32)).upper().replace(" ", "\t\n ").encode())
    seed("recovery", "bip39_12", b"\x01" + words.to_mnemonic(bytes(16)).encode())
    seed("recovery", "bip39_18", b"\x01" + words.to_mnemonic(bytes(range(24))).encode())
    seed("recovery", "invite", b"\x02" + words.to_mnemonic(bytes(range(16))).encode())
    seed("recovery", "wrap_raw", b"\x03" + bytes(range(96)))
    seed("recovery", "wrap_unchanged", b"\x04")
    seed("recovery", "wrap_flipped", b"\x04" + bytes(20) + b"\x01")


def tool_corpus():
    with open(os.path.join(ROOT, "libs", "tools", "registry.cpp"), encoding="utf-8") as f:
        names = re.findall(r'\{"([a-z_.]+)", [RW]\}', f.read())
    for name in names:
        seed("tool_input", name, "+" + name + "\n{}")
    put = ('{"act":"track.add","changes":[{"table":"track","row":"t-1","groups":{"identity":{"title":"Tide"}}},'
           '{"table":"track","row":"t-2","groups":{"identity":{"title":"Dune"}}}]}')
    seed("tool_input", "rows.put_tracks", "+rows.put\n" + put)
    seed("tool_input", "rows.get_track", 'rows.get\n{"table":"track","row":"t-1"}')
    seed("tool_input", "catalogue.add_track_tied", '+catalogue.add_track\n{"title":"Brume (Radio Edit)","artist":"Zo\u00e9",'
         '"isrc":"fr-z03-26-00009","groups":[{"distributor":"Azur","key":"title:brume|zoe|||"}],"remember":true}')
    seed("tool_input", "events.add_note", '+events.add\n{"table":"track","row":"t-1","kind":"note","value":{"text":"x"}}')
    # An operation input nested 300,000 deep: once a stack overflow in rows.put and events.add.
    deep = "[" * 300_000 + "]" * 300_000
    regression("tool_input", "rows.put_nested_300000", '+rows.put\n{"act":"a","changes":' + deep + "}")
    regression("tool_input", "events.add_nested_300000", '+events.add\n{"table":"track","row":"t","kind":"k","value":' +
               deep + "}")
    regression("tool_input", "rows.put_repeated_key", '+rows.put\n{"act":"a","act":"b","changes":[]}')


def mapping_corpus():
    tools_fixtures = os.path.join(ROOT, "libs", "tools", "tests", "fixtures")

    def tools_fixture(name):
        with open(os.path.join(tools_fixtures, name), "rb") as f:
            return f.read()

    def choices(**fields):
        made = {"distributor": "Disques Azur", "table": 0, "header_row": 0,
                "columns": {"isrc": 1, "line_kind": 4, "net": 2, "sale_period": 0, "sales_type": 4},
                "date_format": "year_month", "decimal": "comma", "net_of_distributor_fee": True,
                "after_distributor_splits": False, "refunds": ["Refund"]}
        made.update(fields)
        return json.dumps(made, sort_keys=True).encode()

    # The development guide's example: no currency column, so the fixed currency decides (a view of
    # a destroyed copy of it was once read here).
    azur = tools_fixture("azur_2026_04.csv")
    guide = choices(currency="EUR")
    seed("mapping", "azur_fixed_currency", guide + b"\0" + azur)
    regression("mapping", "azur_fixed_currency", guide + b"\0" + azur)
    seed("mapping", "azur_long_currency", choices(currency="EUR" + " " * 40) + b"\0" + azur)
    seed("mapping", "azur_currency_column",
         choices(columns={"isrc": 1, "net": 2, "currency": 3, "sale_period": 0}) + b"\0" +
         tools_fixture("azur_2026_03.csv"))
    seed("mapping", "azur_fixed_month",
         choices(columns={"isrc": 1, "net": 2}, currency="EUR", sale_month="2026-04") + b"\0" + azur)
    example = choices(distributor="Exemple", columns={"sale_period": 0, "isrc": 1, "store": 2, "territory": 3,
                                                      "sales_type": 4, "quantity": 5, "net": 6, "currency": 7})
    seed("mapping", "example", example + b"\0" + fixture("exemple_distribution.csv"))
    # A streaming service's report in rupees without currency, month, country or type-of-sale
    # columns: the whole file given its country and its channel.
    seed("mapping", "rupees_india_streaming",
         choices(distributor="Flux Inde", columns={"isrc": 4, "track_title": 1, "quantity": 14, "net": 17},
                 currency="INR", sale_month="2026-03", decimal="point", refunds=[], territory="IN",
                 channel="streaming", usage="subscription") + b"\0" + tools_fixture("streaming_report_inr.csv"))
    for name in ("french_cp1252.csv", "handmade_report.xlsx", "openpyxl_report.xlsx", "xlwt_report.xls"):
        seed("mapping", name, choices(columns={"track_title": 0, "net": 3}, currency="EUR", sale_month="2024-01",
                                      distributor="Label") + b"\0" + fixture(name))


def pdf(pages):
    """A small PDF: each page a list of Helvetica text lines, or None for a page holding only an
    8 x 8 white image (a scanned page with nothing to extract)."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []

    def obj(body):
        offsets.append(len(out))
        out.extend(b"%d 0 obj\n" % len(offsets) + body + b"\nendobj\n")

    ids, next_id = [], 4
    for page in pages:
        ids.append(next_id)
        next_id += 3 if page is None else 2
    obj(b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % i for i in ids) + b"] /Count %d >>" % len(pages))
    obj(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for page, pid in zip(pages, ids):
        if page is None:
            content = b"q 595 0 0 842 0 0 cm /Im1 Do Q"
            xobject = b" /XObject << /Im1 %d 0 R >>" % (pid + 2)
        else:
            content = b"BT /F1 12 Tf 16 TL 72 770 Td " + b" ".join(
                b"(" + line.encode("latin-1").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
                + b") Tj T*" for line in page) + b" ET"
            xobject = b""
        obj(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >>" + xobject +
            b" >> /Contents %d 0 R >>" % (pid + 1))
        obj(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        if page is None:
            obj(b"<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                b"/Length 64 >>\nstream\n" + b"\xff" * 64 + b"\nendstream")
    xref = len(out)
    out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
    for offset in offsets:
        out.extend(b"%010d 00000 n \n" % offset)
    out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))
    return bytes(out)


W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def docx_xml(body):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>')


DOCX_BODIES = {
    "runs": "<w:p><w:r><w:t>a &amp; b</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>c</w:t></w:r></w:p>",
    "references": "<w:p><w:r><w:t xml:space=\"preserve\">&#x41;&#66;&nbsp; x</w:t></w:r></w:p>",
    "table": "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>y</w:t></w:r></w:p>"
             "</w:tc></w:tr></w:tbl>",
    "breaks": "<w:p><w:r><w:t>one</w:t><w:br/><w:t>two</w:t><w:cr/><w:tab></w:tab></w:r></w:p>"
              "<!-- c --><?pi x?><w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>",
    "cdata": "<w:p><w:r><w:t><![CDATA[<hidden>]]>line\r\nend</w:t></w:r></w:p>",
}


def documents_corpora():
    seed("read_document", "text", "Contrat de licence\r\n\r\nentre le label et l\u2019artiste Lune.\f\n")
    seed("read_document", "text_bom", b"\xef\xbb\xbfhello world")
    seed("read_document", "not_pdf", "%PDF without the hyphen")
    seed("read_document", "pdf_pages", pdf([["Royalty statement for March 2026", "Net receipts: 468.50 EUR"], None,
                                            ["abcdefghij abcdefghij abcdefghij abcdefghi"]]))
    seed("read_document", "pdf_empty", pdf([]))
    seed("read_document", "pdf_cut", pdf([["A page cut short"]])[:90])
    for name, body in DOCX_BODIES.items():
        seed("read_document", "docx_" + name, make_zip([("[Content_Types].xml", "<Types/>"),
                                                         ("word/document.xml", docx_xml(body))]))
        seed("docx_body", name, docx_xml(body))
    seed("read_document", "docx_stored", make_zip([("word/document.xml", docx_xml(DOCX_BODIES["runs"]))],
                                                  zipfile.ZIP_STORED))
    seed("read_document", "xlsx_like", make_zip([("xl/workbook.xml", "<workbook/>")]))
    seed("read_document", "report_archive", make_zip([("ventes.csv", "Mois;ISRC;Revenu\n" * 400),
                                                      ("__MACOSX/ventes.csv", "x" * 9000), ("photo.jpg", "y" * 9000)]))
    seed("docx_body", "doctype", '<!DOCTYPE w:document [<!ENTITY x "y">]><w:document><w:t>&x;</w:t></w:document>')
    seed("docx_body", "mismatch", "<w:p><w:t>a</w:p></w:t>")

    def quote_input(start, end, quote, pages):
        return struct.pack("<HH", start, end) + quote.encode() + b"\0" + "\x01".join(pages).encode()

    # Text with a control character that CLD2 does not take as interchange UTF-8: it answered
    # without filling in its language list, which was once read uninitialised.
    regression("read_document", "control_character", b"%PD\x06-1.4~\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\ne" +
               b"^" * 57 + b"ndobj\n2 0 obj\n<< /Type /Pages /Kids [4")

    def flate_pdf(content, levels=1):
        for _ in range(levels):
            content = zlib.compress(content, 9)
        filters = b"/FlateDecode" if levels == 1 else b"[" + b" ".join([b"/FlateDecode"] * levels) + b"]"
        return (b"%PDF-1.4\n1 0 obj\n<< /Length " + str(len(content)).encode() + b" /Filter " + filters +
                b" >>\nstream\r\n" + content + b"\nendstream\nendobj\n%%EOF\n")

    def limited(kib, pdf_bytes):
        return struct.pack("<H", kib) + pdf_bytes

    seed("pdf_streams", "text_stream", limited(64, flate_pdf(b"BT (Net receipts) Tj ET\n" * 40)))
    seed("pdf_streams", "zeros_past_limit", limited(16, flate_pdf(bytes(1 << 20))))
    seed("pdf_streams", "chained", limited(1024, flate_pdf(b"q 1 0 0 1 0 0 cm Q\n" * 500, levels=3)))
    seed("pdf_streams", "damaged", limited(64, flate_pdf(b"BT (x) Tj ET" * 100)[:80] + b"\x00" * 20))
    seed("pdf_streams", "uncompressed", limited(1, pdf([["Royalty statement for March 2026"], None])))
    # The input that found the stream count's off-by-one: an output piece ending exactly one byte
    # past the limit (kept as libFuzzer found it).
    regression("pdf_streams", "output-piece-exactly-past-the-limit", base64.b64decode(
        "QAAlEERGLeFyGhUfFR8VH/TiAPDUJAgIJAgICAgICAgICAgICAgICAgoCAgICAgIEAgICAgICAgICAgICAplPgpzdHJlYW0N"
        "CnjacwoAAAAA//8wIG9iago8PCAvTGVuZ3RoIDEwMzkgL0ZpbHRlciAvRmxhdGVEZWNvZGUgPj4Kc3RyZWFtDQp42u3BMQEA"
        "AADCoPVPbQhfoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAD4AAvAAAQplUHAAAP//AAAAAAAAAAAA7QAKc3RyZWFtDQp42nMKAAAAAP//UHAAAP//"
        "AAAAAAAAAAAA7QBAAAAAICAg5SAgIAgICAgoCAgICAgICAgICAgICAgICAgICmU+CnN0cmVhbQ0KeNpzCgAAAAD//1Bw7QBA"
        "AAAAAA=="))

    seed("canonical_text", "exact", quote_input(4, 16, "net receipts", ["the net receipts are"]))
    seed("canonical_text", "loose", quote_input(0, 0, "NET  RECEIPTS", ["the\r\nnet\u00a0receipts", "", "page 3"]))
    seed("canonical_text", "ligature", quote_input(150, 0, "\ufb01le", ["a \ufb01le x\u00b2 co\u00adoperate a\fb"]))
    seed("canonical_text", "dotted", quote_input(1, 0, "\u0130stanbul", ["  ISTANBUL  i\u0307stanbul \u03a3"]))


TARGETS = ("open_table", "charset", "delimited", "zip", "zip_built", "xlsx", "xls", "report_lines", "lines_blob", "line_totals",
           "cbor",
           "json", "skeleton", "apply_ops", "backup", "vault", "recovery", "tool_input", "mapping", "read_document",
           "pdf_streams", "docx_body", "canonical_text", "sync_wire", "sync_batch", "sync_links", "statement_message", "ai_answers",
           "update", "html_text", "imap_exchanges", "smtp_replies", "backup_listing", "past_statements",
           "reconciliation_file")


def sync_corpus():
    """The sync records: byte values as arrays of integers, maps in declaration order."""
    def ints(data):
        return list(data)

    header = {"version": 1, "workspace": ints(range(16)), "stream": "authored", "epoch": 1,
              "device": ints(range(16, 32)), "incarnation": ints(range(32, 48)), "batch_id": ints(range(48, 64)),
              "count": 2, "membership_head": [0xaa] * 32, "seen_seq": 0, "seen_log_hash": [0] * 32}
    golden = cbor(header)
    seed("sync_wire", "header", golden)
    seed("sync_wire", "header_reversed", cbor(dict(reversed(list(header.items())))))
    seed("sync_wire", "header_indefinite", b"\xbf" + golden[1:] + b"\xff")
    seed("sync_wire", "header_bytes_workspace", golden.replace(cbor(ints(range(16))), cbor(bytes(range(16))), 1))
    ops = [[ints(b"\xa1\x01\x02"), [0x33] * 64, [[0, "identity", [9, 8, 7], '{"title":"A"}'], [1, "money", [], "{}"]]],
           [[0x99] * 40, [], []]]
    seed("sync_wire", "op_list", cbor(ops))
    seed("sync_wire", "op_list_empty", cbor([]))
    # A twelfth entry nested 100,000 arrays deep: refused at level 257, never walked further.
    regression("sync_wire", "deep_unknown", b"\xac" + golden[1:] + cbor("deep") + b"\x81" * 100_000 + b"\x00")

    def link(n, change, by=bytes(16), signature=bytes(64)):
        return cbor({"n": n, "prev": [0] * 32, "change": change, "by": ints(by), "signature": ints(signature)})
    genesis = {"Genesis": {"workspace": ints(range(16)), "device": [0x0f] * 16, "sign": [0x21] * 32,
                           "wrap": [0x22] * 32, "recovery": [0x23] * 32}}
    revoked = {"DeviceRevoked": {"device": [7] * 16, "cut": 25, "derived_cut": 40}}
    seed("sync_links", "genesis", link(1, genesis, bytes([0x0f] * 16)))
    seed("sync_links", "device_revoked", cbor(revoked))
    seed("sync_links", "added_read_only", link(2, {"DeviceAdded": {"device": [1] * 16, "sign": [2] * 32,
                                                                   "wrap": [3] * 32, "role": "read_only"}}))
    seed("sync_links", "role_set_map_role", link(3, {"RoleSet": {"device": [1] * 16, "role": {"admin": None},
                                                                 "cut": 10}}))
    seed("sync_links", "rotated", link(4, {"EpochRotated": {"epoch": 2, "wraps": [[[1] * 16, [5] * 60],
                                                                                  [[2] * 16, [6] * 60]]}}))
    seed("sync_links", "genesis_array", link(1, {"Genesis": [[0] * 16, [0x0f] * 16, [1] * 32, [2] * 32, [3] * 32]}))
    text_head = cbor({"n": 5, "prev": [0] * 32})[1:]
    seed("sync_links", "text_head", b"\xa5" + text_head + cbor("change") + cbor("DeviceRevoked")
         + cbor({"device": [7] * 16, "cut": 1}) + cbor("by") + cbor([0] * 16) + cbor("signature") + cbor([]))

    seed("sync_batch", "pulled", bytes([0, len(golden) & 0xff, 64]) + golden[:255] + bytes(64) + bytes(80))
    seed("sync_batch", "ops", b"\x01" + cbor(ops))
    seed("sync_batch", "ops_empty", b"\x01" + cbor([]))
    op_list = cbor(ops)
    seed("sync_batch", "plaintext", b"\x02" + len(op_list).to_bytes(4, "big") + op_list + bytes(100))
    seed("sync_batch", "plaintext_short", b"\x02\x00\x00\x00")
    seed("sync_batch", "keyring", b"\x03\x02" + cbor([[1, [1] * 32], [2, [2] * 32]]))
    seed("sync_batch", "keyring_twice", b"\x03\x01" + cbor([[1, [1] * 32], [1, [9] * 32, "later"]]))


def statement_message_corpus():
    pdf = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n" + bytes((i * 37) & 0xff for i in range(300))

    def mail(subject, name, to, file_name, text, body=pdf):
        return b"\0".join(x.encode() for x in (subject, name, to, file_name, text)) + b"\0" + body

    seed("statement_message", "plain", mail("Statement 2026-06", "Disques Nord", "payee@example.org",
                                            "2026-06-001.pdf", "Hello,\nyour statement is attached.\n"))
    seed("statement_message", "quoted_name", mail("Relevé", 'Disques "Nord", SARL', "Zoé <zoe@example.org>",
                                                  "relevé-v2.pdf", "Bonjour Zoé,\r\nvoici.\r\n"))
    seed("statement_message", "injection", mail("Statement\r\nBcc: thief@example.net", "Nord\r\nBcc: x@y",
                                                "John Q. Public <jqp@example.org>", "a\r\nb.pdf", ".\n..\n."))
    seed("statement_message", "long", mail("word " * 40, "n" * 100, '"pay ee"@[192.0.2.1]', "f" * 120 + ".pdf",
                                           "x" * 200 + "\n" + "y" * 74, b"ascii only\r\n"))
    seed("statement_message", "empty", mail("", "", "<a@b>", "", "", b""))
    # Found by fuzzing: a padded encoded word before the last (GMime joins the words' base64), a
    # folded plain display name (GMime keeps the fold), a tab inside a quoted local part.
    regression("statement_message", "padded_word", mail("Relword word word word word word worevé", "N",
                                                        "a@b", "f.pdf", "t"))
    regression("statement_message", "folded_name", mail("s", "rd" + " word" * 16 + " " + "n" * 30, "a@b",
                                                        "f.pdf", "t"))
    regression("statement_message", "tab_address", mail("s", "N", '"pay e\t\te"@[192.0.2.1]', "f.pdf", "t"))


def ai_answers_corpus():
    """The model's answers: first byte 0 classification, 1 contract, 2 invoice, 3 request, 4 the
    service's response body, 5 a text to mask."""
    def answer(choice, text):
        return bytes([choice]) + text.encode()
    seed("ai_answers", "classification", answer(0, json.dumps({
        "kind": "contract", "language": "fr", "signed": {"value": True, "quote": "Label X", "start": 14, "end": 21},
        "parties": [{"value": "Ann", "quote": "Ann"}, ["Label X", "label x"]],
        "document_date": {"value": "2027-03-31", "quote": "2027-03-31"}})))
    seed("ai_answers", "classification_array", answer(0, '["letter", "en", null, [], null]'))
    seed("ai_answers", "contract", answer(1, json.dumps({
        "kind": "artist_exclusive", "parties": [{"name": {"value": "Ann", "quote": "Ann"}, "role": "artist"}],
        "signature_date": {"value": None, "quote": ""}, "effective_from": None, "term": None,
        "territory": {"value": "France", "quote": "Contrat"}, "exclusive": {"value": True, "quote": "Contrat"},
        "royalty_rates": [{"channel": "any", "territory": "france", "percent": {"value": "12,5 %", "quote": "12,5 %"}}],
        "advances": [{"amount": {"value": "5000", "quote": "5000"}, "currency": "EUR", "recoupable": True}],
        "option_deadlines": [{"what": {"value": "option", "quote": "Avance"},
                              "date": {"value": "2027-03-31", "quote": "2027-03-31"}}],
        "cross_collateralised": None, "accounting": None})))
    seed("ai_answers", "invoice", answer(2, json.dumps({
        "vendor": {"value": "Label X", "quote": "Label X", "start": -5, "end": 0}, "currency": "EUR",
        "total_including_tax": ["5000 EUR", "5000 EUR"], "date": None})))
    seed("ai_answers", "request", answer(3, '{"is_request": true, "what": ["taux", "taux"], "due": null, '
                                             '"whose_turn": {"us": null}}'))
    seed("ai_answers", "response", answer(4, json.dumps({
        "model": "claude-opus-5", "stop_reason": "end_turn",
        "content": [{"type": "thinking", "thinking": "..."}, {"type": "text", "text": "{}"}],
        "usage": {"input_tokens": 10, "output_tokens": -3, "cache_read_input_tokens": 2.5}})))
    seed("ai_answers", "mask", answer(5, "IBAN fr76 3000 6000 0112 3456 7890 189, 4111 1111 1111 1111 12 2029, "
                                         "1 23 45 67 891 234 64, 123-45-6789, 123456782, AB 12 34 56 C, Tel. +33 6"))
    regression("ai_answers", "nested_128", answer(3, '{"is_request": true, "whose_turn": "us", "what": ' +
                                                  "[" * 126 + "]" * 126 + "}"))


def update_corpus():
    """The updater's inputs: a public key file and its base-64, a signature file, manifests."""
    key_line = "RWRJ6GaWD0lNBIU+4z9SZDDXH3RTC2GgHhqc+URbH8NZzUlSnz5v13/z"
    key_file = "untrusted comment: minisign public key 44D490F9666E849\n" + key_line + "\n"
    seed("update", "key_line", b"\0" + key_line.encode())
    seed("update", "key_file", b"\0" + key_file.encode())
    seed("update", "key_base64", b"\0" + base64.b64encode(key_file.encode()))
    signature = ("untrusted comment: signature from minisign secret key\n"
                 "RURJ6GaWD0lNBEJH8hP6PeNWgxoYHroDKUpTwdNU9E1wKQnoLalxFvH5h4U9cRBoVg13SvkOfGpCoHBbaE4KQNZQsz4IXEVhiQM=\n"
                 "trusted comment: timestamp:1\tfile:a\tversion:0.2.0\n"
                 "ny9mtq8J9m9/sXvJ9R2aIUsSCTJuQ6oGjhs2Ko6M7QkRdAqqJ7iI41N2L8ahzWCmc4a7J0yS9oTktrVIn6EaBA==\n")
    seed("update", "signature", b"\1" + signature.encode())
    seed("update", "signature_base64", b"\1" + base64.b64encode(signature.encode()))
    entry = {"url": "https://releases.example/tallyhand-0.2.0-linux-x86_64.tar.gz",
             "signature": base64.b64encode(signature.encode()).decode()}
    manifest = {"version": "0.2.0", "notes": "English notes", "notes_fr": "Notes en français",
                "pub_date": "2026-12-01T12:00:00Z", "platforms": {"linux-x86_64": entry}}
    seed("update", "manifest", b"\2" + json.dumps(manifest).encode())
    seed("update", "manifest_other_platform",
         b"\2" + json.dumps(dict(manifest, platforms={"linux-aarch64": entry})).encode())
    seed("update", "manifest_older", b"\2" + json.dumps(dict(manifest, version="v0.1.9")).encode())


def html_text_corpus():
    # First byte: how many times the rest is repeated, less one.
    seed("html_text", "paragraphs", b"\x00<p>Bonjour,</p><p>voici le relev\xc3\xa9 de mars.<br><br>Merci</p>")
    seed("html_text", "reply", b"\x00<div>OK pour moi.</div><blockquote><div>Le 3 mars, Ana a \xc3\xa9crit :</div>"
         b"<blockquote>premier message</blockquote></blockquote>")
    seed("html_text", "newsletter", b"\x01<html><head><style>p{}</style><title>t</title></head><body><table><tr><td>"
         b"<a href=\"https://example.com\">Lire</a> &amp; <b>voir</b></td></tr></table><script>x()</script></body></html>")
    seed("html_text", "preformatted", b"\x00<pre>  a  b\n\tc\n</pre><textarea>x\ny</textarea>")
    seed("html_text", "unclosed_divs", b"\x07" + b"<div>x" * 2000)
    seed("html_text", "nested_quotes", b"\x07" + b"<blockquote>" * 505 + b"a<br>" * 2000)
    seed("html_text", "misnested", b"\x03" + b"<b><i><u><div></b></i>x</u><table><font>y</table>" * 200)
    seed("html_text", "invalid_bytes", b"\x00\xff<p>\xc3</p>\xe2\x82<br>\x00&#0;&#x110000;&notin;")


def lines_blob_corpus():
    """Stored lines: the first form's fixture (read, and written again compactly), the compact
    form of no line, and the columns of one sale line for the target to frame."""
    with open(os.path.join(ROOT, "libs", "lines", "tests", "data", "lines_blob_v1.json"), "rb") as f:
        first_form = f.read()
    mark = b"\xf1TLINES\x02"
    seed("lines_blob", "first_form", b"\x00" + first_form)
    seed("lines_blob", "first_form_compacted", b"\x01" + first_form)
    seed("lines_blob", "no_line", b"\x00" + mark)
    columns = (b"\x01\x03EUR" + b"\x04" + b"\x00" + b"\xf4\xfb\x02" + b"\x00" * 13 + b"\x00" * 5
               + b"\x00\x02" + b"\xff" + b"\x02\x64" + b"\x01" + b"\x00\xff\xff")
    seed("lines_blob", "one_sale_columns", b"\x02\x01" + columns)


def line_totals_corpus():
    """A report's line totals: the lines fixture's first form under counts of one, and totals of
    no line."""
    with open(os.path.join(ROOT, "libs", "lines", "tests", "data", "lines_blob_v1.json"), "rb") as f:
        first_form = f.read()
    count = len(json.loads(first_form))
    seed("line_totals", "fixture_lines", b"line-totals/1\n" + json.dumps([1] * count).encode() + b"\n" + first_form)
    seed("line_totals", "several_rows", b"line-totals/1\n" + json.dumps([3] + [1] * (count - 1)).encode() + b"\n"
         + first_form)
    seed("line_totals", "no_line", b"line-totals/1\n[]\n[]")
    # Totals as an import writes them now: their lines in the compact form, one chunk of the one
    # sale line's columns (the lines_blob target's) in a zstd frame with its size and checksum.
    zstd = shutil.which("zstd")
    if zstd is not None:
        columns = (b"\x01\x03EUR" + b"\x04" + b"\x00" + b"\xf4\xfb\x02" + b"\x00" * 13 + b"\x00" * 5
                   + b"\x00\x02" + b"\xff" + b"\x02\x64" + b"\x01" + b"\x00\xff\xff")
        frame = subprocess.run([zstd, "-q", "-c", "-3", "--content-size", "--check", "--no-progress"],
                               input=columns, stdout=subprocess.PIPE, check=True).stdout
        compact = b"\xf1TLINES\x02" + struct.pack("<II", 1, len(frame)) + frame
        seed("line_totals", "compact_lines", b"line-totals/1\n[3]\n" + compact)


def mail_replies_corpus():
    """IMAP exchanges (exchange byte, piece byte, the server's bytes after the command) and SMTP
    replies (piece byte, the server's bytes)."""
    imap = {
        "capability": (0, 7, b"* CAPABILITY IMAP4rev1 IDLE AUTH=XOAUTH2 LITERAL+\r\n* OK still here\r\n"
                             b"a1 OK CAPABILITY completed\r\n"),
        "capability_refused": (0, 1, b"a1 BAD [CLIENTBUG] not now\r\n"),
        "list": (1, 16, b'* LIST (\\HasNoChildren) "/" INBOX\r\n'
                        b'* LIST (\\HasNoChildren \\Sent) "." "Sent Items"\r\n'
                        b"* LIST () NIL {6}\r\nDrafts\r\n* LIST (\\Noselect) \"/\" &AMk-t&AOk-\r\n"
                        b"a2 OK other\r\na1 OK LIST completed\r\n"),
        "list_malformed": (1, 3, b'* LIST ("x") "/" INBOX\r\na1 OK done\r\n'),
        "list_continuation": (1, 64, b"+ go on\r\na1 OK done\r\n"),
        "examine": (2, 5, b"* 12 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
                          b"* OK [UIDNEXT 4392] Predicted next UID\r\n* FLAGS (\\Seen \\Answered)\r\n"
                          b"a1 OK [READ-ONLY] EXAMINE completed\r\n"),
        "examine_no": (2, 2, b"* OK [UIDVALIDITY 99999999999] too big\r\na1 NO [NONEXISTENT] no such folder\r\n"),
        "authenticate": (3, 3, b"+ \r\n+ eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIn0=\r\n"
                               b"a1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n"),
        "authenticate_not_base64": (3, 9, b"+ not base64!\r\na1 OK done\r\n"),
        "idle": (4, 2, b"* 3 EXISTS\r\n+ idling\r\n"),
        "idle_refused": (4, 11, b"a1 NO [LIMIT] too many idles\r\n"),
        "cut_short": (1, 1, b"* LIST (\\HasNoChildren) \"/\" {40}\r\nshort"),
    }
    for name, (exchange, piece, data) in imap.items():
        seed("imap_exchanges", name, bytes([exchange, piece]) + data)
    smtp = {
        "ehlo": (5, b"220 mail.example ESMTP ready\r\n250-mail.example greets you\r\n250-STARTTLS\r\n"
                    b"250-AUTH PLAIN LOGIN XOAUTH2\r\n250-SMTPUTF8\r\n250-8BITMIME\r\n250 SIZE 35882577\r\n"),
        "auth_refused": (1, b"535 5.7.8 Username and Password not accepted\r\n"),
        "data": (63, b"354 Go ahead\r\n250 2.0.0 OK queued as 1234\r\n221 bye\n"),
        "bare_codes": (2, b"250\r\n250-\r\n250 \r\n"),
        "mixed_codes": (4, b"250-first\r\n251 second\r\n"),
        "not_a_code": (7, b"2x0 what\r\n"),
    }
    for name, (piece, data) in smtp.items():
        seed("smtp_replies", name, bytes([piece]) + data)


def backup_listing_corpus():
    """Choices of the folder laid out: two bytes of time, a count of entries, then for each its
    kind (own header, another workspace's, cut short, another format, any bytes, a folder), two
    bytes of age, a name choice and the entry's texts; then a name to read."""
    def entry(kind, age, name_choice, extra=b""):
        return bytes([kind]) + struct.pack(">H", age) + bytes([name_choice]) + extra
    seed("backup_listing", "daily", b"\x00\x10" + bytes([5]) + b"".join(
        entry(0, age, 0, b"\x00") for age in (0, 30, 60, 200, 400)) + b"veldmark-+007.vmk")
    seed("backup_listing", "a_year", b"\x01\x00" + bytes([12]) + b"".join(
        entry(0, age, 0, b"\x00") for age in (0, 1000, 2000, 4000, 8000, 12000, 16000, 24000, 32000, 48000, 60000, 65535)))
    seed("backup_listing", "mixed", b"\x00\x01" + bytes([8])
         + entry(0, 0, 0, b"\x00") + entry(1, 5, 0) + entry(2, 9, 0, b"\x20") + entry(3, 13, 0, b"\x01")
         + entry(4, 0, 2, b"\x09notes.vmk\x05hello") + entry(5, 0, 2, b"\x07old.vmk") + entry(0, 77, 1, b"\x02.x\x00")
         + entry(0, 3, 2, b"\x05a.vmk\x00"))


STATEMENT_FILES = {
    "english": "Artist,Period,Gross,Rate,Royalty,Costs,Recouped,Balance,Paid\n"
               "Sam,2023 S2,100.5,15 %,15.08,0,,0,12.34\n"
               "Lea Marie Dupont,2023,,0.2,250,,(10),-5,\n"
               "acc-sam,Q1 2023,1,1\n"
               "Nobody,2022,1,1\n"
               "Sam,2023 S2,1,1\n"
               ",2023,1\n"
               "Sam,2026,1\n"
               "Sam,H1 2024,1\n"
               "Sam,someday,1\n"
               "Sam,2022,n/a\n",
    "french": "Artiste;Période;Chiffre d'affaires (€);Redevance;Avance récupérée;Solde reporté;Montant versé\n"
              "Léa Marie Dupont;S1 2023;1 234,56 €;185,18;;−12,00;0\n"
              "Sam;T4 2023;12,345;1,2;;;\n",
    "no_artist": "Period,Gross\n2023,1\n",
    "no_period": "Artist,Gross\nSam,1\n",
    "header_only": "Artist,Period\n",
}


def statement_files_corpus():
    """Past statements files and reconciliation files (a period byte first): the table headed in
    English or French, rows that pass and rows that each fail one check, and a workbook."""
    for name, text in STATEMENT_FILES.items():
        seed("past_statements", name, text)
        seed("reconciliation_file", name, b"\x00" + text.encode())
    seed("reconciliation_file", "issued_period", b"\x01" + STATEMENT_FILES["english"].encode())
    seed("reconciliation_file", "second_half_2024", b"\x02" + STATEMENT_FILES["french"].encode())
    rows = ('<row r="1"><c r="A1" t="inlineStr"><is><t>Artist</t></is></c><c r="B1" t="inlineStr"><is><t>Period</t></is></c>'
            '<c r="C1" t="inlineStr"><is><t>Gross</t></is></c></row>'
            '<row r="2"><c r="A2" t="inlineStr"><is><t>Sam</t></is></c><c r="B2" t="inlineStr"><is><t>2023 S2</t></is></c>'
            '<c r="C2"><v>100.5</v></c></row>')
    workbook = make_zip(xlsx_members(rows))
    seed("past_statements", "workbook.xlsx", workbook)
    seed("reconciliation_file", "workbook.xlsx", b"\x03" + workbook)


def main():
    for kind in ("corpus", "regressions"):
        for target in TARGETS:
            shutil.rmtree(os.path.join(ROOT, "fuzz", kind, target), ignore_errors=True)
    reports_corpora()
    lines_blob_corpus()
    line_totals_corpus()
    cbor_corpus()
    json_corpus()
    skeleton_corpus()
    apply_corpus()
    backup_corpus()
    vault_corpus()
    recovery_corpus()
    tool_corpus()
    mapping_corpus()
    documents_corpora()
    sync_corpus()
    statement_message_corpus()
    ai_answers_corpus()
    update_corpus()
    html_text_corpus()
    mail_replies_corpus()
    backup_listing_corpus()
    statement_files_corpus()


if __name__ == "__main__":
    main()
