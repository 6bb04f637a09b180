// What the home page works out from the queries it reads: the greeting, the onboarding steps,
// the sender's name, the recoupment entries shown, and the feedback answer kept for a period.

import { money } from "../../format/format";
import type { Dictionary } from "../../i18n/dictionary";
import type { Language } from "../../i18n/language";
import { rateText } from "../statements/workings";

export type Greeting = "morning" | "afternoon" | "evening";

// The local hour decides: 0 to 11 morning, 12 to 17 afternoon, 18 to 23 evening.
export function greeting(hour: number): Greeting {
  if (hour < 12) return "morning";
  if (hour < 18) return "afternoon";
  return "evening";
}

// The sender without a trailing "<address>" and the blanks before it.
export function senderName(from: string | null | undefined): string {
  return (from ?? "").replace(/\s*<[^>]*>\s*$/u, "").trim();
}

// The parts joined by " · ", empty ones left out.
export const joinParts = (...parts: (string | null | undefined)[]) => parts.filter((part) => part).join(" · ");

export interface OnboardingStatus {
  mailbox?: boolean;
  contracts?: { found?: number; reviewed?: number };
  distributors?: number;
  balances?: boolean;
  reconciliation?: boolean;
  nextDue?: string | null;
  country?: string | null;
}

export interface OnboardingStep {
  done: boolean;
  text: string;
  to: string;
}

export interface Onboarding {
  steps: OnboardingStep[];
  done: number;
  total: number;
  percent: number;
}

// The seven steps, in order; `month` and `country` word a month and a country code.
export function onboardingSteps(
  t: Dictionary,
  status: OnboardingStatus,
  month: (month: string) => string,
  country: (code: string) => string,
): Onboarding {
  const found = status.contracts?.found ?? 0;
  const reviewed = status.contracts?.reviewed ?? 0;
  const distributors = status.distributors ?? 0;
  const nextDue = status.nextDue ?? null;
  const code = status.country ?? null;
  const steps: OnboardingStep[] = [
    { done: status.mailbox === true, text: t.onboarding.mailbox, to: "/settings/mailboxes" },
    { done: found > 0 && reviewed >= found, text: t.onboarding.contracts(found, reviewed), to: found > 0 ? "/inbox" : "/contracts" },
    { done: distributors > 0, text: t.onboarding.distributors(distributors), to: "/reports" },
    { done: status.balances === true, text: t.onboarding.balances, to: "/archive/import" },
    { done: status.reconciliation === true, text: t.onboarding.reconciliation, to: "/statements/reconcile" },
    { done: nextDue !== null, text: nextDue === null ? t.onboarding.nextDueUnset : t.onboarding.nextDue(month(nextDue.slice(0, 7))), to: "/settings/label" },
    { done: code !== null, text: code === null ? t.onboarding.countryUnset : t.onboarding.country(country(code)), to: "/settings/label" },
  ];
  const done = steps.filter((step) => step.done).length;
  return { steps, done, total: steps.length, percent: Math.round((done * 100) / steps.length) };
}

export interface FeedbackAnswer {
  answer: "very" | "somewhat" | "not";
  words: string;
  sent: boolean;
  kept: boolean;
}

export const feedbackAnswers = ["very", "somewhat", "not"] as const;

// The stored answer as the page reads it, or null when there is none that reads as one.
export function storedAnswer(value: unknown): FeedbackAnswer | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as Record<string, unknown>;
  if (!feedbackAnswers.includes(record.answer as never)) return null;
  return {
    answer: record.answer as FeedbackAnswer["answer"],
    words: typeof record.words === "string" ? record.words : "",
    sent: record.sent === true,
    kept: record.kept === true,
  };
}

// The row of a period's answer: "feedback." and the period's last month.
export const feedbackRow = (month: string) => `feedback.${month}`;

// A send that went through, remembered on this computer until the workspace holds it: a page
// shown again before the store succeeded must not offer to send it a second time.
const sentKey = (month: string) => `tallyhand.feedback-sent.${month}`;

export function rememberSent(month: string, answer: FeedbackAnswer): void {
  try {
    window.localStorage.setItem(sentKey(month), JSON.stringify(answer));
  } catch {
    // No storage: the store's own retries are all there is.
  }
}

export function sentHere(month: string): FeedbackAnswer | null {
  try {
    const text = window.localStorage.getItem(sentKey(month));
    return text === null ? null : storedAnswer(JSON.parse(text));
  } catch {
    return null;
  }
}

export function forgetSent(month: string): void {
  try {
    window.localStorage.removeItem(sentKey(month));
  } catch {
    // Nothing to forget.
  }
}

export interface RecoupEntry {
  account: string;
  name: string;
  justRecouped?: boolean;
  recoupsInMonths?: number | null;
}

// What follows an artist's name: " · " and the phrase, or " · " alone when nothing is known.
export function recoupPhrase(t: Dictionary, entry: RecoupEntry): string {
  if (entry.justRecouped) return t.home.justRecouped;
  if (entry.recoupsInMonths === null || entry.recoupsInMonths === undefined) return "";
  return t.home.recoupsIn(entry.recoupsInMonths);
}

// What came in this month in one other currency (cents of that currency, `converted` in cents of
// the label's), as month.view gives it.
export interface ReceivedCurrency {
  currency: string;
  amount: number;
  convertedFrom: number;
  converted: number;
  rates: string[];
  unconverted: number;
}

export interface MoneyInView {
  moneyIn?: number;
  moneyInTotal?: number;
  foreignTotals?: number;
  received?: ReceivedCurrency[];
}

// The money-in line of the month: the label-currency total with what was converted into it and
// at which rates, and apart, never added, what came in with no rate entered. No amount of zero is
// shown for the label's currency when only amounts without a rate came in.
export function moneyInText(t: Dictionary, language: Language, view: MoneyInView, currency: string): string {
  if (!Array.isArray(view.received)) {
    const foreign = view.foreignTotals ?? 0;
    return t.home.moneyIn(money(language, view.moneyIn ?? 0, currency)) + (foreign > 0 ? ` (${t.home.foreignTotals(foreign)})` : "");
  }
  const total = view.moneyInTotal ?? view.moneyIn ?? 0;
  const noRate = view.received.filter((part) => part.unconverted !== 0);
  const parts = view.received
    .filter((part) => part.rates.length > 0)
    .map((part) => t.home.receivedAt(money(language, part.convertedFrom, part.currency), part.rates.map((rate) => rateText(language, rate, part.currency, currency))));
  if (total === 0 && parts.length === 0 && noRate.length > 0) {
    return `${t.home.moneyIn(noRate.map((part) => money(language, part.unconverted, part.currency)).join(" + "))} (${t.home.noRate})`;
  }
  parts.push(...noRate.map((part) => t.home.receivedNoRate(money(language, part.unconverted, part.currency))));
  const shown = t.home.moneyIn(money(language, total, currency));
  return parts.length === 0 ? shown : `${shown} (${parts.join(language === "fr" ? "\u00a0; " : "; ")})`;
}
