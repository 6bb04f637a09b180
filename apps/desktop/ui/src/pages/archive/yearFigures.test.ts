import { describe, expect, it } from "vitest";
import { en } from "../../i18n/en";
import { fr } from "../../i18n/fr";
import { moneyInParts } from "./yearFigures";

describe("the year's receipts in two currencies", () => {
  const foreign = [
    { currency: "USD", convertedFrom: 20555, converted: 18500, rates: ["0.9"], unconverted: 0 },
    { currency: "GBP", convertedFrom: 0, converted: 0, rates: [], unconverted: 1250 },
  ];

  it("shows nothing more for a year in one currency", () => {
    expect(moneyInParts(fr, "fr", "EUR", 71030, [])).toEqual([]);
  });

  it("shows each currency in its own sign and what the rates made of it, adding up to the total", () => {
    const lines = moneyInParts(fr, "fr", "EUR", 89530, foreign);
    expect(lines).toEqual([
      "Reçu en EUR\u00a0: 710,30\u00a0€",
      "Reçu en USD\u00a0: 205,55\u00a0$US au taux 1\u00a0USD = 0,90\u00a0€, soit 185,00\u00a0€",
      "Reçu en GBP pour des mois sans taux saisi, non additionné\u00a0: 12,50\u00a0£GB",
    ]);
    expect(moneyInParts(en, "en", "EUR", 89530, foreign)[1]).toBe("Received in USD: $205.55 at 1\u00a0USD = €0.90, making €185.00");
  });

  it("gives no line of zero to the label's currency when only other currencies came in", () => {
    expect(moneyInParts(fr, "fr", "EUR", 18500, foreign)).toEqual([
      "Reçu en USD\u00a0: 205,55\u00a0$US au taux 1\u00a0USD = 0,90\u00a0€, soit 185,00\u00a0€",
      "Reçu en GBP pour des mois sans taux saisi, non additionné\u00a0: 12,50\u00a0£GB",
    ]);
  });

  it("names every rate of a currency converted at several", () => {
    const two = [{ currency: "USD", convertedFrom: 1000, converted: 910, rates: ["0.9", "0.92"], unconverted: 0 }];
    expect(moneyInParts(en, "en", "EUR", 1910, two)[1]).toBe(
      "Received in USD: $10.00 at the rates entered for each month (1\u00a0USD = €0.90, 1\u00a0USD = €0.92), making €9.10",
    );
  });
});

describe("the year's receipts in three currencies", () => {
  // 0.4449 € + 208.9749 € + 107.5749 € is 316.9947 €: the total 316.99 €, the rounded lines 316.98 €.
  const foreign = [
    { currency: "GBP", convertedFrom: 21515, converted: 10757, rates: ["0.5"], unconverted: 0 },
    { currency: "USD", convertedFrom: 41795, converted: 20897, rates: ["0.5"], unconverted: 0 },
  ];

  it("says so when the rounded lines do not add up to the total rounded once", () => {
    const french = moneyInParts(fr, "fr", "EUR", 31699, foreign, 44);
    expect(french[0]).toBe("Reçu en EUR\u00a0: 0,44\u00a0€");
    expect(french[3]).toBe(
      "Chaque montant ci-dessus est arrondi au centime\u00a0: ces lignes font 316,98\u00a0€, alors que le total, arrondi une seule fois sur les montants exacts, est de 316,99\u00a0€.",
    );
    expect(moneyInParts(en, "en", "EUR", 31699, foreign, 44)[3]).toBe(
      "Each amount above is rounded to the cent: these lines make €316.98, while the total, rounded once from the exact amounts, is €316.99.",
    );
  });

  it("adds no line when they do", () => {
    expect(moneyInParts(fr, "fr", "EUR", 31698, foreign, 44)).toHaveLength(3);
  });
});
