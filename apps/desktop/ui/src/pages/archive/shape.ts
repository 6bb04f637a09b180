// What the archive pages make of the core's answers: the statements grouped by issued run, the
// texts of a problem found in a file, and the line of one correction.

import type { Dictionary } from "../../i18n/dictionary";

export interface ArchivedStatement {
  id: string;
  number: string;
  name: string;
  due: number;
  currency: string;
  issued?: string | null;
  imported?: boolean;
  run?: string | null;
  version?: number;
  replacedBy?: string | null;
  // The months it covers ("YYYY-MM"); for an imported past statement, what it left to recoup (cents).
  period?: { from: string; to: string } | null;
  unrecouped?: number | null;
}

export interface IssuedCorrection {
  id: string;
  number?: string;
  route: string;
  issuedOn?: string | null;
  reason?: string | null;
  statements: number;
}

export interface IssuedPeriod {
  run: string;
  period: { from: string; to: string };
  issuedOn?: string | null;
  statements: number;
  route?: string;
  openCorrection?: { id: string; reason?: string } | null;
  corrections?: IssuedCorrection[];
  payable?: unknown;
}

export interface ArchiveGroups {
  runs: { period: IssuedPeriod; statements: ArchivedStatement[] }[];
  before: ArchivedStatement[];
}

// Every issued run in the order given, each with its statements in the archive's order; apart,
// the statements imported, without a run, or whose run is not among the issued ones.
export function groupArchive(statements: readonly ArchivedStatement[], periods: readonly IssuedPeriod[]): ArchiveGroups {
  const runs = periods.map((period) => ({ period, statements: [] as ArchivedStatement[] }));
  const byRun = new Map(runs.map((group) => [group.period.run, group]));
  const before: ArchivedStatement[] = [];
  for (const statement of statements) {
    const group = !statement.imported && statement.run ? byRun.get(statement.run) : undefined;
    if (group) group.statements.push(statement);
    else before.push(statement);
  }
  return { runs, before };
}

// The muted line of one correction issued on a run, its reason after " · " when it has one.
export function correctionLine(t: Dictionary, correction: IssuedCorrection, day: string): string {
  const line =
    correction.route === "reissue"
      ? correction.statements > 0
        ? t.archive.correctedReissued(day)
        : t.archive.correctedPots(day)
      : t.archive.correctedCarried(day);
  return correction.reason ? `${line} · ${correction.reason}` : line;
}

type ProblemTexts = Record<string, (row: number) => string> & { other: (row: number) => string };

// A problem of a file as its text: the text of its code (or kind), the row being 0 when absent.
export function problemText(texts: ProblemTexts, code: unknown, row: unknown): string {
  const line = typeof row === "number" ? row : 0;
  const word = typeof code === "string" && code !== "other" && code in texts ? code : "other";
  return texts[word](line);
}
