// The inbox's list: which suggestions pass the search and the kind tab, in which order, and what
// a failed report import leads to.

import type { ReviewItem, ReviewKind } from "../../data/types";
import type { Language } from "../../i18n/language";

function fileAndMail(item: ReviewItem): string {
  const from = item.source.from ?? "";
  const name = from.replace(/\s*<[^>]*>\s*$/u, "").replace(/^"(.*)"$/u, "$1").trim();
  const address = /<([^>]+)>/u.exec(from)?.[1] ?? from.trim();
  const mail = name || address || (item.source.subject ?? "").trim();
  return [item.source.attachment ?? "", mail].filter((part) => part !== "").join(" · ");
}

// The subject of the mail when it is what tells `item` apart from another of `items` of the same
// title, file and sender (a corrected report sent again under the same file name), else "".
export function subjectApart(item: ReviewItem, items: readonly ReviewItem[]): string {
  const subject = (item.source.subject ?? "").trim();
  if (subject === "") return "";
  const same = items.some(
    (other) =>
      other !== item &&
      other.id !== item.id &&
      other.title.fr === item.title.fr &&
      fileAndMail(other) === fileAndMail(item) &&
      (other.source.subject ?? "").trim() !== subject,
  );
  return same ? subject : "";
}

// What tells two suggestions apart in the list: the file, and the mail it came in (its sender's
// name, else the sender's address, else its subject), then the mail's subject when two entries
// share the rest.
export function originOf(item: ReviewItem, items: readonly ReviewItem[] = []): string {
  return [fileAndMail(item), subjectApart(item, items)].filter((part) => part !== "").join(" · ");
}

type Note = { code: string; [key: string]: unknown };

const advanceNotes = new Set(["advance_differs", "advance_unread", "advance_currency", "advance_not_recoupable", "more_advances"]);
const rateNotes = new Set(["rate_differs", "rate_unread", "duplicate_rate"]);
const scopeText = (value: unknown) => (typeof value === "string" ? value : "");

// The notes of the contract's reading (the checks against the document that the contract form
// shows), each beside the field it speaks of; those of no shown field apart.
export function readingNotes(item: ReviewItem): { byField: Note[][]; apart: Note[] } {
  const prefill = item.contractPrefill;
  const notes =
    prefill !== null && typeof prefill === "object" && Array.isArray((prefill as { notes?: unknown }).notes)
      ? ((prefill as { notes: unknown[] }).notes.filter((note) => note !== null && typeof note === "object" && typeof (note as Note).code === "string") as Note[])
      : [];
  const byField: Note[][] = item.fields.map(() => []);
  const apart: Note[] = [];
  for (const note of notes) {
    const at = item.fields.findIndex((field) => {
      const reading = field.reading;
      if (!reading) return false;
      if (reading.part === "advance") return advanceNotes.has(note.code);
      return rateNotes.has(note.code) && reading.channel === scopeText(note.channel) && reading.territory === scopeText(note.territory);
    });
    if (at >= 0) byField[at].push(note);
    else apart.push(note);
  }
  return { byField, apart };
}

export const kindOrder: readonly ReviewKind[] = ["contract", "report", "invoice", "key_date", "request", "document"];

// The kinds that at least one loaded suggestion has, in tab order.
export function kindsPresent(items: readonly ReviewItem[]): ReviewKind[] {
  return kindOrder.filter((kind) => items.some((item) => item.kind === kind));
}

// The message's time, else the day received read as a date, else 0; in seconds.
export function timeOf(item: ReviewItem): number {
  if (item.receivedAt) return item.receivedAt;
  if (item.source.received) {
    const time = Date.parse(`${item.source.received}T00:00:00Z`);
    if (!Number.isNaN(time)) return Math.floor(time / 1000);
  }
  return 0;
}

export interface ListChoice {
  search: string;
  kind: ReviewKind | "all";
  newest: boolean;
}

// The suggestions that pass, sorted by time (equal times keep the query's order).
export function filterAndSort(items: readonly ReviewItem[], choice: ListChoice, language: Language): ReviewItem[] {
  const text = choice.search.trim().toLowerCase();
  const matches = (item: ReviewItem) =>
    text === "" ||
    [item.title[language], item.source.from, item.source.subject, item.source.attachment ?? ""].some((part) =>
      (part ?? "").toLowerCase().includes(text),
    );
  const kept = items.map((item, index) => ({ item, index })).filter(({ item }) => (choice.kind === "all" || item.kind === choice.kind) && matches(item));
  kept.sort((a, b) => {
    const difference = choice.newest ? timeOf(b.item) - timeOf(a.item) : timeOf(a.item) - timeOf(b.item);
    return difference !== 0 ? difference : a.index - b.index;
  });
  return kept.map(({ item }) => item);
}

// What can follow a failed import of a suggested report: teaching its format, or checking it on
// the import page.
export function importFollowUp(code: string): "teach" | "check" | null {
  if (code === "report_not_recognised") return "teach";
  if (["report_several_tables", "report_needs_month", "report_needs_check", "report_formats_disagree"].includes(code)) return "check";
  return null;
}
