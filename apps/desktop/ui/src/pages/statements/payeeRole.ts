// Who a statement goes to, as the account's contracts name them: a producer when every contract
// of the account is producer points, a partner when every one is a profit split, else the artist.

export type PayeeRole = "artist" | "producer" | "partner";

interface AccountContract {
  account?: unknown;
  points?: boolean;
  profitSplit?: boolean;
}

export function payeeRole(contracts: readonly AccountContract[], account: string): PayeeRole {
  const own = contracts.filter((entry) => entry.account === account);
  if (own.length === 0) return "artist";
  if (own.every((entry) => entry.points === true)) return "producer";
  if (own.every((entry) => entry.profitSplit === true)) return "partner";
  return "artist";
}
