import { describe, expect, it } from "vitest";
import { en } from "./en";
import { fr } from "./fr";

const nnbsp = "\u202f";

describe("counts in words", () => {
  it("writes one row in the singular and large counts grouped as the numbers beside them", () => {
    expect(fr.importer.tableOption("Ventes", 1, "")).toBe("Ventes (1 ligne)");
    expect(fr.importer.tableOption("Ventes", 2666, "")).toBe(`Ventes (2${nnbsp}666 lignes)`);
    expect(en.importer.tableOption("Sales", 1, "")).toBe("Sales (1 row)");
    expect(en.importer.tableOption("Sales", 2666, "Believe")).toBe("Sales (2,666 rows, Believe format)");
    expect(fr.mapping.salesFileOption("ventes.csv", 1)).toBe("ventes.csv (1 ligne)");
    expect(en.mapping.salesFileOption("sales.csv", 12000)).toBe("sales.csv (12,000 rows)");
    expect(fr.importer.rowCount(1)).toBe("1 ligne");
    expect(fr.importer.rowCount(2666)).toBe(`2${nnbsp}666 lignes`);
    expect(en.importer.rowCount(2666)).toBe("2,666 rows");
    expect(fr.correct.lines(2666)).toBe(`2${nnbsp}666 lignes sont rattachées autrement qu’à l’émission`);
    expect(en.correct.lines(2666)).toBe("2,666 lines are tied differently than when issued");
    expect(fr.lineTies.tieHint(2666, 3)).toBe(`Les 2${nnbsp}666 lignes de ces 3 groupes iront au titre choisi.`);
    expect(en.lineTies.tieHint(1200, 2)).toBe("The 1,200 lines of these 2 groups go to the track you pick.");
  });

  it("takes the singular for zero in French and says a tile's count as a sentence in English", () => {
    expect(fr.home.payableTile(0)).toBe("À payer, à verser à 0 compte");
    expect(fr.home.payableTile(1)).toBe("À payer, à verser à 1 compte");
    expect(fr.home.payableTile(1200)).toBe(`À payer, à verser à 1${nnbsp}200 comptes`);
    expect(en.home.payableTile(0)).toBe("Payable to no account");
    expect(en.home.payableTile(1)).toBe("Payable to 1 account");
    expect(en.home.payableTile(1200)).toBe("Payable to 1,200 accounts");
  });

  it("elides « de » before a distributor whose name begins with a vowel", () => {
    expect(fr.lines.remember("Believe")).toBe("Retenir pour les prochains rapports de Believe");
    expect(fr.lines.remember("Exemple Distribution")).toBe("Retenir pour les prochains rapports d’Exemple Distribution");
    expect(fr.lines.remember("Étoile")).toBe("Retenir pour les prochains rapports d’Étoile");
  });
});

describe("a gap between two rates", () => {
  it.each([
    ["fr", "3", 300, "3\u00a0points"],
    ["fr", "1,5", 150, "1,5\u00a0point"],
    ["fr", "0", 0, "0\u00a0point"],
    ["fr", "-3", -300, "-3\u00a0points"],
    ["en", "1", 100, "1\u00a0point"],
    ["en", "0", 0, "0\u00a0points"],
    ["en", "1.5", 150, "1.5\u00a0points"],
  ] as const)("%s %s reads in points", (language, amount, tenThousandths, text) => {
    expect((language === "fr" ? fr : en).reconcile.points(amount, tenThousandths)).toBe(text);
  });
});
