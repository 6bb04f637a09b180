import { describe, expect, it } from "vitest";
import type { ReviewItem } from "../../data/types";
import { filterAndSort, importFollowUp, kindsPresent, originOf, readingNotes, subjectApart, timeOf } from "./review";

function item(id: string, over: Partial<ReviewItem> = {}): ReviewItem {
  return {
    id,
    kind: "report",
    title: { fr: `Titre ${id}`, en: `Title ${id}` },
    detail: { fr: "", en: "" },
    source: { from: "Ana <ana@x.fr>", mailbox: "m", received: "", subject: "Sujet", attachment: "" },
    fields: [],
    action: "file",
    status: "open",
    receivedAt: 0,
    ...over,
  };
}

describe("the inbox list", () => {
  const items = [
    item("a", { receivedAt: 100 }),
    item("b", { receivedAt: 0, source: { from: "", mailbox: "", received: "2026-01-02", subject: "", attachment: "ventes_mars.csv" }, kind: "contract" }),
    item("c", { receivedAt: 100 }),
    item("d", { receivedAt: 0 }),
  ];
  it("sorts newest or oldest first, equal times in the query's order", () => {
    expect(filterAndSort(items, { search: "", kind: "all", newest: true }, "fr").map((i) => i.id)).toEqual(["b", "a", "c", "d"]);
    expect(filterAndSort(items, { search: "", kind: "all", newest: false }, "fr").map((i) => i.id)).toEqual(["d", "a", "c", "b"]);
  });
  it("a search matching only the attachment's name keeps the suggestion", () => {
    expect(filterAndSort(items, { search: "  VENTES ", kind: "all", newest: true }, "en").map((i) => i.id)).toEqual(["b"]);
  });
  it("the kind tab keeps one kind; the tabs are the kinds present, in order", () => {
    expect(filterAndSort(items, { search: "", kind: "contract", newest: true }, "en").map((i) => i.id)).toEqual(["b"]);
    expect(kindsPresent(items)).toEqual(["contract", "report"]);
  });
  it("reads the day received when the message has no time", () => {
    expect(timeOf(items[1])).toBe(Date.UTC(2026, 0, 2) / 1000);
    expect(timeOf(items[3])).toBe(0);
  });
  it.each([
    ["report_not_recognised", "teach"],
    ["report_needs_month", "check"],
    ["report_several_tables", "check"],
    ["report_needs_check", "check"],
    ["report_formats_disagree", "check"],
    ["report_same_file", null],
    ["storage", null],
  ])("a failed import with %s is followed by %s", (code, expected) => expect(importFollowUp(code)).toBe(expected));
});

describe("telling entries apart and the reading's checks", () => {
  it.each([
    ["Exemple Distribution <releves@exemple.fr>", "Relevé", "juillet.csv", "juillet.csv · Exemple Distribution"],
    ['"Sonar, Digital" <s@sonar.example>', "", "s1.zip", "s1.zip · Sonar, Digital"],
    ["<releves@exemple.fr>", "Relevé", "juillet.zip", "juillet.zip · releves@exemple.fr"],
    ["releves@exemple.fr", "", "", "releves@exemple.fr"],
    ["", "Votre relevé", "a.csv", "a.csv · Votre relevé"],
    ["", "", "", ""],
  ])("from %j, subject %j, file %j: %j", (from, subject, attachment, shown) => {
    expect(originOf(item("x", { source: { from, mailbox: "m", received: "", subject, attachment } }))).toBe(shown);
  });

  it("puts each check of the reading beside the value it speaks of, and the others apart", () => {
    const contract = item("k", {
      kind: "contract",
      fields: [
        { label: { fr: "Artiste", en: "Artist" }, value: "Lou" },
        { label: { fr: "Taux", en: "Rate" }, value: "16", reading: { part: "rate", channel: "", territory: "" } },
        { label: { fr: "Taux streaming", en: "Streaming rate" }, value: "8", reading: { part: "rate", channel: "streaming", territory: "" } },
        { label: { fr: "Avance", en: "Advance" }, value: "1 EUR", reading: { part: "advance" } },
      ],
      contractPrefill: {
        notes: [
          { code: "advance_differs", said: 150000, read: 100 },
          { code: "rate_differs", channel: "streaming", territory: null, said: 1000, read: 800 },
          { code: "cross_collateralised" },
          "not a note",
        ],
      },
    });
    const { byField, apart } = readingNotes(contract);
    expect(byField.map((notes) => notes.map((note) => note.code))).toEqual([[], [], ["rate_differs"], ["advance_differs"]]);
    expect(apart.map((note) => note.code)).toEqual(["cross_collateralised"]);
    expect(readingNotes(item("r")).apart).toEqual([]);
  });
});

describe("what tells two entries apart", () => {
  const report = (id: string, subject: string, attachment = "juillet.csv") =>
    item(id, { title: { fr: "Rapport", en: "Report" }, source: { from: "Exemple <r@x.fr>", mailbox: "m", received: "", subject, attachment } });
  const first = report("a", "Relevé de juillet");
  const corrected = report("b", "CORRECTIF – Relevé de juillet");
  const other = report("c", "Relevé d’août", "aout.csv");
  it("a corrected report sent under the same file name shows its subject, and so does the first", () => {
    const all = [first, corrected, other];
    expect(originOf(corrected, all)).toBe("juillet.csv · Exemple · CORRECTIF – Relevé de juillet");
    expect(originOf(first, all)).toBe("juillet.csv · Exemple · Relevé de juillet");
    expect(subjectApart(corrected, all)).toBe("CORRECTIF – Relevé de juillet");
  });
  it("an entry the file and the sender tell apart already, or alone, shows no subject", () => {
    expect(originOf(other, [first, corrected, other])).toBe("aout.csv · Exemple");
    expect(originOf(corrected, [corrected])).toBe("juillet.csv · Exemple");
    // The same subject twice tells nothing apart.
    expect(subjectApart(first, [first, report("d", "Relevé de juillet")])).toBe("");
  });
});
