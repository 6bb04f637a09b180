// The teaching page's records and the texts it works out from the core's answers.

import { folded, isoCurrencies } from "../../format/isoCodes";
import type { Dictionary } from "../../i18n/dictionary";

export type Role =
  | "sale_period" | "isrc" | "store" | "territory" | "sales_type" | "quantity" | "net" | "currency"
  | "track_title" | "track_artist" | "upc" | "release_title" | "release_artist" | "label" | "catalogue_no" | "product_level" | "line_kind";

export const neededRoles: Role[] = ["sale_period", "isrc", "store", "territory", "sales_type", "quantity", "net", "currency"];
export const optionalRoles: Role[] = ["track_title", "track_artist", "upc", "release_title", "release_artist", "label", "catalogue_no", "product_level"];
export const monthFormats = [
  "year_month",
  "year_month_compact",
  "year_month_day",
  "month_year",
  "day_month_year",
  "month_day_year",
  "day_month_short_year",
  "month_day_short_year",
  "month_name_year",
  "year_month_name",
] as const;
export type MonthFormat = (typeof monthFormats)[number];

export interface MappingChoices {
  distributor: string;
  table: number | null;
  header_row: number;
  columns: Partial<Record<Role, number>>;
  date_format: MonthFormat;
  sale_month?: string | null;
  currency?: string | null;
  net_of_distributor_fee: boolean;
  after_distributor_splits: boolean;
  refunds?: string[] | null;
  decimal?: "point" | "comma";
  // Only the rows the sheet shows are imported; absent or false: every row.
  visible_rows_only?: boolean;
  // For a file without the column: the country of every line, and the channel (with its usage).
  territory?: string | null;
  channel?: string | null;
  usage?: string | null;
}

// The sales rows a sheet hides, as a preview or an import check found them.
export interface HiddenRows {
  count: number;
  left_out: boolean;
  filter: boolean;
  total_visible_only: boolean;
  explains_total?: boolean;
}

// What explains a file's total that differs from its lines.
export interface TotalExplained {
  by: "refunds" | "column" | "fee";
  count?: number;
  net: number;
  role?: string;
}

export interface SheetColumn {
  index: number;
  name: string;
  first: string;
  months: Partial<Record<MonthFormat, string>>;
  day_month_tie: boolean;
  // The day-first and the month-first format between which the column's dates cannot choose.
  tie_formats?: [MonthFormat, MonthFormat] | null;
  values: string[] | null;
}

export interface Sheet {
  file?: string;
  tables: { index: number; name: string; rows: number }[];
  table: number | null;
  headerRow: number;
  headerRows: { index: number; text: string }[];
  rows: number;
  columns: SheetColumn[];
  personal: number;
  samples: { row: number; cells: string[] }[];
  guess: MappingChoices | null;
  currency: string;
  home?: string;
  known: string | null;
  // The column whose name says it holds dates, whether or not a way of writing months reads it.
  dateColumn?: number | null;
  // The table shows no amount at all (a report that counts plays).
  noMoney?: boolean;
}

export interface PreviewLine {
  row: number;
  month: string;
  isrc?: string | null;
  title?: string | null;
  store?: string | null;
  country?: string | null;
  home?: boolean;
  channel: string;
  refund?: boolean;
  quantity?: string | number | null;
  net: number;
  currency: string;
}

export interface MappingPreview {
  ok: boolean;
  problem?: string;
  lines?: number;
  first?: PreviewLine[];
  totals?: { currency: string; net: number }[];
  fileTotal?: number | null;
  totalCheck?: string;
  totalRowsLeftOut?: number;
  summaryRows?: { row: number; net: number; currency?: string }[];
  skipped?: number;
  territoryUnknown?: number;
  personal?: number;
  uncertainNumbers?: boolean;
  numberExample?: { value: string; point: string; comma: string } | null;
  parsed?: number;
  file?: number;
  currency?: string;
  rows?: number[];
  cells?: { row: number; field: string }[];
  count?: number;
  hiddenRows?: HiddenRows | null;
  explained?: TotalExplained | null;
  // The months the lines span.
  months?: { from: string; to: string } | null;
}

// The day-first and the month-first format a tied date column is asked between.
export function tiePair(column: SheetColumn): [MonthFormat, MonthFormat] {
  return column.tie_formats ?? ["day_month_year", "month_day_year"];
}

// What the file hides, in words: by a filter whose total counts the visible rows only, by a
// filter, or by hand; then whether they are imported.
export function hiddenRowsText(t: Dictionary, hidden: HiddenRows): string {
  const what =
    hidden.filter && hidden.total_visible_only
      ? t.mapping.hiddenByFilterTotal(hidden.count)
      : hidden.filter
        ? t.mapping.hiddenByFilter(hidden.count)
        : t.mapping.hiddenInFile(hidden.count);
  return `${what} ${hidden.left_out ? t.mapping.hiddenLeftOut(hidden.count) : t.mapping.hiddenImported(hidden.count)}`;
}

// The sentence of a total that differs, naming what explains it when something does.
export function totalDiffersText(t: Dictionary, lines: string, file: string, explained: TotalExplained | null | undefined, amount: (cents: number) => string): string {
  if (explained?.by === "refunds") return t.mapping.totalLeavesOutRefunds(lines, file, explained.count ?? 0, amount(explained.net));
  if (explained?.by === "column") return t.mapping.totalIsGross(lines, file, amount(explained.net));
  if (explained?.by === "fee") return t.mapping.totalWithFee(lines, file, amount(explained.net));
  return t.mapping.totalDiffers(lines, file);
}

// The currencies offered first as fixed currencies: the sheet's, the label's, then the usual ones
// (those distributors most often pay in, and every currency a label may keep its accounts in).
// Every other currency in circulation comes after them (`otherCurrencies`).
export function offeredCurrencies(...first: (string | null | undefined)[]): string[] {
  const usual = ["EUR", "USD", "GBP", "CHF", "CAD", "AUD", "JPY", "SEK", "NOK", "DKK", "NZD", "PLN", "BRL", "MXN", "ARS", "ZAR", "NGN", "MAD"];
  const offered: string[] = [];
  for (const code of [...first, ...usual]) if (code && !offered.includes(code)) offered.push(code);
  return offered;
}

// The currencies not offered first, sorted by their names in the language, narrowed to those
// whose code or name holds the search (letter case and accents aside); `kept` stays listed
// whatever the search, so that the chosen one never drops out of its list.
export function otherCurrencies(offered: readonly string[], nameOf: (code: string) => string, search: string, kept?: string | null): { code: string; name: string }[] {
  const wanted = folded(search.trim());
  return isoCurrencies
    .filter((code) => !offered.includes(code))
    .map((code) => ({ code, name: nameOf(code) }))
    .filter(({ code, name }) => code === kept || wanted === "" || folded(code).includes(wanted) || folded(name).includes(wanted))
    .sort((a, b) => a.name.localeCompare(b.name));
}

// The channels a file without a type-of-sale column may be given for all its lines, each with
// the usage it carries: the value of the choice is "channel/usage".
export const fixedSaleTypes = [
  "streaming/subscription", "streaming/ad_supported", "streaming/ugc", "streaming/other",
  "download/download", "physical/physical", "sync/other", "other/other",
] as const;
export type FixedSaleType = (typeof fixedSaleTypes)[number];

// The choices after a column is chosen (or left out) for a role: the date order is asked again
// for a new month column, the refund column follows the type of sale when they were the same
// column, and a new refund column starts from the guess's refund values when it is the guess's.
export function chooseColumn(choices: MappingChoices, role: Role, column: number | null, guess: MappingChoices | null): MappingChoices {
  const columns = { ...choices.columns };
  const before = columns.line_kind;
  const followed = role === "sales_type" && columns.line_kind !== undefined && columns.line_kind === columns.sales_type;
  if (column === null) delete columns[role];
  else columns[role] = column;
  if (followed) {
    if (column === null) delete columns.line_kind;
    else columns.line_kind = column;
  }
  const next: MappingChoices = { ...choices, columns };
  if (role === "currency" && column !== null) next.currency = null;
  if (columns.line_kind !== before) {
    next.refunds = guess && columns.line_kind !== undefined && guess.columns.line_kind === columns.line_kind ? [...(guess.refunds ?? [])] : [];
  }
  return next;
}

// A role another column held before a choice and lost by it: the column that held it, and the
// column that has it now (none when the role went).
export interface LostRole {
  role: Role;
  column: number;
  to?: number;
}

// The roles that a choice for `chosen` took from their columns (the refund column follows the
// type of sale when they were the same column): the page says each one and offers it back.
export function rolesLost(before: MappingChoices, after: MappingChoices, chosen: Role): LostRole[] {
  const lost: LostRole[] = [];
  for (const role of Object.keys(before.columns) as Role[]) {
    const column = before.columns[role];
    if (role === chosen || column === undefined || after.columns[role] === column) continue;
    const to = after.columns[role];
    lost.push(to === undefined ? { role, column } : { role, column, to });
  }
  return lost;
}

// The choices with the lost roles given back to the columns that held them, and the refund values
// that went with the refund column; the choice that took them stays.
export function giveBack(current: MappingChoices, lost: LostRole[], before: MappingChoices): MappingChoices {
  const columns = { ...current.columns };
  let refunds = current.refunds;
  for (const entry of lost) {
    columns[entry.role] = entry.column;
    if (entry.role === "line_kind") refunds = before.refunds ? [...before.refunds] : [];
  }
  return { ...current, columns, refunds };
}

// The problem text of a preview that is not ok: its first line and, for unreadable cells, a second.
export function mappingProblem(t: Dictionary, preview: MappingPreview, money: (cents: number, currency: string) => string, displayCurrency: string): string[] {
  const problems = t.mapping.problems as Record<string, string>;
  const code = preview.problem ?? "other";
  let first: string;
  if (code === "mapping_total_differs" && typeof preview.parsed === "number" && typeof preview.file === "number") {
    const currency = preview.currency || displayCurrency;
    first =
      preview.hiddenRows?.explains_total && !preview.hiddenRows.left_out
        ? t.mapping.totalMadeByVisibleRows(money(preview.parsed, currency), money(preview.file, currency), preview.hiddenRows.count)
        : totalDiffersText(t, money(preview.parsed, currency), money(preview.file, currency), preview.explained, (cents) => money(cents, currency));
  } else if (code === "mapping_currency_named" && preview.currency) {
    first = t.mapping.currencyNamed(preview.currency);
  } else {
    first = problems[code] ?? t.mapping.problems.other;
    if (Array.isArray(preview.rows) && preview.rows.length > 0) first += ` ${t.mapping.rowsConcerned(preview.rows.join(", "))}`;
  }
  const lines = [first];
  if (Array.isArray(preview.cells) && preview.cells.length > 0) {
    const fields = t.mapping.cellFields as Record<string, string>;
    const parts = preview.cells.map((cell) => t.mapping.cell(cell.row, fields[cell.field] ?? t.mapping.cellFields.other));
    const more = (preview.count ?? 0) - preview.cells.length;
    if (more > 0) parts.push(t.mapping.andMore(more));
    lines.push(parts.join(" · "));
  }
  return lines;
}

// Whether the page may save: a preview that is ok, a name, nothing under way, no known format,
// and no day-or-month question left open.
export function maySave(state: {
  preview: MappingPreview | null;
  distributor: string;
  saving: boolean;
  previewing: boolean;
  known: string | null;
  tieOpen: boolean;
}): boolean {
  return state.preview?.ok === true && state.distributor.trim() !== "" && !state.saving && !state.previewing && !state.known && !state.tieOpen;
}

// A number read from the file, as text ("120000", "-1", "1 234,5"), shown in the page's number
// format without passing through floating point; a text that is no plain decimal is shown as it is.
export function decimalShown(language: "fr" | "en", value: unknown): string {
  const text = typeof value === "number" && Number.isSafeInteger(value) ? String(value) : value;
  if (typeof text !== "string") return "";
  const parsed = readDecimal(text);
  if (parsed === null) return text;
  const format = new Intl.NumberFormat(language === "fr" ? "fr-FR" : "en-US");
  const mark = format.formatToParts(1.5).find((part) => part.type === "decimal")?.value ?? ".";
  const whole = format.format(BigInt(parsed.whole));
  return `${parsed.negative ? "-" : ""}${whole}${parsed.fraction ? `${mark}${parsed.fraction}` : ""}`;
}

// Reads a decimal written with blanks (plain, no-break, narrow no-break) between groups and a
// point or a first comma as its decimal mark: its sign, whole digits and fraction digits. Minus
// zero reads as zero.
export function readDecimal(text: string): { negative: boolean; whole: string; fraction: string } | null {
  const compact = text.replace(/[ \u00a0\u202f]/gu, "").replace(",", ".");
  const match = /^([-+]?)(\d+)(?:\.(\d+))?$/u.exec(compact);
  if (!match) return null;
  const whole = match[2].replace(/^0+(?=\d)/u, "");
  const fraction = match[3] ?? "";
  const zero = /^0$/u.test(whole) && !/[1-9]/u.test(fraction);
  return { negative: match[1] === "-" && !zero, whole, fraction };
}
