import { describe, expect, it } from "vitest";
import { dictionary } from "../i18n/dictionary";
import { moveText, periodMove, runSeen, type RunSeen } from "./periodMove";

const seen = (from: string, to: string, extra: Partial<RunSeen> = {}): RunSeen => ({ from, to, reports: [], ...extra });

describe("periodMove", () => {
  const third = seen("2026-07", "2026-09", { status: "draft" });
  it.each([
    ["the same period", third, seen("2026-07", "2026-09", { status: "issued" }), null],
    ["no period before", null, third, null],
    ["no period now", third, null, null],
    [
      "back to a quarter whose June sales came late",
      third,
      seen("2026-04", "2026-06", { reports: [{ distributor: "Azur", from: "2026-07" }, { distributor: "Exemple", from: "2026-06" }] }),
      { kind: "earlier", month: "2026-06", distributor: "Exemple" },
    ],
    [
      "back, with a report that starts before the period",
      third,
      seen("2026-04", "2026-06", { reports: [{ distributor: "Exemple", from: "2026-02" }] }),
      { kind: "earlier", month: "2026-04", distributor: "Exemple" },
    ],
    ["back, no report named", third, seen("2026-04", "2026-06"), { kind: "earlier", month: "2026-04", distributor: "" }],
    ["on after the issued quarter", seen("2026-04", "2026-06", { status: "issued" }), third, { kind: "after_issued" }],
    ["on from a draft that lost its sales", seen("2026-04", "2026-06", { status: "draft" }), third, { kind: "nothing_left" }],
    ["a quarter become a half-year", third, seen("2026-07", "2026-12"), { kind: "length" }],
  ])("%s", (_name, before, after, reason) => {
    const move = periodMove(before, after);
    expect(move?.reason ?? null).toEqual(reason);
    if (move) expect(move.before).toEqual({ from: before!.from, to: before!.to });
  });
});

describe("runSeen", () => {
  it.each([
    [null, null],
    [{ period: { from: "2026-01" } }, null],
    [
      { period: { from: "2026-01", to: "2026-06" }, status: "draft", reports: [{ distributor: "Exemple", from: "2026-01", to: "2026-06" }, {}] },
      { from: "2026-01", to: "2026-06", status: "draft", reports: [{ distributor: "Exemple", from: "2026-01" }, { distributor: "", from: null }] },
    ],
  ])("%j", (answer, expected) => expect(runSeen(answer)).toEqual(expected));
});

describe("moveText", () => {
  const back = periodMove(seen("2026-07", "2026-09"), seen("2026-04", "2026-06", { reports: [{ distributor: "Exemple", from: "2026-06" }] }))!;
  it("names both periods and the month that moved it, in both languages", () => {
    expect(moveText(dictionary.fr, "fr", back)).toBe(
      "La période en cours est passée de juil. 2026 → sept. 2026 à avr. 2026 → juin 2026\u00a0: un rapport d’Exemple a des ventes de juin 2026, un mois qu’aucun relevé émis ne couvre encore. Les relevés s’émettent dans l’ordre, en commençant par la plus ancienne période.",
    );
    expect(moveText(dictionary.en, "en", back)).toBe(
      "The current period moved from Jul 2026 → Sep 2026 to Apr 2026 → Jun 2026: a report from Exemple has sales in June 2026, a month no issued statement covers yet. Statements are issued in order, oldest period first.",
    );
  });
  it("says an issued period was left behind", () => {
    const on = periodMove(seen("2026-01", "2026-06", { status: "issued" }), seen("2026-07", "2026-12"))!;
    expect(moveText(dictionary.en, "en", on)).toBe("The current period moved from Jan 2026 → Jun 2026 to Jul 2026 → Dec 2026: the period Jan 2026 → Jun 2026 is issued, and your reports have sales after it.");
  });
});
