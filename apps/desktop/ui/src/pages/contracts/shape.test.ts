import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import { accountsOf, advanceProblemOf, checkAdvance, checkCost, costFollowUp, projection, readHundredths, type ContractEntry, type RecoupEntry } from "./shape";

describe("typed amounts and shares read as exact hundredths", () => {
  it.each([
    ["18", 1800],
    ["16,5", 1650],
    ["1500,5", 150050],
    ["1500,57", 150057],
    ["1500.57", 150057],
    ["1\u00a0500,50", 150050],
    ["1 234 567,89", 123456789],
    ["0", 0],
    ["0,01", 1],
    ["100,01", 10001],
    ["007", 700],
  ])("%j reads %i", (text, hundredths) => {
    expect(readHundredths(text)).toBe(hundredths);
  });

  it.each([[""], ["  "], ["1,2,3"], ["1,234"], ["-5"], ["1e3"], ["12€"], [","], ["1."], [".5"], ["99999999999999999999"]])(
    "%j is unreadable",
    (text) => {
      expect(readHundredths(text)).toBeNull();
    },
  );

  it("an empty text reads as zero only when asked", () => {
    expect(readHundredths("", true)).toBe(0);
    expect(readHundredths(" ", true)).toBe(0);
  });
});

describe("advance checks", () => {
  it.each([
    [{ amount: "1500,50", month: "2026-03" }, { amountCents: 150050 }],
    [{ amount: "", month: "2026-03" }, { problem: "bad_amount" }],
    [{ amount: "0", month: "2026-03" }, { problem: "bad_amount" }],
    [{ amount: "abc", month: "" }, { problem: "bad_amount" }],
    [{ amount: "500", month: "" }, { problem: "no_month" }],
    [{ amount: "500", month: "2026-" }, { problem: "no_month" }],
  ])("%j → %j", (values, outcome) => {
    expect(checkAdvance(values)).toEqual(outcome);
  });

  it("answers' problems outside the known four show failed", () => {
    expect(advanceProblemOf("no_contract")).toBe("no_contract");
    expect(advanceProblemOf("bad_amount")).toBe("bad_amount");
    expect(advanceProblemOf("period_issued")).toBe("failed");
    expect(advanceProblemOf(undefined)).toBe("failed");
  });
});

describe("cost checks, in their order", () => {
  const good = { account: "a-1", what: " Mastering ", amount: "480,50", month: "2026-03", share: "100" };
  it.each([
    [{ ...good, account: "", what: "" }, "no_artist"],
    [{ ...good, what: "   ", amount: "" }, "no_what"],
    [{ ...good, amount: "", month: "" }, "bad_amount"],
    [{ ...good, amount: "0,00" }, "bad_amount"],
    [{ ...good, month: "", share: "" }, "no_month"],
    [{ ...good, share: "" }, "bad_share"],
    [{ ...good, share: "100,01" }, "bad_share"],
    [{ ...good, share: "101" }, "bad_share"],
    [{ ...good, share: "-1" }, "bad_share"],
  ])("%j → %s", (values, problem) => {
    expect(checkCost(values)).toEqual({ problem });
  });

  it.each([
    ["0", 0],
    ["100", 10000],
    ["50", 5000],
    ["33,33", 3333],
  ])("a share of %j is sent as %i basis points", (share, recoupable) => {
    expect(checkCost({ ...good, share })).toEqual({
      input: { account: "a-1", what: "Mastering", amount_cents: 48050, month: "2026-03", recoupable },
    });
  });
});

describe("the projection sentence", () => {
  const base: RecoupEntry = {
    account: "a",
    justRecouped: false,
    unrecoupedOpen: 100000,
    earnedSoFar: 0,
    recoupedSoFar: 0,
    unrecoupedNow: 100000,
    recoupsInMonths: null,
    monthsElapsed: 2,
  };
  it.each([
    [{ justRecouped: true, unrecoupedNow: 0 }, "Récupéré", "Recouped"],
    [{ unrecoupedNow: 0 }, "Rien à récupérer", "Nothing to recoup"],
    [{ recoupsInMonths: null }, "Rien de gagné encore cette période", "Nothing earned yet this period"],
    [{ recoupsInMonths: 1 }, "Récupéré d’ici un mois, à ce rythme", "Recoups within a month, at this pace"],
    [{ recoupsInMonths: 0 }, "Récupéré d’ici un mois, à ce rythme", "Recoups within a month, at this pace"],
    [{ recoupsInMonths: 7 }, "Récupéré dans environ 7 mois, à ce rythme", "Recoups in about 7 months, at this pace"],
    [{ recoupsInMonths: 60 }, "Récupéré dans environ 60 mois, à ce rythme", "Recoups in about 60 months, at this pace"],
    [{ recoupsInMonths: 61 }, "Pas avant cinq ans, à ce rythme", "Not within five years, at this pace"],
    [{ recoupsInMonths: 3047 }, "Pas avant cinq ans, à ce rythme", "Not within five years, at this pace"],
  ])("%j", (change, fr, en) => {
    expect(projection(dictionary.fr, { ...base, ...change })).toBe(fr);
    expect(projection(dictionary.en, { ...base, ...change })).toBe(en);
  });
});

describe("accounts of the contracts list", () => {
  it("keeps the first entry of each account in order and counts its entries", () => {
    const entry = (account: string, deal: string) => ({ account, deal }) as ContractEntry;
    const accounts = accountsOf([entry("b", "d1"), entry("a", "d2"), entry("b", "d3")]);
    expect(accounts.map(({ entry: e, count }) => [e.account, e.deal, count])).toEqual([
      ["b", "d1", 2],
      ["a", "d2", 1],
    ]);
  });
});

describe("after a cost is stored", () => {
  it("a cost filled in from the inbox accepts its suggestion, then each companion, and goes back to the inbox", () => {
    expect(costFollowUp({ suggestion: "s-invoice", companions: ["s-file-1", "s-file-2"] })).toEqual({
      accept: ["s-invoice", "s-file-1", "s-file-2"],
      back: "/inbox",
    });
  });
  it("a cost typed from scratch accepts nothing and goes back to the contracts", () => {
    expect(costFollowUp(null)).toEqual({ accept: [], back: "/contracts" });
  });
});
