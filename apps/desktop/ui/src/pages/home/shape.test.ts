import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import { greeting, moneyInText, onboardingSteps, recoupPhrase, senderName, storedAnswer } from "./shape";

const fr = dictionary.fr;
const en = dictionary.en;
const month = (m: string) => m;
const country = (c: string) => (c === "FR" ? "France" : c);

describe("greeting", () => {
  it.each([
    [0, "morning"],
    [11, "morning"],
    [12, "afternoon"],
    [17, "afternoon"],
    [18, "evening"],
    [23, "evening"],
  ])("%i h is %s", (hour, expected) => expect(greeting(hour)).toBe(expected));
});

describe("senderName", () => {
  it.each([
    ["Camille Fabre <camille@fabre.fr>", "Camille Fabre"],
    ["  Ana   <a@b.c>  ", "Ana"],
    ["<only@address.fr>", ""],
    ["plain@address.fr", "plain@address.fr"],
    [null, ""],
  ])("%s", (from, expected) => expect(senderName(from)).toBe(expected));
});

describe("onboardingSteps", () => {
  const all = { mailbox: true, contracts: { found: 2, reviewed: 2 }, distributors: 1, balances: true, reconciliation: true, nextDue: "2026-12-31", country: "FR" };
  it("six of seven done reads 86 %", () => {
    const shown = onboardingSteps(fr, { ...all, reconciliation: false }, month, country);
    expect([shown.done, shown.total, shown.percent]).toEqual([6, 7, 86]);
    expect(fr.onboarding.done(shown.done, shown.total)).toBe("6 sur 7");
    expect(en.onboarding.done(shown.done, shown.total)).toBe("6 of 7");
  });
  it("contracts found but not all reviewed lead to the inbox; none found to the contracts", () => {
    const some = onboardingSteps(en, { ...all, contracts: { found: 2, reviewed: 1 } }, month, country).steps[1];
    expect(some).toEqual({ done: false, text: "Contracts found: 1 of 2 reviewed", to: "/inbox" });
    const none = onboardingSteps(en, { ...all, contracts: { found: 0, reviewed: 0 } }, month, country).steps[1];
    expect(none).toEqual({ done: false, text: "Contracts found in the mailbox", to: "/contracts" });
  });
  it("an empty status has nothing done", () => {
    const shown = onboardingSteps(fr, {}, month, country);
    expect(shown.done).toBe(0);
    expect(shown.steps[5].text).toBe("Date des prochains relevés à fixer");
    expect(shown.steps[6].text).toBe("Pays du label à choisir");
  });
});

describe("storedAnswer", () => {
  it("reads only the three answers", () => {
    expect(storedAnswer({ answer: "very", words: "x", sent: true })).toEqual({ answer: "very", words: "x", sent: true, kept: false });
    expect(storedAnswer({ answer: "Very" })).toBeNull();
    expect(storedAnswer(null)).toBeNull();
  });
});

describe("recoupPhrase", () => {
  it("words each case", () => {
    expect(recoupPhrase(en, { account: "a", name: "A", justRecouped: true })).toBe("recouped this period");
    expect(recoupPhrase(en, { account: "a", name: "A", recoupsInMonths: null })).toBe("");
    expect(recoupPhrase(fr, { account: "a", name: "A", recoupsInMonths: 1 })).toBe("récupère d’ici un mois");
    expect(recoupPhrase(fr, { account: "a", name: "A", recoupsInMonths: 4 })).toBe("récupère dans 4 mois");
  });
});

describe("the month's money in", () => {
  const en = dictionary.en;
  const plain = (text: string) => text.replace(/[\u202f\u00a0]/gu, " ");
  const pounds = { currency: "GBP", amount: 10050, convertedFrom: 10050, converted: 11758, rates: ["1.17"], unconverted: 0 };
  const rupees = { currency: "INR", amount: 100000, convertedFrom: 0, converted: 0, rates: [], unconverted: 100000 };

  it("converts what came in at the rates entered and keeps what has no rate apart, never as a zero", () => {
    expect(moneyInText(en, "en", { moneyIn: 0, moneyInTotal: 11758, received: [pounds] }, "EUR")).toBe("Money in: €117.58 (including £100.50 at 1\u00a0GBP = €1.17)");
    expect(plain(moneyInText(fr, "fr", { moneyIn: 1000, moneyInTotal: 12758, received: [pounds, rupees] }, "EUR"))).toMatch(
      /^Recettes arrivées : 127,58 € \(dont 100,50 £(GB)? au taux 1 GBP = 1,17 € ; 1 000,00 ₹ sans taux saisi, non additionnés\)$/u,
    );
    expect(moneyInText(en, "en", { moneyIn: 0, moneyInTotal: 0, received: [rupees] }, "EUR")).toBe("Money in: ₹1,000.00 (no rate entered)");
    expect(moneyInText(en, "en", { moneyIn: 4700, moneyInTotal: 4700, received: [] }, "EUR")).toBe("Money in: €47.00");
    // An older core without the parts: the count of other currencies, as before.
    expect(moneyInText(en, "en", { moneyIn: 0, foreignTotals: 2 }, "EUR")).toBe("Money in: €0.00 (+ 2 totals in other currencies)");
  });
});
