// What the contract pages read: the records of the contracts, recoupment and portal queries, the
// readers of the amounts the label types, the checks of the advance and cost forms, and the
// projection sentence of an account's recoupment.

import type { Dictionary } from "../../i18n/dictionary";
import type { TextPair } from "../../data/types";
import type { Rate, Reduction, Step } from "../../format/terms";

export interface LedgerEntry {
  row?: string;
  kind: string;
  what?: string | null;
  dated?: string | null;
  countsFrom?: string | null;
  recoupable?: number;
  to?: string;
  amount: number;
}

export interface Payee {
  payee?: string;
  name?: string;
  share: number;
}

export interface Clause {
  title: TextPair;
  before?: string;
  mark: string;
  after?: string;
  page?: number;
}

export interface ContractEntry {
  account: string;
  name: string;
  kind: TextPair;
  signed?: string | null;
  rate: number;
  rates: Rate[];
  step: Step | null;
  reductions: Reduction[];
  minimum: number;
  accountMinimum: number;
  share?: number | null;
  unrecouped: number;
  payees: Payee[];
  points: boolean;
  profitSplit: boolean;
  deal: string;
  version: number;
  versions: { version: number }[];
  ledger: LedgerEntry[];
  file?: string;
  nextDate?: { date: string; what: TextPair };
  clauses: Clause[];
}

export interface RecoupEntry {
  account: string;
  justRecouped: boolean;
  unrecoupedOpen: number;
  // The opening balance apart: what the statement brings forward, and what the period books.
  broughtForward?: number;
  bookedInPeriod?: number;
  earnedSoFar: number;
  recoupedSoFar: number;
  unrecoupedNow: number;
  recoupsInMonths: number | null;
  monthsElapsed: number;
}

export interface PortalEntry {
  account: string;
  published: boolean;
  link?: string | null;
  publishedOn?: string | null;
  stale?: boolean;
  corrected?: boolean;
}

export const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export const payeeName = (payee: Payee): string => payee.payee ?? payee.name ?? "";

// The reference text of an entry, in the page's language.
export const referenceOf = (entry: ContractEntry, language: "fr" | "en"): string => entry.kind?.[language] ?? "";

// The first entry of each account, in the query's order, with the number of entries it holds.
export function accountsOf(entries: readonly ContractEntry[]): { entry: ContractEntry; count: number }[] {
  const seen = new Map<string, { entry: ContractEntry; count: number }>();
  for (const entry of entries) {
    const known = seen.get(entry.account);
    if (known) known.count += 1;
    else seen.set(entry.account, { entry, count: 1 });
  }
  return [...seen.values()];
}

const blanks = /[\u0020\u00a0\u202f]/g;
const hundredthsPattern = /^(\d+)(?:\.(\d{1,2}))?$/;

// A typed amount or percentage in hundredths: blanks removed, the first comma read as a point,
// digits with at most two decimals. Read as text so that "1500,57" is 150057 exactly. An empty
// text is unreadable unless `emptyIsZero`.
export function readHundredths(text: string, emptyIsZero = false): number | null {
  const compact = text.replace(blanks, "").replace(",", ".");
  if (compact === "") return emptyIsZero ? 0 : null;
  const match = hundredthsPattern.exec(compact);
  if (!match) return null;
  const whole = Number(match[1]);
  const fraction = Number((match[2] ?? "").padEnd(2, "0"));
  const value = whole * 100 + fraction;
  return Number.isSafeInteger(value) ? value : null;
}

export type AdvanceProblem = "bad_amount" | "no_month";

export interface AdvanceValues {
  amount: string;
  month: string;
}

export function checkAdvance(values: AdvanceValues): { problem: AdvanceProblem } | { amountCents: number } {
  const cents = readHundredths(values.amount);
  if (cents === null || cents === 0) return { problem: "bad_amount" };
  if (!/^\d{4}-\d{2}$/.test(values.month)) return { problem: "no_month" };
  return { amountCents: cents };
}

export const advanceProblems = ["no_month", "bad_amount", "no_contract", "failed"] as const;

// The advance problem shown for an answer's code: a known one, else "failed".
export function advanceProblemOf(code: unknown): (typeof advanceProblems)[number] {
  return (advanceProblems as readonly unknown[]).includes(code) ? (code as (typeof advanceProblems)[number]) : "failed";
}

export type CostProblem = "no_artist" | "no_what" | "bad_amount" | "no_month" | "bad_share";

export interface CostValues {
  account: string;
  what: string;
  amount: string;
  month: string;
  share: string;
}

export interface CostInput {
  account: string;
  what: string;
  amount_cents: number;
  month: string;
  recoupable: number;
}

// The checks before a cost is sent, in their order; the first that fails is the problem.
export function checkCost(values: CostValues): { problem: CostProblem } | { input: CostInput } {
  if (values.account === "") return { problem: "no_artist" };
  const what = values.what.trim();
  if (what === "") return { problem: "no_what" };
  const cents = readHundredths(values.amount);
  if (cents === null || cents === 0) return { problem: "bad_amount" };
  if (!/^\d{4}-\d{2}$/.test(values.month)) return { problem: "no_month" };
  const share = readHundredths(values.share);
  if (share === null || share > 10_000) return { problem: "bad_share" };
  return { input: { account: values.account, what, amount_cents: cents, month: values.month, recoupable: share } };
}

// The projection sentence of an account's recoupment.
const kProjectedMonths = 60;

export function projection(t: Dictionary, entry: RecoupEntry): string {
  const p = t.contract.projection;
  if (entry.justRecouped) return p.recouped;
  if (entry.unrecoupedNow <= 0) return p.nothingToRecoup;
  if (entry.recoupsInMonths === null || entry.recoupsInMonths === undefined) return p.nothingEarned;
  if (entry.recoupsInMonths <= 1) return p.withinMonth;
  // Past a few years a count of months tells nothing more than that the pace will not do.
  if (entry.recoupsInMonths > kProjectedMonths) return p.beyondYears;
  return p.inMonths(entry.recoupsInMonths);
}

// The entry of one account in a list answered by an account-keyed query.
export function entryOf<T extends { account: string }>(value: unknown, account: string): T | undefined {
  return listOf<T>(value).find((entry) => entry.account === account);
}

// After a cost is stored: the suggestions to accept, in order (the one the cost came from, then
// its companions), and where the page goes back to.
export function costFollowUp(prefill: { suggestion: string; companions: readonly string[] } | null): { accept: string[]; back: "/inbox" | "/contracts" } {
  if (!prefill) return { accept: [], back: "/contracts" };
  return { accept: [prefill.suggestion, ...prefill.companions], back: "/inbox" };
}
