import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import { fr } from "../../i18n/fr";
import { correctionLine, groupArchive, problemText, type ArchivedStatement, type IssuedPeriod } from "./shape";

const statement = (id: string, extra: Partial<ArchivedStatement> = {}): ArchivedStatement => ({
  id,
  number: id,
  name: id,
  due: 0,
  currency: "EUR",
  ...extra,
});
const period = (run: string): IssuedPeriod => ({ run, period: { from: "2026-01", to: "2026-06" }, statements: 1 });

describe("groupArchive", () => {
  it("puts each statement under its issued run and the rest before Tallyhand, keeping the order", () => {
    const statements = [
      statement("a", { run: "run-2" }),
      statement("b", { run: "run-1" }),
      statement("c", { imported: true, run: "run-1" }),
      statement("d", { run: "run-gone" }),
      statement("e"),
      statement("f", { run: "run-2", version: 2 }),
    ];
    const groups = groupArchive(statements, [period("run-2"), period("run-1")]);
    expect(groups.runs.map((group) => [group.period.run, group.statements.map((s) => s.id)])).toEqual([
      ["run-2", ["a", "f"]],
      ["run-1", ["b"]],
    ]);
    expect(groups.before.map((s) => s.id)).toEqual(["c", "d", "e"]);
  });

  it("keeps an issued run with no statement of its own", () => {
    expect(groupArchive([], [period("run-1")])).toEqual({ runs: [{ period: period("run-1"), statements: [] }], before: [] });
  });
});

describe("correctionLine", () => {
  const cases: [string, number, string | null, string, string][] = [
    ["reissue", 2, null, "Corrected on 3 Aug 2026: new versions issued", "Rectifiée le 3 août 2026\u00a0: nouvelles versions émises"],
    ["reissue", 0, "pots", "Corrected on 3 Aug 2026: profit-split pots only, no statement changed · pots", "Rectifiée le 3 août 2026\u00a0: partages des bénéfices seulement, aucun relevé n’a changé · pots"],
    ["next_statement", 1, "rate", "Corrected on 3 Aug 2026: differences carried to the next statements · rate", "Rectifiée le 3 août 2026\u00a0: différences reportées sur les prochains relevés · rate"],
  ];
  it.each(cases)("route %s with %i statements", (route, statements, reason, english, french) => {
    const correction = { id: "c", route, statements, reason };
    expect(correctionLine(en, correction, "3 Aug 2026")).toBe(english);
    expect(correctionLine(fr, correction, "3 août 2026")).toBe(french);
  });
});

describe("problemText", () => {
  it("reads the row, 0 when absent, and a code it does not know as not read", () => {
    expect(problemText(en.history.problems, "bad_period", 4)).toBe("Row 4: the period could not be read.");
    expect(problemText(en.history.problems, "unreadable", undefined)).toBe("This file could not be read as a table.");
    expect(problemText(en.history.problems, "something_new", undefined)).toBe("Row 0: not read.");
    expect(problemText(fr.reconcile.problems, "duplicate_artist", 7)).toBe("Ligne 7\u00a0: cet artiste est déjà dans le fichier.");
    expect(problemText(en.reconcile.problems, "unreadable", 2)).toBe("Row 2: not read.");
  });
});

describe("the year report's counts", () => {
  it("read a count of 0 in the singular in French and in the plural in English", () => {
    expect([0, 1, 2].map((count) => fr.archive.statementsCount(count))).toEqual(["0 relevé émis", "1 relevé émis", "2 relevés émis"]);
    expect([0, 1, 2].map((count) => fr.archive.artistsCount(count))).toEqual([
      "0 artiste avec un relevé",
      "1 artiste avec un relevé",
      "2 artistes avec un relevé",
    ]);
    expect([0, 1, 2].map((count) => en.archive.statementsCount(count))).toEqual(["0 statements issued", "1 statement issued", "2 statements issued"]);
    expect([0, 1, 2].map((count) => en.archive.artistsCount(count))).toEqual([
      "0 artists with a statement",
      "1 artist with a statement",
      "2 artists with a statement",
    ]);
  });
});
