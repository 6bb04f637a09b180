// How a statement's royalty line is reached, as the statement answer's "workings" give it and the
// page lays it out beside the figures: the parts from the detail's total to the royalties, the
// rounding of the rows as shown, each pot of a profit split and the exchange rates. The same
// parts, from the same figures, as the statement's PDF prints.

import { currencySymbol, decimalText } from "../../format/format";
import type { Language } from "../../i18n/language";

export interface PotWorkings {
  pot: string;
  share: number;
  amount: number;
  receipts: number | null;
  costs: number | null;
  deficitOpen: number | null;
  net: number | null;
  // What each track brought the pot, by currency, and the costs taken off, one by one.
  receiptLines: PotReceipt[];
  costItems: { what: string | null; kind: string; month: string; amount: number; recoupable: number; booked: number }[];
}

export interface PotReceipt {
  track: string;
  currency: string;
  amount: number;
  rate: string;
  converted: number;
}

// What a pot's receipt lines make as shown, each rounded to the cent, when that is not the pot's
// receipts (the exact sum rounded once); nothing when they agree.
export function receiptLinesRounding(pot: Pick<PotWorkings, "receipts" | "receiptLines">): number | null {
  if (pot.receipts === null || pot.receiptLines.length === 0) return null;
  const printed = pot.receiptLines.reduce((sum, line) => sum + line.converted, 0);
  return printed === pot.receipts ? null : printed;
}

export interface Workings {
  detail: number;
  detailAsPrinted: number;
  roundingDiffers: boolean;
  parts: boolean;
  profitShares: number;
  paidToOthers: number;
  paidTo: string[];
  adjusted: number | null;
  earned: number;
  pots: PotWorkings[];
  rates: { currency: string; rate: string }[];
}

export type Part =
  | { kind: "detail" | "profitShares" | "earlier" | "earned"; cents: number }
  | { kind: "paidTo"; cents: number; names: string[] };

export type PotPart = { kind: "receipts" | "costs" | "deficit" | "net"; cents: number } | { kind: "share"; cents: number; share: number };

const num = (value: unknown) => (typeof value === "number" ? value : 0);
const numOrNull = (value: unknown) => (typeof value === "number" ? value : null);

// The answer's "workings", or null when there is none (an older core) or it does not read.
export function workingsOf(value: unknown): Workings | null {
  if (typeof value !== "object" || value === null) return null;
  const w = value as Record<string, unknown>;
  const list = (member: unknown) => (Array.isArray(member) ? (member as Record<string, unknown>[]) : []);
  return {
    detail: num(w.detail),
    detailAsPrinted: num(w.detailAsPrinted),
    roundingDiffers: w.roundingDiffers === true,
    parts: w.parts === true,
    profitShares: num(w.profitShares),
    paidToOthers: num(w.paidToOthers),
    paidTo: Array.isArray(w.paidTo) ? w.paidTo.filter((name): name is string => typeof name === "string") : [],
    adjusted: numOrNull(w.adjusted),
    earned: num(w.earned),
    pots: list(w.pots).map((pot) => ({
      pot: typeof pot.pot === "string" ? pot.pot : "",
      share: num(pot.share),
      amount: num(pot.amount),
      receipts: numOrNull(pot.receipts),
      costs: numOrNull(pot.costs),
      deficitOpen: numOrNull(pot.deficitOpen),
      net: numOrNull(pot.net),
      receiptLines: list(pot.receiptLines).map((line) => ({
        track: typeof line.track === "string" ? line.track : "",
        currency: typeof line.currency === "string" ? line.currency : "",
        amount: num(line.amount),
        rate: typeof line.rate === "string" ? line.rate : "1",
        converted: num(line.converted),
      })),
      costItems: list(pot.costItems).map((item) => ({
        what: typeof item.what === "string" && item.what !== "" ? item.what : null,
        kind: typeof item.kind === "string" ? item.kind : "cost",
        month: typeof item.month === "string" ? item.month : "",
        amount: num(item.amount),
        recoupable: num(item.recoupable),
        booked: num(item.booked),
      })),
    })),
    rates: list(w.rates)
      .filter((rate) => typeof rate.currency === "string" && typeof rate.rate === "string")
      .map((rate) => ({ currency: rate.currency as string, rate: rate.rate as string })),
  };
}

// The parts of the royalty line, in the order they add up, when it has more than one kind of
// them; none otherwise (the detail alone, or the profit share alone, is the royalty line).
export function partsOf(w: Workings, hasDetail: boolean): Part[] {
  if (!w.parts) return [];
  const parts: Part[] = [];
  if (hasDetail) parts.push({ kind: "detail", cents: w.detail });
  if (w.pots.length > 0) parts.push({ kind: "profitShares", cents: w.profitShares });
  if (w.paidToOthers !== 0) parts.push({ kind: "paidTo", cents: -w.paidToOthers, names: w.paidTo });
  if (w.adjusted !== null) parts.push({ kind: "earlier", cents: w.adjusted });
  parts.push({ kind: "earned", cents: w.earned });
  return parts;
}

// A pot's figures from its receipts to the share, or null when they are not known.
export function potPartsOf(pot: PotWorkings): PotPart[] | null {
  if (pot.receipts === null || pot.net === null) return null;
  const parts: PotPart[] = [{ kind: "receipts", cents: pot.receipts }];
  if (pot.costs) parts.push({ kind: "costs", cents: -pot.costs });
  if (pot.deficitOpen) parts.push({ kind: "deficit", cents: -pot.deficitOpen });
  parts.push({ kind: "net", cents: pot.net }, { kind: "share", cents: pot.amount, share: pot.share });
  return parts;
}

// "1 USD = 0,90 €" / "1 USD = €0.90": the rate as decimal text, at least two decimals, never
// through a floating-point number; the target currency's sign placed as its amounts place it.
export function rateText(language: Language, rate: string, from: string, to: string): string {
  const [whole, fraction = ""] = rate.split(".");
  const digits = decimalText(language, `${whole}.${fraction.replace(/0+$/u, "").padEnd(2, "0")}`);
  const sign = currencySymbol(language, to);
  const amount = language === "fr" ? `${digits}\u00a0${sign}` : `${sign}${digits}`;
  return `1\u00a0${from} = ${amount}`;
}
