// What the import page sends and says: the arguments of an import, the problem text of a
// preview and the text of a failed save.

import type { TextPair } from "../../data/types";
import type { ReportSource } from "../../frame/handoff";
import type { Dictionary } from "../../i18n/dictionary";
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
}

// The text of a preview's problem, or null when the preview has none.
export function problemText(t: Dictionary, preview: Pick<ImportPreview, "problem" | "formats">): string | null {
  const code = preview.problem;
  if (!code) return null;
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
