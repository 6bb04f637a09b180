// The statements pages' shaping of the core's answers and of their failures into texts.

import type { GateItem, TextPair } from "../../data/types";
import type { Dictionary } from "../../i18n/dictionary";
import { actionFailure } from "../../ui/failure";

export interface AccountRow {
  account: string;
  name: string;
  earned: number;
  recouped: number;
  unrecoupedClose: number;
  due: number;
}

export interface RunView {
  period: { from: string; to: string };
  status: "draft" | "issued";
  length: { months: number; transitional: boolean };
  gate: GateItem[];
  // `late`: a report of an issued period that arrived after it was issued (no statement counts it).
  reports: { distributor: string; rows: number; net: number; currency: string; from?: string; to?: string; late?: boolean }[];
  statements: AccountRow[];
  totals: { earned: number; recouped: number; due: number };
  engineVersion: string;
  run?: string;
  correction: { id: string; reason: string } | null;
}

const num = (value: unknown) => (typeof value === "number" ? value : 0);
const text = (value: unknown) => (typeof value === "string" ? value : "");

// The overview answer as the page reads it; missing members read as empty or zero.
export function runView(answer: Record<string, unknown>): RunView {
  const period = (answer.period ?? {}) as { from?: string; to?: string };
  const length = (answer.length ?? {}) as { months?: number; transitional?: boolean };
  const totals = (answer.totals ?? {}) as Record<string, unknown>;
  const list = (value: unknown) => (Array.isArray(value) ? (value as Record<string, unknown>[]) : []);
  const correction = answer.correction as { id?: string; reason?: string } | null | undefined;
  return {
    period: { from: text(period.from), to: text(period.to) },
    status: answer.status === "issued" ? "issued" : "draft",
    length: { months: num(length.months), transitional: length.transitional === true },
    gate: list(answer.gate) as unknown as GateItem[],
    reports: list(answer.reports).map((report) => ({
      distributor: text(report.distributor),
      rows: num(report.rows),
      net: num(report.net),
      currency: text(report.currency),
      late: report.late === true,
    })),
    statements: list(answer.statements).map((row) => ({
      account: text(row.account),
      name: text(row.name),
      earned: num(row.earned),
      recouped: num(row.recouped),
      unrecoupedClose: num(row.unrecoupedClose),
      due: num(row.due),
    })),
    totals: { earned: num(totals.earned), recouped: num(totals.recouped), due: num(totals.due) },
    engineVersion: text(answer.engineVersion),
    ...(typeof answer.run === "string" ? { run: answer.run } : {}),
    correction: correction && typeof correction === "object" ? { id: text(correction.id), reason: text(correction.reason) } : null,
  };
}

// Issuing is blocked by one blocker among the checks, or by an empty list of statements.
export function issueBlocked(run: RunView): boolean {
  return run.statements.length === 0 || run.gate.some((check) => check.level === "blocker");
}

// The sentences the issue confirmation repeats under its question, in gate order.
export function confirmationNotes(run: RunView): TextPair[] {
  return run.gate.flatMap((check) => (check.note ? [check.note] : []));
}

// The text of an issue that did not go through: a refusal of the table has its own; "read_only"
// the shared read-only text; any other code the issue's own failure text.
export function issueFailureText(t: Dictionary, code: string): string {
  const problems = t.statements.issueProblems as Record<string, string>;
  if (code in problems) return problems[code];
  return actionFailure(t, code, t.statements.issueFailed);
}

// The text of a refused rate.
export function rateFailureText(t: Dictionary, code: string): string {
  const problems = t.work.rateProblems as Record<string, string>;
  if (code in problems) return problems[code];
  return actionFailure(t, code, t.work.rateBad);
}

// The text of a send that did not go through.
export function sendFailureText(t: Dictionary, code: string): string {
  const errors = t.send.errors as Record<string, string>;
  if (code !== "other" && code in errors) return errors[code];
  return actionFailure(t, code, t.send.errors.other);
}
