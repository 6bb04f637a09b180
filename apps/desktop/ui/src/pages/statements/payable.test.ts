import { describe, expect, it } from "vitest";
import { issueLines, payableOf } from "./payable";

const words = {
  issue: (date: string, amount: string) => `issued ${date}: ${amount}`,
  correction: (date: string, amount: string) => `corrected ${date}: ${amount}`,
};
const amount = (cents: number, signed: boolean) => `${signed && cents > 0 ? "+" : ""}${(cents / 100).toFixed(2)}`;

describe("what an issued period made payable", () => {
  it("reads a missing answer as none and missing members as empty", () => {
    expect(payableOf(undefined)).toBeNull();
    expect(payableOf({})).toEqual({ total: 0, issues: [], accounts: {} });
  });

  it("splits the total by issue once a correction added to it", () => {
    const payable = payableOf({
      total: 41545,
      issues: [
        { correction: null, issuedOn: "2026-07-01", due: 36545 },
        { correction: "corr-1", issuedOn: "2026-08-03", due: 5000 },
      ],
      accounts: { gary: 41500, max: 45, ana: 0 },
    })!;
    expect(payable.accounts.gary).toBe(41500);
    expect(issueLines(payable, words, (day) => day, amount)).toEqual(["issued 2026-07-01: 365.45", "corrected 2026-08-03: +50.00"]);
    // The issues add up to the total.
    expect(payable.issues.reduce((sum, issue) => sum + issue.due, 0)).toBe(payable.total);
  });

  it("needs no split for a period issued once", () => {
    const payable = payableOf({ total: 100, issues: [{ correction: null, issuedOn: "2026-07-01", due: 100 }] })!;
    expect(issueLines(payable, words, (day) => day, amount)).toEqual([]);
  });
});
