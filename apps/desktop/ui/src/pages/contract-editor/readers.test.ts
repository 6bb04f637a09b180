import { describe, expect, it } from "vitest";
import { readHundredths, readRatePercent, readUnitThreshold, sharesAreWhole } from "./readers";

describe("typed percentages and amounts", () => {
  it.each([
    ["18", 1800],
    ["16,5", 1650],
    ["1500,5", 150050],
    ["1500.57", 150057],
    ["1 500,50", 150050],
    ["1\u00a0500", 150000],
    ["2\u202f000,05", 200005],
    ["100", 10000],
    ["100,00", 10000],
    ["0,01", 1],
    ["007", 700],
    ["", 0],
    ["   ", 0],
  ])("%j reads as %d hundredths", (typed, value) => {
    expect(readHundredths(typed)).toBe(value);
  });

  it.each(["1,234", "1,2,3", "-1", "1e3", "12%", "abc", ",5", "5,", "0x10", "1.5.2"])("%j is unreadable", (typed) => {
    expect(readHundredths(typed)).toBeNull();
  });

  it("takes a rate above 0 and up to exactly 100 %", () => {
    expect(readRatePercent("100")).toBe(10000);
    expect(readRatePercent("100,00")).toBe(10000);
    expect(readRatePercent("100,01")).toBeNull();
    expect(readRatePercent("0")).toBeNull();
    expect(readRatePercent("")).toBeNull();
    expect(readRatePercent("12,345")).toBeNull();
  });
});

describe("unit thresholds", () => {
  it.each([
    ["100 000", "100000"],
    ["100000", "100000"],
    ["100.000", "100000"],
    ["1,000,000", "1000000"],
    ["\u00a0250\u202f000 ", "250000"],
    ["0500", "500"],
  ])("%j is sent as %j", (typed, digits) => {
    expect(readUnitThreshold(typed)).toBe(digits);
  });

  it.each(["", "0", "0 000", "-5", "10k", "1e5"])("%j is refused", (typed) => {
    expect(readUnitThreshold(typed)).toBeNull();
  });
});

describe("payee shares", () => {
  const rows = (...shares: string[]) => shares.map((share, index) => ({ name: `P${index}`, share }));
  it("accepts shares that make exactly 100 %", () => {
    expect(sharesAreWhole(rows("33", "33", "34"))).toBe(true);
    expect(sharesAreWhole(rows("50", "50"))).toBe(true);
    expect(sharesAreWhole(rows("33,34", "33,33", "33,33"))).toBe(true);
  });
  it("refuses a total off 100 %, a zero or unreadable share, or a blank name", () => {
    expect(sharesAreWhole(rows("33", "33", "33"))).toBe(false);
    expect(sharesAreWhole(rows("100", "0"))).toBe(false);
    expect(sharesAreWhole(rows("60", "50"))).toBe(false);
    expect(sharesAreWhole(rows("50", "5O"))).toBe(false);
    expect(sharesAreWhole([{ name: " ", share: "50" }, { name: "B", share: "50" }])).toBe(false);
  });
});
