import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import { contactAddress } from "../../settings";
import { newReportId } from "./ids";
import { importArguments, periodNotice, problemText, saveFailureText, spanNotice } from "./importing";
import { currentPeriod, inPeriod } from "./shape";

const base = {
  id: "report-x",
  saleMonth: "",
  replaces: null,
  replacesIssued: false,
  reason: "",
  today: "2026-07-28",
};

describe("report import", () => {
  it("sends a file's import with only the fields the preview calls for", () => {
    const { name, args } = importArguments({ ...base, source: { path: "/tmp/a.csv", name: "a.csv" }, preview: { file: "a.csv", table: 0, asksMonth: false } });
    expect(name).toBe("reports.import");
    expect(args).toEqual({ id: "report-x", name: "a.csv", path: "/tmp/a.csv", replaces: null, table: 0 });
  });
  it("adds the month asked for, and the correction of a replaced issued report", () => {
    const { args } = importArguments({
      ...base,
      source: { path: "/tmp/a.csv", name: "a.csv" },
      preview: { file: "a.csv", table: null, asksMonth: true },
      saleMonth: "2026-03",
      replaces: "report-old",
      replacesIssued: true,
      reason: "  Corrigé.  ",
    });
    expect(args).toEqual({
      id: "report-x",
      name: "a.csv",
      path: "/tmp/a.csv",
      replaces: "report-old",
      sale_month: "2026-03",
      correction: "Corrigé.",
      opened_on: [2026, 7, 28],
    });
  });
  it("imports an attachment by its suggestion, saying the preview was seen", () => {
    const { name, args } = importArguments({ ...base, source: { suggestion: "sugg-1", name: "r.csv" }, preview: { file: "r.csv", table: 1 } });
    expect(name).toBe("reports.import_suggested");
    expect(args).toEqual({ id: "sugg-1", table: 1, checked: true });
  });
  it("words a preview's problem by its code", () => {
    const en = dictionary.en;
    expect(problemText(en, {})).toBeNull();
    expect(problemText(en, { problem: "report_total_differs" })).toBe(en.importer.problems.report_total_differs);
    expect(problemText(en, { problem: "no_such_code" })).toBe(en.importer.failed);
    // Cells a format cannot read: named, with the way to teach the format again when it is a taught one.
    const cells = [
      { row: 2, field: "sale_period", column: "Sale Month", text: "10/31/2024" },
      { row: 3, field: "net", column: null, text: null },
    ];
    expect(problemText(en, { problem: "report_unreadable", distributor: "Tableur", cells, cellCount: 40, format: "mapping-1" })).toBe(
      "The Tableur format recognizes this report but cannot read 40 of its cells: nothing will be imported. " +
        "Row 2, “Sale Month”: “10/31/2024” · Row 3, “amount” · and 38 more. " +
        "If this distributor now writes its reports this way, show this file to Tallyhand again: the format taught replaces the old one.",
    );
    expect(problemText(dictionary.fr, { problem: "report_unreadable", distributor: "Tableur", cells: cells.slice(0, 1), cellCount: 1 })?.replace(/[\u00a0\u202f]/gu, " ")).toBe(
      "Le format « Tableur » reconnaît ce rapport mais ne lit pas 1 de ses cases : rien ne sera importé. " +
        "Ligne 2, « Sale Month » : « 10/31/2024 ». Écrivez-nous à " + contactAddress + ".",
    );
    expect(problemText(en, { problem: "report_unreadable" })).toBe(en.importer.problems.report_unreadable);
    expect(
      problemText(en, {
        problem: "report_formats_disagree",
        formats: [
          { distributor: "A", amount: "Net", currency: "EUR" },
          { distributor: "B", amount: "Net", currencyColumn: "Cur" },
        ],
      }),
    ).toBe("Two formats you taught read this report differently: A (amounts from “Net”, in EUR), B (amounts from “Net”, currency from “Cur”). Under Reports, forget the one taught wrong, then import again.");
    expect(saveFailureText(en, "report_same_file")).toBe("This file is already imported.");
  });
  it("makes report ids that two computers in the same millisecond do not share", () => {
    const counter = (() => {
      let next = 0;
      return (bytes: Uint8Array) => bytes.map(() => next++);
    })();
    const a = newReportId(1_800_000_000_000, counter);
    const b = newReportId(1_800_000_000_000, counter);
    expect(a).toMatch(/^report-[0-9a-z]+-[0-9a-f]{16}$/u);
    expect(a).not.toBe(b);
    expect(new Set(Array.from({ length: 200 }, () => newReportId(1_800_000_000_000))).size).toBe(200);
  });
  it("tags a report whose months lie in the current period", () => {
    const period = { from: "2026-01", to: "2026-06" };
    expect(inPeriod("2026-03", period)).toBe(true);
    expect(inPeriod("2026-01 → 2026-06", period)).toBe(true);
    expect(inPeriod("2025-12 → 2026-02", period)).toBe(false);
    expect(inPeriod("", period)).toBe(false);
  });
  it("never tags a report as current once its period is issued", () => {
    const period = { from: "2017-07", to: "2017-09" };
    expect(inPeriod("2017-08", currentPeriod({ period, status: "draft" }))).toBe(true);
    expect(inPeriod("2017-08", currentPeriod({ period, status: "issued" }))).toBe(false);
    expect(currentPeriod(null)).toBeUndefined();
  });
  it("names the issued period a month falls in, the month the label gives included, and a month before the first period", () => {
    const issuedPeriods = [
      { run: "run-2017-07-2017-09", from: "2017-07", to: "2017-09" },
      { run: "run-2017-10-2017-12", from: "2017-10", to: "2017-12" },
    ];
    const asks = { asksMonth: true, issuedPeriods };
    expect(periodNotice(asks, "")).toBeNull();
    expect(periodNotice(asks, "2017-11")).toEqual({ issued: issuedPeriods[1] });
    expect(periodNotice(asks, "2017-07")).toEqual({ issued: issuedPeriods[0] });
    expect(periodNotice(asks, "2017-06")).toEqual({ beforeFirst: "2017-07" });
    expect(periodNotice(asks, "2018-01")).toBeNull();
    expect(periodNotice({ asksMonth: true }, "2017-08")).toBeNull();
    // A month the core read from the file.
    expect(periodNotice({ asksMonth: false, issuedPeriod: issuedPeriods[0], issuedPeriods }, "")).toEqual({ issued: issuedPeriods[0] });
    expect(periodNotice({ asksMonth: false, beforeFirstPeriod: { first: "2017-07" }, issuedPeriods }, "")).toEqual({ beforeFirst: "2017-07" });
    expect(periodNotice({ asksMonth: false, issuedPeriods }, "")).toBeNull();
    // The months a file's lines span, on the teaching page: the first issued period they share a month with.
    expect(spanNotice(issuedPeriods, "2017-06", "2017-08")).toEqual({ issued: issuedPeriods[0] });
    expect(spanNotice(issuedPeriods, "2017-09", "2017-10")).toEqual({ issued: issuedPeriods[0] });
    expect(spanNotice(issuedPeriods, "2017-01", "2017-06")).toEqual({ beforeFirst: "2017-07" });
    expect(spanNotice(issuedPeriods, "2018-01", "2018-03")).toBeNull();
    expect(spanNotice([], "2017-08", "2017-08")).toBeNull();
  });
  it("names what explains a total that differs", () => {
    const en = dictionary.en;
    const money = (cents: number) => `$${(cents / 100).toFixed(2)}`;
    const preview = { problem: "report_total_differs", linesTotal: 1250, fileTotal: 1500 };
    expect(problemText(en, preview, money)).toBe(en.importer.problems.report_total_differs);
    expect(problemText(en, { ...preview, totalExplained: { by: "refunds", count: 1, net: -250 } }, money)).toBe(
      "The lines add up to $12.50, but the file says $15.00: the file’s total leaves out its refund ($-2.50). " + en.importer.problems.report_total_differs,
    );
  });
});
