// The preview's archive, yearly report, past-statements preview and reconciliation, made from the
// sample label's statements and the periods the preview issued.

import { pageLanguage } from "../i18n/language";

const english = pageLanguage() === "en";
const lang = <T,>(fr: T, en: T): T => (english ? en : fr);

interface SampleStatement {
  account: string;
  name: string;
  currency: string;
  earned: number;
  recouped: number;
  due: number;
}

interface IssuedSample {
  from: string;
  to: string;
  issuedOn: string;
}

export function archiveSample(statements: readonly SampleStatement[], issued: readonly IssuedSample[]) {
  return [...issued].reverse().flatMap((period, index) =>
    statements.map((statement, position) => ({
      id: `example-${statement.account}`,
      number: `${period.to}-${String(index * statements.length + position + 1).padStart(3, "0")}`,
      name: statement.name,
      due: statement.due,
      currency: statement.currency,
      issued: period.issuedOn,
      imported: false,
      run: `run-${period.from}-${period.to}`,
      version: 1,
      replacedBy: null,
    })),
  );
}

export function issuedPeriodsSample(statements: readonly SampleStatement[], issued: readonly IssuedSample[]) {
  return [...issued].reverse().map((period) => ({
    run: `run-${period.from}-${period.to}`,
    period: { from: period.from, to: period.to },
    issuedOn: period.issuedOn,
    statements: statements.length,
    route: "reissue",
    openCorrection: null,
    corrections: [],
  }));
}

export function yearReportSample(statements: readonly SampleStatement[], issued: readonly IssuedSample[], currency: string, year?: number) {
  const shown = year ?? 2026;
  const periods = issued.filter((period) => period.to.startsWith(String(shown))).length;
  const sum = (pick: (statement: SampleStatement) => number) => periods * statements.reduce((total, statement) => total + pick(statement), 0);
  return {
    years: [2026],
    report: {
      year: shown,
      currency,
      moneyIn: periods * 471_900,
      foreignTotals: 0,
      earned: sum((s) => s.earned),
      recouped: sum((s) => s.recouped),
      paid: sum((s) => s.due),
      statements: periods * statements.length,
      artists: periods > 0 ? statements.length : 0,
      top: periods > 0 ? statements.map((s) => ({ account: s.account, name: s.name, earned: s.earned * periods, paid: s.due * periods })) : [],
      expiring: [{ date: "2027-03-31", name: statements[0]?.name ?? null, what: lang("Fin du contrat", "Contract ends") }],
    },
  };
}

export function historyPreviewSample() {
  return {
    statements: [
      { artist: "Lune Rousse", period: { from: "2025-07", to: "2025-12" }, gross: 182_000, royalty: 32_760, recouped: 32_760, unrecouped: 150_000, paid: 0 },
      { artist: lang("Les Tilleuls", "Les Tilleuls"), period: { from: "2025-07", to: "2025-12" }, gross: 64_000, royalty: 9_600, recouped: 0, unrecouped: 0, paid: 9_600 },
    ],
    problems: [{ code: "unknown_artist", row: 4 }],
    closes: { through: "2025-12", first: { from: "2026-01", to: "2026-06" } },
    digest: "0".repeat(64),
  };
}

export function reconcileSample(statements: readonly SampleStatement[], currency: string) {
  const [first, second] = statements;
  const line = (figure: string, ours: number | null, theirs: number | null) => ({
    figure,
    ours,
    theirs,
    difference: ours === null || theirs === null ? null : theirs - ours,
  });
  return {
    ready: true,
    report: {
      currency,
      summary: { matching: 1, explained: 1, unexplained: 0, totalGap: -2_400, unknown: 1, missingTheirs: 0 },
      problems: [],
      artists: [
        { artist: first.name, account: first.account, listed: true, matches: true, causes: [], lines: [line("royalty", first.earned, first.earned), line("amount_paid", first.due, first.due)] },
        {
          artist: second.name,
          account: second.account,
          listed: true,
          matches: false,
          lines: [line("rate", 1500, 1200), line("royalty", second.earned, second.earned - 2_400), line("amount_paid", second.due, second.due - 2_400)],
          causes: [
            {
              kind: "rate_differs",
              account: second.account,
              text: { fr: "Vous avez appliqué 12\u00a0%\u00a0; le contrat dit 15\u00a0%.", en: "You applied 12%; the contract says 15%." },
            },
          ],
        },
        { artist: "Zed", account: null, listed: true, matches: false, causes: [], lines: [line("amount_paid", null, 1_000)] },
      ],
    },
  };
}
