import { describe, expect, it } from "vitest";
import { dictionary } from "../../i18n/dictionary";
import {
  chooseColumn,
  decimalShown,
  giveBack,
  hiddenRowsText,
  mappingProblem,
  maySave,
  monthFormats,
  offeredCurrencies,
  otherCurrencies,
  readDecimal,
  rolesLost,
  tiePair,
  type MappingChoices,
  type SheetColumn,
} from "./mappingText";

const nbsp = /[\u00a0\u202f]/gu;

describe("numbers read from a report", () => {
  it.each([
    ["120000", { negative: false, whole: "120000", fraction: "" }],
    ["-1", { negative: true, whole: "1", fraction: "" }],
    ["1 234,50", { negative: false, whole: "1234", fraction: "50" }],
    ["1\u202f234.5", { negative: false, whole: "1234", fraction: "5" }],
    ["007", { negative: false, whole: "7", fraction: "" }],
    ["-0,00", { negative: false, whole: "0", fraction: "00" }],
    ["+3", { negative: false, whole: "3", fraction: "" }],
    ["79228162514264337593543950335", { negative: false, whole: "79228162514264337593543950335", fraction: "" }],
  ])("reads %j", (text, expected) => {
    expect(readDecimal(text)).toEqual(expected);
  });
  it.each(["", "1,2,3", "1.2.3", "abc", "1e5", "--1", "12,"])("refuses %j", (text) => {
    expect(readDecimal(text)).toBeNull();
  });
  it.each([
    ["fr", "120000", "120 000"],
    ["en", "120000", "120,000"],
    ["en", "-1", "-1"],
    ["fr", "1234.5", "1 234,5"],
    ["en", "79228162514264337593543950335", "79,228,162,514,264,337,593,543,950,335"],
    ["en", 42, "42"],
    ["fr", "n/a", "n/a"],
  ] as const)("shows %s %j as %j, without floating point", (language, value, shown) => {
    expect(decimalShown(language, value).replace(nbsp, " ")).toBe(shown);
  });
});

const base: MappingChoices = {
  distributor: "",
  table: 0,
  header_row: 0,
  columns: { sales_type: 4, line_kind: 4, net: 6 },
  date_format: "month_year",
  net_of_distributor_fee: true,
  after_distributor_splits: false,
  refunds: ["Refund"],
};

describe("teaching a format", () => {
  it("moves the refund column with the type of sale, and resets its values", () => {
    const moved = chooseColumn(base, "sales_type", 5, base);
    expect(moved.columns).toEqual({ sales_type: 5, line_kind: 5, net: 6 });
    expect(moved.refunds).toEqual([]);
    const back = chooseColumn(moved, "line_kind", 4, base);
    expect(back.refunds).toEqual(["Refund"]);
    const removed = chooseColumn(base, "sales_type", null, base);
    expect(removed.columns).toEqual({ net: 6 });
  });
  it("offers the sheet's currency first", () => {
    expect(offeredCurrencies("GBP").slice(0, 3)).toEqual(["GBP", "EUR", "USD"]);
    // The ten usual ones and every currency a label may keep its accounts in, once each.
    expect(offeredCurrencies("EUR")).toHaveLength(18);
  });
  it("offers any currency in circulation: the sheet's and the label's first, then the others by name or code", () => {
    expect(offeredCurrencies("INR", "CAD").slice(0, 4)).toEqual(["INR", "CAD", "EUR", "USD"]);
    for (const code of ["NZD", "PLN", "BRL", "MXN", "ARS", "ZAR", "NGN", "MAD", "JPY"]) expect(offeredCurrencies("EUR")).toContain(code);
    const offered = offeredCurrencies("EUR", "EUR");
    const names: Record<string, string> = { INR: "Roupie indienne", NPR: "Roupie népalaise", RON: "Leu roumain", BRL: "Réal brésilien" };
    const nameOf = (code: string) => names[code] ?? code;
    const all = otherCurrencies(offered, nameOf, "");
    expect(all.length).toBeGreaterThan(130);
    expect(all.map((entry) => entry.code)).not.toContain("EUR");
    expect(all.map((entry) => entry.code)).toContain("INR");
    expect(otherCurrencies(offered, nameOf, "inr")).toEqual([{ code: "INR", name: "Roupie indienne" }]);
    expect(otherCurrencies(offered, nameOf, " roupie ").map((entry) => entry.code)).toEqual(["INR", "NPR"]);
    expect(otherCurrencies(offered, nameOf, "ROUMAIN").map((entry) => entry.code)).toEqual(["RON"]);
    // The chosen currency stays listed whatever the search.
    expect(otherCurrencies(offered, nameOf, "roumain", "INR").map((entry) => entry.code)).toEqual(["RON", "INR"].sort((a, b) => nameOf(a).localeCompare(nameOf(b))));
  });
  it("words a refused preview, with its rows and its unreadable cells", () => {
    const en = dictionary.en;
    const money = (cents: number, currency: string) => `${(cents / 100).toFixed(2)} ${currency}`;
    expect(mappingProblem(en, { ok: false, problem: "mapping_total_differs", parsed: 1659, file: 1561 }, money, "EUR")).toEqual([
      "The lines add up to 16.59 EUR, but the file says 15.61 EUR. Check the amount column and the refunds.",
    ]);
    expect(
      mappingProblem(en, { ok: false, problem: "mapping_unreadable", cells: [{ row: 3, field: "net" }, { row: 4, field: "weird" }], count: 5 }, money, "EUR"),
    ).toEqual(["Some cells cannot be read the way you chose:", "Row 3: amount · Row 4: cell · and 3 more"]);
    expect(mappingProblem(en, { ok: false, problem: "mapping_same_name", rows: [1, 2] }, money, "EUR")[0]).toBe(
      `${en.mapping.problems.mapping_same_name} Rows: 1, 2`,
    );
    expect(mappingProblem(en, { ok: false, problem: "nope" }, money, "EUR")[0]).toBe(en.mapping.problems.other);
  });
  it("saves only with an ok preview, a name, and no open question", () => {
    const ready = { preview: { ok: true }, distributor: "Nord", saving: false, previewing: false, known: null, tieOpen: false };
    expect(maySave(ready)).toBe(true);
    expect(maySave({ ...ready, distributor: "  " })).toBe(false);
    expect(maySave({ ...ready, tieOpen: true })).toBe(false);
    expect(maySave({ ...ready, known: "Nord" })).toBe(false);
    expect(maySave({ ...ready, preview: { ok: false } })).toBe(false);
  });
});

describe("a choice that takes a role from another column", () => {
  const guess = {
    distributor: "Beatport",
    table: 0,
    header_row: 0,
    columns: { sales_type: 28, line_kind: 28, net: 27 },
    date_format: "year_month_day" as const,
    net_of_distributor_fee: true,
    after_distributor_splits: false,
    refunds: ["Void"],
    decimal: "point" as const,
  };

  it("names the refund column that followed the type of sale, and gives it back", () => {
    const after = chooseColumn(guess, "sales_type", 15, guess);
    expect(after.columns.line_kind).toBe(15);
    const lost = rolesLost(guess, after, "sales_type");
    expect(lost).toEqual([{ role: "line_kind", column: 28, to: 15 }]);
    const undone = giveBack(after, lost, guess);
    expect(undone.columns).toEqual({ sales_type: 15, line_kind: 28, net: 27 });
    expect(undone.refunds).toEqual(["Void"]);
  });

  it("names a role that went with a column left out, and says nothing of a choice that moved no other role", () => {
    expect(rolesLost(guess, chooseColumn(guess, "sales_type", null, guess), "sales_type")).toEqual([{ role: "line_kind", column: 28 }]);
    expect(rolesLost(guess, chooseColumn(guess, "net", 20, guess), "net")).toEqual([]);
    expect(rolesLost(guess, chooseColumn(guess, "line_kind", 13, guess), "line_kind")).toEqual([]);
  });
});

describe("rows a workbook hides and totals that differ", () => {
  it("says in words what a filter hides and what its total counts, in both languages", () => {
    const hidden = { count: 526, left_out: false, filter: true, total_visible_only: true, explains_total: true };
    expect(hiddenRowsText(dictionary.en, hidden)).toBe(
      "526 rows are hidden by a filter in the file; its total counts only the visible ones. They are imported with the others.",
    );
    expect(hiddenRowsText(dictionary.fr, hidden).replace(nbsp, " ")).toBe(
      "526 lignes sont masquées par un filtre dans le fichier ; son total ne compte que les lignes visibles. Elles sont importées avec les autres.",
    );
    expect(hiddenRowsText(dictionary.en, { ...hidden, left_out: true })).toBe(
      "526 rows are hidden by a filter in the file; its total counts only the visible ones. They are left out: only the visible rows are imported.",
    );
    expect(hiddenRowsText(dictionary.en, { count: 1, left_out: false, filter: false, total_visible_only: false })).toBe(
      "1 row is hidden in the file. It is imported with the others.",
    );
  });
  it("names the refunds, the gross column or the fee that makes the file's total", () => {
    const money = (cents: number, currency: string) => `${(cents / 100).toFixed(2)} ${currency}`;
    const differs = { ok: false, problem: "mapping_total_differs", parsed: 11693, file: 4296, currency: "USD" };
    expect(mappingProblem(dictionary.en, differs, money, "EUR")).toEqual([
      "The lines add up to 116.93 USD, but the file says 42.96 USD. Check the amount column and the refunds.",
    ]);
    expect(mappingProblem(dictionary.en, { ...differs, explained: { by: "refunds", count: 3, net: -7397 } }, money, "EUR")).toEqual([
      "The lines add up to 116.93 USD, but the file says 42.96 USD: the file’s total leaves out its 3 refunds (-73.97 USD).",
    ]);
    expect(mappingProblem(dictionary.fr, { ...differs, explained: { by: "column", role: "gross", net: 4296 } }, money, "EUR")[0].replace(nbsp, " ")).toBe(
      "Les lignes font 116.93 USD, mais le fichier annonce 42.96 USD : le total du fichier est la somme des montants bruts (42.96 USD), avant la commission du distributeur.",
    );
    expect(mappingProblem(dictionary.en, { ...differs, explained: { by: "fee", role: "fee", net: -500 } }, money, "EUR")).toEqual([
      "The lines add up to 116.93 USD, but the file says 42.96 USD: the file’s total is the amounts with the fee column added back (-5.00 USD).",
    ]);
    // The sheet hides rows and its visible rows make the file's total: the label is sent to the question.
    const hiddenRows = { count: 526, left_out: false, filter: false, total_visible_only: false, explains_total: true };
    expect(mappingProblem(dictionary.en, { ...differs, hiddenRows }, money, "EUR")).toEqual([
      "The lines add up to 116.93 USD, but the file says 42.96 USD: that is the total of the visible rows, without the 526 rows hidden in the file. Say below, under “Hidden rows”, whether they are imported.",
    ]);
    expect(mappingProblem(dictionary.fr, { ...differs, hiddenRows }, money, "EUR")[0].replace(nbsp, " ")).toBe(
      "Les lignes font 116.93 USD, mais le fichier annonce 42.96 USD : c’est le total des lignes visibles, sans les 526 lignes masquées dans le fichier. Dites ci-dessous, sous « Lignes masquées », si elles sont importées.",
    );
    // Hidden rows that do not make the total: the plain sentence.
    expect(mappingProblem(dictionary.en, { ...differs, hiddenRows: { ...hiddenRows, explains_total: false } }, money, "EUR")).toEqual([
      "The lines add up to 116.93 USD, but the file says 42.96 USD. Check the amount column and the refunds.",
    ]);
  });
});

describe("the ways months are written", () => {
  const column = (tie: SheetColumn["tie_formats"]): SheetColumn => ({ index: 0, name: "date", first: "01/02/23", months: {}, day_month_tie: true, tie_formats: tie, values: null });
  it("offers the older writings first, then the later ones, each named in both languages", () => {
    expect(monthFormats.slice(0, 6)).toEqual(["year_month", "year_month_compact", "year_month_day", "month_year", "day_month_year", "month_day_year"]);
    expect(monthFormats.slice(6)).toEqual(["day_month_short_year", "month_day_short_year", "month_name_year", "year_month_name"]);
    for (const format of monthFormats) {
      expect(dictionary.fr.mapping.formats[format]).toBeTruthy();
      expect(dictionary.en.mapping.formats[format]).toBeTruthy();
    }
  });
  it("asks the day or the month between the writings of the tie's kind of year", () => {
    expect(tiePair(column(["day_month_short_year", "month_day_short_year"]))).toEqual(["day_month_short_year", "month_day_short_year"]);
    expect(tiePair(column(null))).toEqual(["day_month_year", "month_day_year"]);
  });
});
