// The records the data layer hands to the pages.

import { dictionary, type Dictionary } from "../i18n/dictionary";
import type { Language } from "../i18n/language";

export interface TextPair {
  fr: string;
  en: string;
}

// A text in both languages, made by the same wording function applied to each half.
export function pair(make: (t: Dictionary, language: Language) => string): TextPair {
  return { fr: make(dictionary.fr, "fr"), en: make(dictionary.en, "en") };
}

export function same(text: string): TextPair {
  return { fr: text, en: text };
}

export type MailboxState = "up_to_date" | "reading" | "offline" | "refused";

export interface WorkspaceSummary {
  name: string;
  example: boolean;
  currency: string;
  country: string;
  periodMonths: number;
  needsUpdate: boolean;
  mailboxes: { id: string; address: string; state: MailboxState }[];
}

export interface ReviewField {
  label: TextPair;
  value: string;
  words?: TextPair;
  // For a contract's values, what the field holds, so that the reading's checks against the
  // document (the contract form's notes) can be shown beside it: the advance, or the rate of the
  // sales of `scope` (empty texts: every sale).
  reading?: { part: "advance" } | { part: "rate"; channel: string; territory: string };
}

export interface Evidence {
  before: string;
  mark: string;
  after: string;
  page?: number | null;
  // The field whose value the passage supports.
  field?: TextPair;
}

export type ReviewKind = "report" | "contract" | "invoice" | "key_date" | "request" | "document";
export type ReviewAction = "file" | "import" | "contract" | "cost" | "key_date";

export interface ReviewItem {
  id: string;
  kind: ReviewKind;
  title: TextPair;
  detail: TextPair;
  source: { from: string; mailbox: string; received: string; subject: string; attachment: string };
  fields: ReviewField[];
  evidence?: Evidence;
  document?: string;
  action: ReviewAction;
  prefill?: Record<string, string>;
  contractPrefill?: unknown;
  status: string;
  receivedAt: number;
  companions?: string[];
}

export interface GateItem {
  level: string;
  text: TextPair;
  fix?: "contract" | "lines" | "rate" | "correct" | "open_contract";
  note?: TextPair;
  currency?: string;
  run?: string;
  account?: string;
  // The lines that stop the period's statements, on the check that says so.
  blocking?: number;
}

export interface RequestItem {
  id: string;
  [key: string]: unknown;
}

export interface StatementRun {
  period: { from: string; to: string };
  gate: GateItem[];
  reports: { months: string; [key: string]: unknown }[];
  [key: string]: unknown;
}
