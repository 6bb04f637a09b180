import { describe, expect, it } from "vitest";
import { partsOf, potPartsOf, rateText, receiptLinesRounding, workingsOf } from "./workings";

const answer = {
  detail: 22008,
  detailAsPrinted: 22008,
  roundingDiffers: false,
  parts: true,
  profitShares: 0,
  paidToOthers: 24,
  paidTo: ["Max Prod"],
  adjusted: null,
  earned: 21984,
  pots: [],
  rates: [{ currency: "USD", rate: "0.9" }],
};

describe("the workings of a statement", () => {
  it("reads a missing or broken answer as none", () => {
    expect(workingsOf(undefined)).toBeNull();
    expect(workingsOf(null)).toBeNull();
    expect(workingsOf("x")).toBeNull();
  });

  it("shows producer points as the line between the detail and the royalties", () => {
    const w = workingsOf(answer)!;
    const parts = partsOf(w, true);
    expect(parts).toEqual([
      { kind: "detail", cents: 22008 },
      { kind: "paidTo", cents: -24, names: ["Max Prod"] },
      { kind: "earned", cents: 21984 },
    ]);
    // The parts add up to the royalty line.
    expect(parts.slice(0, -1).reduce((sum, part) => sum + part.cents, 0)).toBe(21984);
  });

  it("shows no parts when one kind makes the royalty line", () => {
    expect(partsOf(workingsOf({ ...answer, parts: false })!, true)).toEqual([]);
  });

  it("lays a pot out from its receipts to the share, or not at all when it is not known", () => {
    const known = { pot: "Album", share: 5000, amount: 36500, receipts: 88000, costs: 15000, deficitOpen: 0, net: 73000, receiptLines: [], costItems: [] };
    expect(potPartsOf(known)).toEqual([
      { kind: "receipts", cents: 88000 },
      { kind: "costs", cents: -15000 },
      { kind: "net", cents: 73000 },
      { kind: "share", cents: 36500, share: 5000 },
    ]);
    expect(potPartsOf({ ...known, deficitOpen: 1000, net: 72000 })?.map((part) => part.kind)).toEqual([
      "receipts",
      "costs",
      "deficit",
      "net",
      "share",
    ]);
    expect(potPartsOf({ ...known, receipts: null, costs: null, deficitOpen: null, net: null })).toBeNull();
  });

  it("reads a pot's receipts by track and its costs one by one, missing members as empty", () => {
    const w = workingsOf({
      ...answer,
      pots: [
        {
          pot: "Ciel", share: 5000, amount: 36500, receipts: 88000, costs: 15000, deficitOpen: 0, net: 73000,
          receiptLines: [{ track: "Ciel", currency: "USD", amount: 20000, rate: "0.9", converted: 18000 }, { track: 3 }],
          costItems: [{ what: "Clip", kind: "cost", month: "2026-03", amount: 15000, recoupable: 10000, booked: 15000 }, { what: "" }],
        },
        { pot: "Old", share: 5000, amount: 1 },
      ],
    })!;
    expect(w.pots[0].receiptLines).toEqual([
      { track: "Ciel", currency: "USD", amount: 20000, rate: "0.9", converted: 18000 },
      { track: "", currency: "", amount: 0, rate: "1", converted: 0 },
    ]);
    expect(w.pots[0].costItems).toEqual([
      { what: "Clip", kind: "cost", month: "2026-03", amount: 15000, recoupable: 10000, booked: 15000 },
      { what: null, kind: "cost", month: "", amount: 0, recoupable: 0, booked: 0 },
    ]);
    expect(w.pots[1].receiptLines).toEqual([]);
    expect(w.pots[1].costItems).toEqual([]);
  });

  it.each([
    ["fr", "0.9", "1\u00a0USD = 0,90\u00a0€"],
    ["en", "0.9", "1\u00a0USD = €0.90"],
    ["fr", "1.1725", "1\u00a0USD = 1,1725\u00a0€"],
    ["en", "1200.5", "1\u00a0USD = €1,200.50"],
  ] as const)("writes the rate in %s from %j", (language, rate, text) => {
    expect(rateText(language, rate, "USD", "EUR")).toBe(text);
  });
});

describe("a pot's receipt lines", () => {
  const line = (converted: number) => ({ track: "t", currency: "EUR", amount: converted, rate: "1", converted });

  it.each([
    ["ten lines a cent over the total", 8555, [856, 856, 856, 856, 856, 856, 855, 855, 855, 855], 8556],
    ["lines that add up", 8555, [4277, 4278], null],
    ["no lines", 8555, [], null],
  ] as const)("%s", (_what, receipts, lines, printed) => {
    expect(receiptLinesRounding({ receipts, receiptLines: lines.map(line) })).toBe(printed);
  });

  it("names no figure for a pot whose receipts are unknown", () => {
    expect(receiptLinesRounding({ receipts: null, receiptLines: [line(1)] })).toBeNull();
  });
});
