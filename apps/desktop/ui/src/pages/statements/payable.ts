// What an issued period's statements made payable, as the core's "payable" gives it (the run
// summary and each issued period of the archive): the total, the share of each issue (the run's
// own, then each correction that issued new versions) and each account's. Made payable is not
// paid out: the program records no payment. Every page that shows an issued period's balance
// shows this one, in the same words.

export interface RunPayable {
  total: number;
  issues: { correction: string | null; issuedOn: string | null; due: number }[];
  accounts: Record<string, number>;
}

const num = (value: unknown) => (typeof value === "number" ? value : 0);

export function payableOf(value: unknown): RunPayable | null {
  if (typeof value !== "object" || value === null) return null;
  const answer = value as Record<string, unknown>;
  const issues = Array.isArray(answer.issues) ? (answer.issues as Record<string, unknown>[]) : [];
  const accounts: Record<string, number> = {};
  if (typeof answer.accounts === "object" && answer.accounts !== null) {
    for (const [account, due] of Object.entries(answer.accounts as Record<string, unknown>)) accounts[account] = num(due);
  }
  return {
    total: num(answer.total),
    issues: issues.map((issue) => ({
      correction: typeof issue.correction === "string" ? issue.correction : null,
      issuedOn: typeof issue.issuedOn === "string" ? issue.issuedOn : null,
      due: num(issue.due),
    })),
    accounts,
  };
}

// The line under the total that splits it by issue, when a correction added to it; none for a
// period issued once (its total says it all).
export function issueLines(
  payable: RunPayable,
  words: { issue: (date: string, amount: string) => string; correction: (date: string, amount: string) => string },
  day: (value: string) => string,
  amount: (cents: number, signed: boolean) => string,
): string[] {
  if (!payable.issues.some((issue) => issue.correction !== null)) return [];
  return payable.issues.map((issue) =>
    issue.correction === null
      ? words.issue(issue.issuedOn ? day(issue.issuedOn) : "—", amount(issue.due, false))
      : words.correction(issue.issuedOn ? day(issue.issuedOn) : "—", amount(issue.due, true)),
  );
}
