// When the current period moves between two readings of the statement run, and why. The core
// picks the period (the oldest one with sales that nothing issued covers); the frame only
// compares what it read before with what it reads now, so that a move is never silent.

import { longMonth } from "../format/format";
import type { Dictionary } from "../i18n/dictionary";
import type { Language } from "../i18n/language";
import { periodLabel } from "../pages/statements/readers";

export interface Period {
  from: string;
  to: string;
}

// What the frame keeps of one reading of the statement run.
export interface RunSeen extends Period {
  status?: string;
  reports: { distributor: string; from: string | null }[];
}

export type MoveReason =
  // Sales dated before the period arrived, in a period nothing issued covers.
  | { kind: "earlier"; month: string; distributor: string }
  // The period was issued, and sales after it arrived.
  | { kind: "after_issued" }
  // Nothing is left to issue in the period (a report went away, or its months were closed).
  | { kind: "nothing_left" }
  // The periods were cut anew: the period length changed.
  | { kind: "length" };

export interface PeriodMove {
  before: Period;
  after: Period;
  reason: MoveReason;
}

type Json = Record<string, unknown>;
const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

// The reading of a statement run answer; null when it names no period.
export function runSeen(answer: unknown): RunSeen | null {
  if (typeof answer !== "object" || answer === null) return null;
  const run = answer as Json;
  const period = (run.period ?? null) as Json | null;
  const from = text(period?.from);
  const to = text(period?.to);
  if (!from || !to) return null;
  const reports = (Array.isArray(run.reports) ? run.reports : []).map((report) => {
    const entry = (typeof report === "object" && report !== null ? report : {}) as Json;
    return { distributor: text(entry.distributor) ?? "", from: text(entry.from) };
  });
  return { from, to, status: text(run.status) ?? undefined, reports };
}

// The move from `before` to `after`, or null when the period stayed (or either reading has none).
// Months are "YYYY-MM", so their texts compare in time order.
export function periodMove(before: RunSeen | null, after: RunSeen | null): PeriodMove | null {
  if (!before || !after) return null;
  if (before.from === after.from && before.to === after.to) return null;
  const moved = { before: { from: before.from, to: before.to }, after: { from: after.from, to: after.to } };
  if (after.from <= before.to && after.to >= before.from) return { ...moved, reason: { kind: "length" } };
  if (after.to < before.from) {
    // The earliest sales of the new period: the report they came with.
    const inside = after.reports
      .filter((report) => report.from !== null && report.from <= after.to)
      .sort((a, b) => ((a.from ?? "") < (b.from ?? "") ? -1 : (a.from ?? "") > (b.from ?? "") ? 1 : 0));
    const first = inside[0];
    const month = first && first.from! >= after.from ? first.from! : after.from;
    return { ...moved, reason: { kind: "earlier", month, distributor: first?.distributor ?? "" } };
  }
  return { ...moved, reason: { kind: before.status === "issued" ? "after_issued" : "nothing_left" } };
}

// The sentence that announces a move: where the period went, then why.
export function moveText(t: Dictionary, language: Language, move: PeriodMove): string {
  const s = t.shell;
  const before = periodLabel(t, language, move.before);
  const reason =
    move.reason.kind === "earlier"
      ? s.periodMovedEarlier(longMonth(language, move.reason.month), move.reason.distributor)
      : move.reason.kind === "after_issued"
        ? s.periodMovedAfterIssued(before)
        : move.reason.kind === "nothing_left"
          ? s.periodMovedNothingLeft(before)
          : s.periodMovedLength;
  const colon = language === "fr" ? "\u00a0: " : ": ";
  return `${s.periodMoved(before, periodLabel(t, language, move.after))}${colon}${reason}`;
}
