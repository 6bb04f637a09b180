import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import { greeting, onboardingSteps, recoupPhrase, senderName, storedAnswer } from "./shape";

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
