// What the contract editor reads from the queries, and the texts of its problems and of the AI
// reading's notes.

import { money, percent } from "../../format/format";
import { lowerScopePhrase, scopePhrase, type Words } from "../../format/terms";
import type { Dictionary } from "../../i18n/dictionary";
import type { Language } from "../../i18n/language";
import type { CatalogueTrack, ContractEntry, FormValues, Problem, RateRow } from "./form";
import { inCatalogueOrder } from "../catalogue/shape";
import { readRatePercent } from "./readers";

type Json = Record<string, unknown>;
const asObject = (value: unknown): Json => (typeof value === "object" && value !== null ? (value as Json) : {});
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const num = (value: unknown): number => (typeof value === "number" ? value : 0);
const list = (value: unknown): Json[] => (Array.isArray(value) ? value.map(asObject) : []);
const texts = (value: unknown): string[] | null => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : null);

// One entry of the contracts query. Its reference comes in both languages (as `kind`).
export function entryOf(row: unknown, language: Language): ContractEntry {
  const entry = asObject(row);
  const reference = asObject(entry.kind);
  const share = typeof entry.share === "number" ? entry.share : null;
  return {
    account: text(entry.account),
    name: text(entry.name),
    reference: text(reference[language]) || text(entry.reference),
    signed: typeof entry.signed === "string" ? entry.signed : null,
    rate: typeof entry.rate === "number" && entry.rate > 0 ? entry.rate : share ?? num(entry.rate),
    points: entry.points === true,
    profitSplit: entry.profitSplit === true,
    paidFrom: typeof entry.paidFrom === "string" ? entry.paidFrom : null,
    tracks: texts(entry.tracks) ?? [],
    deal: text(entry.deal),
    rates: list(entry.rates).map((rate) => ({
      channels: texts(rate.channels),
      territories: texts(rate.territories),
      usages: texts(rate.usages),
      rate: num(rate.rate),
    })),
    step:
      entry.step === null || entry.step === undefined
        ? null
        : (() => {
            const step = asObject(entry.step);
            const threshold = typeof step.threshold === "number" || typeof step.threshold === "string" ? step.threshold : 0;
            return { counter: text(step.counter), threshold, channels: texts(step.channels), rate: num(step.rate) };
          })(),
    reductions: list(entry.reductions).map((reduction) => ({
      label: text(reduction.label),
      multiplier: num(reduction.multiplier),
      channels: texts(reduction.channels),
      territories: texts(reduction.territories),
      from: typeof reduction.from === "string" ? reduction.from : null,
      to: typeof reduction.to === "string" ? reduction.to : null,
      tracks: texts(reduction.tracks),
    })),
    payees: list(entry.payees).map((payee) => ({ payee: text(payee.payee) || text(payee.name), share: num(payee.share) })),
    minimum: num(entry.minimum),
    accountMinimum: num(entry.accountMinimum),
    sharedWith: Array.isArray(entry.sharedWith) ? entry.sharedWith : [],
    fits: entry.fits !== false,
  };
}

export function tracksOf(answer: unknown): CatalogueTrack[] {
  return inCatalogueOrder(list(asObject(answer).tracks).map((track) => ({
    id: text(track.id),
    title: text(track.title) || text(track.isrc) || text(track.id),
    artist: typeof track.artist === "string" ? track.artist : null,
    account: typeof track.account === "string" && track.account !== "" ? track.account : null,
    contract: typeof track.contract === "string" ? track.contract : null,
    isrc: typeof track.isrc === "string" && track.isrc !== "" ? track.isrc : null,
  })));
}

const one = (value: string) => (value ? [value] : []);

// The scope phrase of one channel, territory and usage.
export function rowScope(words: Words, row: { channel?: string | null; territory?: string | null; usage?: string | null }, home: string): string {
  return scopePhrase(words, { channels: one(row.channel ?? ""), territories: one(row.territory ?? ""), usages: one(row.usage ?? "") }, home);
}

export interface ProblemText {
  text: string;
  // The sales whose own rate row would settle an overlap, when the core names them.
  add?: { channel?: string | null; territory?: string | null; usage?: string | null };
  addLabel?: string;
}

function problemTable(t: Dictionary, code: string): string {
  const table = t.work.form.problems as Record<string, string>;
  return table[code] ?? t.work.form.problems.failed;
}

// The text of a problem, from the page's checks or from the operation's answer.
export function problemText(words: Words, problem: Problem, rates: readonly RateRow[], home: string): ProblemText {
  const f = words.t.work.form;
  const detail = asObject(problem.detail);
  if (problem.code === "rates_overlap" && typeof detail.a === "number" && typeof detail.b === "number") {
    const a = rates[detail.a];
    const b = rates[detail.b];
    if (a && b) {
      const shown: ProblemText = { text: f.overlapPair(rowScope(words, a, home), rowScope(words, b, home)) };
      if (detail.add !== null && typeof detail.add === "object") {
        const add = asObject(detail.add);
        shown.add = { channel: text(add.channel), territory: text(add.territory), usage: text(add.usage) };
        shown.addLabel = f.addRateFor(lowerScopePhrase(words, { channels: one(text(add.channel)), territories: one(text(add.territory)), usages: one(text(add.usage)) }, home));
      }
      return shown;
    }
  }
  if (typeof detail.index === "number") {
    const number = detail.index + 1;
    if (problem.code === "bad_reduction") return { text: f.badReductionAt(number) };
    if (problem.code === "reduction_no_tracks") return { text: f.reductionNoTracksAt(number) };
    if (problem.code === "reduction_track_gone") return { text: f.reductionTrackGoneAt(number) };
  }
  return { text: problemTable(words.t, problem.code) };
}

// The text of one note of the AI's reading.
export function noteText(words: Words, note: Json, home: string, currency: string): string {
  const { language } = words;
  const n = words.t.work.form.notes;
  const sales = { channel: text(note.channel), territory: text(note.territory) };
  const named = sales.channel !== "" || sales.territory !== "";
  const lower = lowerScopePhrase(words, { channels: one(sales.channel), territories: one(sales.territory) }, home);
  const rateText = (value: unknown) => (typeof value === "number" ? percent(language, value) : "");
  switch (note.code) {
    case "no_main_rate":
    case "advance_not_recoupable":
    case "advance_unread":
    case "cross_collateralised":
      return n[note.code];
    case "duplicate_rate":
      return n.duplicate_rate(rowScope(words, sales, home), rateText(note.rate));
    case "advance_currency":
      return n.advance_currency(text(note.currency));
    case "more_advances":
      return n.more_advances(num(note.count));
    case "rate_unread":
      return n.rate_unread(named ? lower : n.everySale, text(note.value));
    case "rate_differs":
      return named ? n.rate_differs_for(lower, rateText(note.said), rateText(note.read)) : n.rate_differs(rateText(note.said), rateText(note.read));
    case "advance_differs":
      return n.advance_differs(money(language, num(note.said), currency), money(language, num(note.read), currency));
    default:
      return "";
  }
}

// The question asked before unticking a track that reductions name: their names (or numbers)
// quoted and joined.
export function untickQuestion(t: Dictionary, values: FormValues, track: string, indexes: readonly number[]): string {
  const f = t.work.form;
  const names = indexes.map((index) => f.reductionNamed(values.reductions[index].label.trim() || String(index + 1))).join(", ");
  return indexes.length === 1 ? f.untickOne(track, names) : f.untickMany(track, names);
}

export const wordsOf = (t: Dictionary, language: Language): Words => ({ t, language });

// A track's title and its version, as catalogues write the version after the title: in brackets
// ("Nuit (Radio Edit)", "Nuit [Live]") or after a spaced dash ("Nuit - Acoustique"). A title
// that is nothing but such a part keeps it as its title.
export function titleAndVersion(full: string): { title: string; version: string } {
  const text = full.trim();
  const bracketed = /^(.*?\S)\s*((?:[([][^()[\]]*[)\]]\s*)+)$/u.exec(text);
  if (bracketed) {
    const version = (bracketed[2].match(/[([]([^()[\]]*)[)\]]/gu) ?? []).map((part) => part.slice(1, -1).trim()).filter(Boolean).join(" · ");
    if (version) return { title: bracketed[1], version };
  }
  const dashed = /^(.*?\S)\s+[-–—]\s+(\S.*)$/u.exec(text);
  if (dashed) return { title: dashed[1], version: dashed[2] };
  return { title: text, version: "" };
}

// Where the page shows a problem: beside the field it is about, or in the footer by Save.
export type ProblemPlace =
  | "artist"
  | "rate"
  | "rates"
  | "step"
  | "reductions"
  | `reduction-${number}`
  | "minimum"
  | "recouped"
  | "payees"
  | "source"
  | "advance"
  | "tracks"
  | "footer";

export function problemPlace(problem: Problem, values: FormValues): ProblemPlace {
  const index = asObject(problem.detail).index;
  switch (problem.code) {
    case "no_artist":
      return "artist";
    case "bad_rate":
      return readRatePercent(values.rate) === null ? "rate" : "rates";
    case "rates_overlap":
    case "rate_needs_what":
    case "rate_twice":
      return "rates";
    case "bad_step":
    case "step_over_other_rates":
      return "step";
    case "bad_reduction":
    case "reduction_no_tracks":
    case "reduction_track_gone":
      return typeof index === "number" ? `reduction-${index}` : "reductions";
    case "bad_minimum":
      return "minimum";
    case "bad_account":
      return "recouped";
    case "bad_shares":
    case "payees_locked":
      return "payees";
    case "no_source":
    case "bad_source":
      return "source";
    case "bad_advance":
    case "advance_month":
      return "advance";
    case "no_tracks":
    case "unknown_track":
    case "track_taken":
      return "tracks";
    default:
      return "footer";
  }
}

// The notice of a choice that changed the ticks: the choices, then the tracks unticked and
// ticked, five names each at most.
export function ticksChangedText(t: Dictionary, choices: readonly string[], change: { ticked: readonly CatalogueTrack[]; unticked: readonly CatalogueTrack[] }): string {
  const f = t.work.form;
  const names = (tracks: readonly CatalogueTrack[]) => f.ticksNames(tracks.slice(0, 5).map((track) => track.title), Math.max(0, tracks.length - 5));
  const parts: string[] = [];
  if (change.unticked.length > 0) parts.push(f.ticksUnticked(change.unticked.length, names(change.unticked)));
  if (change.ticked.length > 0) parts.push(f.ticksTicked(change.ticked.length, names(change.ticked)));
  return f.ticksChanged([...choices], parts);
}
