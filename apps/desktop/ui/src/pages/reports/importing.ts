// What the import page sends and says: the arguments of an import, the problem text of a
// preview and the text of a failed save.

import type { TextPair } from "../../data/types";
import type { ReportSource } from "../../frame/handoff";
import type { Dictionary } from "../../i18n/dictionary";
import { totalDiffersText, type HiddenRows, type TotalExplained } from "./mappingText";
import { formatReading } from "./shape";

export interface TableSummary {
  index: number;
  name: string;
  rows: number;
  distributor?: string | null;
}

export interface ImportPreview {
  file: string;
  distributor: string;
  currency: string;
  rows?: number;
  lines?: number;
  total?: number;
  month?: string;
  columns?: { theirs: string; ours: TextPair | string; sample: string }[];
  checks?: { level: string; text: TextPair | string }[];
  asksMonth?: boolean;
  tables?: TableSummary[];
  table?: number | null;
  problem?: string | null;
  formats?: { distributor: string; amount?: string | null; currency?: string | null; currencyColumn?: string | null }[];
  duplicate?: { kind: string; report: { id: string; name: string; from?: string; to?: string }; issued?: boolean };
  // The issued period the file's months fall in: saved, the report arrives after it was issued.
  issuedPeriod?: { run: string; from: string; to: string };
  // Every issued period, in run order: what a month the label gives is compared with.
  issuedPeriods?: { run: string; from: string; to: string }[];
  // The file's months begin before every issued period.
  beforeFirstPeriod?: { first: string };
  // The file's own total and the lines' total, in cents, for one currency.
  fileTotal?: number;
  linesTotal?: number;
  totalExplained?: TotalExplained;
  hiddenRows?: HiddenRows;
  // report_unreadable: the first cells the format cannot read, how many there are, and the
  // taught format (its mapping id) when it is one the label taught.
  cells?: UnreadableCell[];
  cellCount?: number;
  format?: string;
}

// A cell a format cannot read: its row (from 1), what the format reads there, the column's name
// in the file and what the cell holds (null when unknown).
export interface UnreadableCell {
  row: number;
  field: string;
  column: string | null;
  text: string | null;
}

// Where the months of a report lie against the issued periods: in one of them (the first that
// holds the month given, else the one the core found), or before all of them.
export function periodNotice(
  preview: Pick<ImportPreview, "asksMonth" | "issuedPeriod" | "issuedPeriods" | "beforeFirstPeriod">,
  saleMonth: string,
): { issued: { run: string; from: string; to: string } } | { beforeFirst: string } | null {
  if (preview.asksMonth) return /^\d{4}-\d{2}$/u.test(saleMonth) ? spanNotice(preview.issuedPeriods ?? [], saleMonth, saleMonth) : null;
  if (preview.issuedPeriod) return { issued: preview.issuedPeriod };
  if (preview.beforeFirstPeriod) return { beforeFirst: preview.beforeFirstPeriod.first };
  return null;
}

// Where the months `from` to `to` ("YYYY-MM") lie against the issued periods: the first issued
// period they share a month with, else before every one of them, else nowhere to say.
export function spanNotice(
  periods: { run: string; from: string; to: string }[],
  from: string,
  to: string,
): { issued: { run: string; from: string; to: string } } | { beforeFirst: string } | null {
  if (periods.length === 0) return null;
  const holding = periods.find((period) => period.from <= to && from <= period.to);
  if (holding) return { issued: holding };
  const first = periods.reduce((earliest, period) => (period.from < earliest ? period.from : earliest), periods[0].from);
  return from < first ? { beforeFirst: first } : null;
}

// The text of a preview's problem, or null when the preview has none; a total that differs for a
// reason the core sees names it, in `money` (cents in the report's currency).
export function problemText(
  t: Dictionary,
  preview: Pick<ImportPreview, "problem" | "formats" | "totalExplained" | "fileTotal" | "linesTotal" | "cells" | "cellCount" | "format"> &
    Partial<Pick<ImportPreview, "distributor">>,
  money?: (cents: number) => string,
): string | null {
  const code = preview.problem;
  if (!code) return null;
  if (code === "report_unreadable" && preview.cells && preview.cells.length > 0) {
    const fields = t.mapping.cellFields as Record<string, string>;
    const cells = preview.cells.map((cell) =>
      t.importer.unreadableCell(cell.row, cell.column ?? fields[cell.field] ?? t.mapping.cellFields.other, cell.text),
    );
    const more = (preview.cellCount ?? preview.cells.length) - preview.cells.length;
    if (more > 0) cells.push(t.mapping.andMore(more));
    const intro = t.importer.unreadableCells(preview.distributor ?? "", preview.cellCount ?? preview.cells.length);
    return `${intro} ${cells.join(" · ")}. ${preview.format ? t.importer.teachAgainHint : t.importer.writeToUs}`;
  }
  if (code === "report_total_differs" && preview.totalExplained && money && typeof preview.fileTotal === "number" && typeof preview.linesTotal === "number") {
    return `${totalDiffersText(t, money(preview.linesTotal), money(preview.fileTotal), preview.totalExplained, money)} ${t.importer.problems.report_total_differs}`;
  }
  const formats = preview.formats ?? [];
  if (code === "report_formats_disagree" && formats.length > 0) {
    return t.importer.disagree(formats.map((format) => t.importer.disagreeFormat(format.distributor, formatReading(t, format))).join(", "));
  }
  return (t.importer.problems as Record<string, string>)[code] ?? t.importer.failed;
}

// The text of a failed import: the import problem named by the code, else the file text.
export function saveFailureText(t: Dictionary, code: string): string {
  return (t.importer.problems as Record<string, string>)[code] ?? t.importer.failed;
}

export interface ImportChoices {
  source: ReportSource;
  preview: Pick<ImportPreview, "file" | "table" | "asksMonth">;
  id: string;
  saleMonth: string;
  replaces: string | null;
  replacesIssued: boolean;
  reason: string;
  today: string;
}

// The operation and its arguments: optional fields only under their conditions.
export function importArguments(choices: ImportChoices): { name: string; args: Record<string, unknown> } {
  const { source, preview } = choices;
  const optional: Record<string, unknown> = {};
  if (typeof preview.table === "number") optional.table = preview.table;
  if (preview.asksMonth) optional.sale_month = choices.saleMonth;
  if (choices.replacesIssued) {
    const [year, month, day] = choices.today.split("-").map(Number);
    optional.correction = choices.reason.trim();
    optional.opened_on = [year, month, day];
  }
  if ("suggestion" in source) {
    return {
      name: "reports.import_suggested",
      args: { id: source.suggestion, ...optional, ...(choices.replaces ? { replaces: choices.replaces } : {}), checked: true },
    };
  }
  return {
    name: "reports.import",
    args: { id: choices.id, name: preview.file, path: source.path ?? "", replaces: choices.replaces, ...optional },
  };
}
